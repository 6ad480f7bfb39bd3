/*
 * Makes an opened decoder context from a stream's parameters, or returns null when no decoder
 * exists or a step fails, with anything allocated freed. The caller owns the result and must free
 * it.
 */
#include "QtAV/Decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace QtAV {

AVCodecContext *openStreamDecoder(AVStream *stream, int threads)
{
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    if (!ctx)
        return nullptr;
    if (avcodec_parameters_to_context(ctx, stream->codecpar) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    // Tells the decoder the unit of the packets' timestamps.
    ctx->pkt_timebase = stream->time_base;
    ctx->thread_count = threads;
    if (avcodec_open2(ctx, codec, nullptr) < 0) {
        avcodec_free_context(&ctx);
        return nullptr;
    }
    return ctx;
}

} // namespace QtAV
