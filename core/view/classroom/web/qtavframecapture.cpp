#include "qtavframecapture.h"

#include <QtAV/FrameConvert.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QImage>

QTAVFrameCapture::QTAVFrameCapture(const QString &path, const QString &savePath, QObject *parent)
    : QThread(parent)
    , m_path(path)
    , m_savePath(savePath)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

int QTAVFrameCapture::interruptCallback(void *opaque)
{
    return static_cast<QTAVFrameCapture *>(opaque)->isInterruptionRequested() ? 1 : 0;
}

void QTAVFrameCapture::run()
{
    AVFormatContext *format = avformat_alloc_context();
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    AVCodecContext *decoder = nullptr;
    int videoIndex = -1;

    auto cleanup = [&] {
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&decoder);
        if (format)
            avformat_close_input(&format);
    };
    if (!format || !packet || !frame) {
        cleanup();
        return;
    }
    // Opening and reading give up as soon as the owner asks the thread to end.
    format->interrupt_callback.callback = &QTAVFrameCapture::interruptCallback;
    format->interrupt_callback.opaque = this;
    if (avformat_open_input(&format, m_path.toUtf8().constData(), nullptr, nullptr) < 0) {
        format = nullptr; // freed by FFmpeg
        cleanup();
        return;
    }
    if (avformat_find_stream_info(format, nullptr) < 0) {
        cleanup();
        return;
    }
    // The last video stream is the one decoded; only its packets reach the
    // decoder.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            videoIndex = int(i);
    }
    if (videoIndex < 0) {
        cleanup();
        return;
    }
    AVStream *stream = format->streams[videoIndex];
    const qint64 pixels = qint64(stream->codecpar->width) * stream->codecpar->height;
    if (pixels <= 0 || pixels > kMaxPixels) {
        cleanup();
        return;
    }
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    if (!decoder || avcodec_parameters_to_context(decoder, stream->codecpar) < 0) {
        cleanup();
        return;
    }
    decoder->pkt_timebase = stream->time_base;
    decoder->max_pixels = kMaxPixels; // also for pictures larger than the stream said
    if (avcodec_open2(decoder, codec, nullptr) < 0) {
        cleanup();
        return;
    }
    // Let the demuxer skip everything else.
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        if (int(i) != videoIndex)
            format->streams[i]->discard = AVDISCARD_ALL;
    }

    bool got = false;
    bool draining = false;
    while (!got && !isInterruptionRequested()) {
        if (!draining) {
            if (av_read_frame(format, packet) < 0) {
                // End of the input: what the decoder still holds is all there is.
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                if (packet->stream_index == videoIndex) {
                    int rc = avcodec_send_packet(decoder, packet);
                    if (rc == AVERROR(EAGAIN)) {
                        got = avcodec_receive_frame(decoder, frame) == 0;
                        if (!got)
                            rc = avcodec_send_packet(decoder, packet);
                    }
                }
                av_packet_unref(packet);
            }
        }
        if (!got)
            got = avcodec_receive_frame(decoder, frame) == 0;
        if (!got && draining)
            break;
    }
    if (got && qint64(frame->width) * frame->height <= kMaxPixels) {
        const QImage image = QtAV::imageFromFrame(frame);
        if (!image.isNull())
            image.save(m_savePath);
        emit onQImageCaptured(m_path, m_savePath);
    }
    cleanup();
}
