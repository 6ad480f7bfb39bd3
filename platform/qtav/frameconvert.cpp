#include "QtAV/FrameConvert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>

namespace QtAV {

namespace {

bool convertI420(const AVFrame *f, QImage &out)
{
    const int w = f->width;
    const int h = f->height;
    uint8_t *dst = out.bits();
    const int dstStride = int(out.bytesPerLine());
    const bool fullRange = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
    int rc;
    if (fullRange) {
        rc = libyuv::J420ToARGB(f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                f->data[2], f->linesize[2], dst, dstStride, w, h);
    } else if (f->colorspace == AVCOL_SPC_BT709) {
        rc = libyuv::H420ToARGB(f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                f->data[2], f->linesize[2], dst, dstStride, w, h);
    } else {
        rc = libyuv::I420ToARGB(f->data[0], f->linesize[0], f->data[1], f->linesize[1],
                                f->data[2], f->linesize[2], dst, dstStride, w, h);
    }
    return rc == 0;
}

bool convertScale(const AVFrame *f, QImage &out, SwsContext **cache)
{
    SwsContext *local = nullptr;
    SwsContext **ctx = cache ? cache : &local;
    *ctx = sws_getCachedContext(*ctx, f->width, f->height, AVPixelFormat(f->format),
                                f->width, f->height, AV_PIX_FMT_BGRA, SWS_BILINEAR,
                                nullptr, nullptr, nullptr);
    if (!*ctx)
        return false;
    uint8_t *dst[4] = {out.bits(), nullptr, nullptr, nullptr};
    int dstStride[4] = {int(out.bytesPerLine()), 0, 0, 0};
    const int lines = sws_scale(*ctx, f->data, f->linesize, 0, f->height, dst, dstStride);
    if (local)
        sws_freeContext(local);
    return lines == f->height;
}

} // namespace

QImage imageFromFrame(const AVFrame *frame, SwsContext **cache)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0])
        return QImage();
    // ARGB32 on little-endian is B, G, R, A in memory: libyuv's "ARGB" and
    // FFmpeg's BGRA.
    QImage out(frame->width, frame->height, QImage::Format_ARGB32);
    if (out.isNull())
        return QImage();
    const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    const bool ok = planar420 ? convertI420(frame, out) : convertScale(frame, out, cache);
    return ok ? out : QImage();
}

void freeConvertCache(SwsContext **cache)
{
    if (cache && *cache) {
        sws_freeContext(*cache);
        *cache = nullptr;
    }
}

qint64 frameDurationUs(const AVRational &rate)
{
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return qint64(1000000) * rate.den / rate.num;
}

} // namespace QtAV
