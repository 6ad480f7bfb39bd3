#include "orvelvp8decoder.h"
#include "orvelengine.h"

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <climits>
#include <cstring>

OrvelVp8Decoder::OrvelVp8Decoder()
{
    const AVCodec *codec = avcodec_find_decoder(AV_CODEC_ID_VP8);
    AVCodecContext *context = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!context)
        return;
    // One thread per stream: every other participant has a decoder of its
    // own, and more threads only add hand-overs at these picture sizes.
    context->thread_count = 1;
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_frame || !m_packet || avcodec_open2(context, codec, nullptr) < 0) {
        avcodec_free_context(&context);
        return;
    }
    m_context = context;
}

OrvelVp8Decoder::~OrvelVp8Decoder()
{
    avcodec_free_context(&m_context);
    av_frame_free(&m_frame);
    av_packet_free(&m_packet);
}

KaLiveVideoFrame OrvelVp8Decoder::decode(const unsigned char *data, std::size_t size)
{
    if (!m_context || !data || size == 0 || size > std::size_t(INT_MAX) - AV_INPUT_BUFFER_PADDING_SIZE)
        return {};
    // The decoder reads a little past the end of its input: a padded copy.
    if (av_new_packet(m_packet, int(size)) < 0)
        return {};
    memcpy(m_packet->data, data, size);
    const int sent = avcodec_send_packet(m_context, m_packet);
    av_packet_unref(m_packet);
    if (sent < 0)
        return {};
    KaLiveVideoFrame picture;
    // One frame in, at most one picture out; anything else is drained.
    while (avcodec_receive_frame(m_context, m_frame) == 0) {
        const int w = m_frame->width, h = m_frame->height;
        if (m_frame->format == AV_PIX_FMT_YUV420P && w > 0 && h > 0 && w <= 4096 && h <= 4096) {
            // The picture keeps a reference to the decoder's buffers, which
            // the decoder never writes again once it gave them out.
            AVFrame *kept = av_frame_clone(m_frame);
            if (kept) {
                std::shared_ptr<AVFrame> owner(kept, [](AVFrame *f) { av_frame_free(&f); });
                picture = KaLiveVideoFrame::fromI420(owner, kept->data[0], kept->linesize[0], kept->data[1],
                                                     kept->linesize[1], kept->data[2], kept->linesize[2], w, h);
            }
        }
        av_frame_unref(m_frame);
    }
    return picture;
}
