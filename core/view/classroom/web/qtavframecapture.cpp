#include "qtavframecapture.h"

#include <QtAV/FrameConvert.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
}

#include <QImage>
#include <QSaveFile>

#include <png.h>

#include <csetjmp>

namespace {

void pngWrite(png_structp png, png_bytep data, png_size_t length)
{
    auto *file = static_cast<QSaveFile *>(png_get_io_ptr(png));
    if (file->write(reinterpret_cast<const char *>(data), qint64(length)) != qint64(length))
        png_error(png, "short write");
}

void pngFlush(png_structp)
{
}

// libpng's part of the writing, with nothing here that a longjmp out of
// libpng could skip the destruction of.
bool encodePng(const QImage &image, bool alpha, QSaveFile *file)
{
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!info) {
        png_destroy_write_struct(&png, nullptr);
        return false;
    }
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_set_write_fn(png, file, &pngWrite, &pngFlush);
    png_set_IHDR(png, info, png_uint_32(image.width()), png_uint_32(image.height()), 8,
                 alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The picture is read back once, locally: the fastest compression and a
    // single fixed filter (no trial of every filter on each row) cost a
    // fraction of the default and make a file hardly any larger.
    png_set_compression_level(png, 1);
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    png_write_info(png, info);
    // ARGB32 lies in memory as B, G, R, A: swapped to R, G, B, and the
    // fourth byte dropped for an opaque picture.
    png_set_bgr(png);
    if (!alpha)
        png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (int y = 0; y < image.height(); ++y)
        png_write_row(png, image.constScanLine(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// True when the opened container already describes a video stream (codec
// and picture size) from its header.
bool videoDescribedByHeader(const AVFormatContext *format)
{
    if (format->ctx_flags & AVFMTCTX_NOHEADER)
        return false;
    bool described = false;
    for (unsigned i = 0; i < format->nb_streams; ++i) {
        const AVCodecParameters *par = format->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO)
            continue;
        // The last video stream is the one decoded.
        described = par->codec_id != AV_CODEC_ID_NONE && par->width > 0 && par->height > 0;
    }
    return described;
}

} // namespace

// Saves an ARGB32 picture as PNG, with its alpha channel only when it has
// one; the file appears complete or not at all.
bool QTAVFrameCapture::savePng(const QImage &image, bool alpha, const QString &path)
{
    if (image.format() != QImage::Format_ARGB32 || image.isNull())
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    if (!encodePng(image, alpha, &file)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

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
    // A container whose header names the video's codec and size needs no
    // probing: the probe would decode the first pictures (and the sound)
    // once more before the decoder below does. Streams without a header, or
    // a header that leaves the video undescribed, are probed.
    if (!videoDescribedByHeader(format) && avformat_find_stream_info(format, nullptr) < 0) {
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

    // A decoder that puts pictures back in their shown order holds the first
    // one until it has decoded the next few. A stream that opens with a key
    // picture shows that picture first: it is decoded alone and taken out at
    // once by ending the decoder's input. Should that give no picture (a key
    // picture damaged or cut in two, say), the decoder starts again from
    // that packet and reads on as usual.
    bool got = false;
    bool draining = false;
    bool firstVideoPacket = true;
    while (!got && !isInterruptionRequested()) {
        if (!draining) {
            if (av_read_frame(format, packet) < 0) {
                // End of the input: what the decoder still holds is all there is.
                draining = true;
                avcodec_send_packet(decoder, nullptr);
            } else {
                if (packet->stream_index == videoIndex) {
                    const bool alone = firstVideoPacket && (packet->flags & AV_PKT_FLAG_KEY);
                    firstVideoPacket = false;
                    int rc = avcodec_send_packet(decoder, packet);
                    if (rc == AVERROR(EAGAIN)) {
                        got = avcodec_receive_frame(decoder, frame) == 0;
                        if (!got)
                            rc = avcodec_send_packet(decoder, packet);
                    }
                    if (alone && !got) {
                        got = avcodec_receive_frame(decoder, frame) == 0;
                        if (!got) {
                            avcodec_send_packet(decoder, nullptr);
                            got = avcodec_receive_frame(decoder, frame) == 0;
                        }
                        if (!got) {
                            avcodec_flush_buffers(decoder);
                            avcodec_send_packet(decoder, packet);
                        }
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
        // Decoded video is opaque unless its pixel format carries alpha.
        const AVPixFmtDescriptor *format = av_pix_fmt_desc_get(AVPixelFormat(frame->format));
        const bool alpha = format && (format->flags & AV_PIX_FMT_FLAG_ALPHA);
        if (!image.isNull())
            savePng(image, alpha, m_savePath);
        emit onQImageCaptured(m_path, m_savePath);
    }
    cleanup();
}
