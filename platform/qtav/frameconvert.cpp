/*
 * Turns decoded FFmpeg frames into QImages of the same size. imageFromFrame allocates the picture
 * and hands it to convertFrameInto, which sends planar 4:2:0 frames to libyuv, in horizontal bands
 * on several threads if asked, and other pixel formats to swscale. A caller may keep the swscale
 * context between frames through the cache pointer and must then end it with freeConvertCache.
 */
#include "QtAV/FrameConvert.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
#include <libswscale/swscale.h>
}

#include <libyuv/convert_argb.h>

#include <QRunnable>
#include <QSemaphore>
#include <QThreadPool>

#include <algorithm>

namespace QtAV {

namespace {

// Rows [top, top + rows) of a planar 4:2:0 picture; top is even.
bool convertI420Rows(const AVFrame *f, uint8_t *dst, int dstStride, int top, int rows)
{
    const int w = f->width;
    // The offset is widened before the multiplication so that it cannot overflow an int. Chroma
    // has half the rows: a band starting at row 136 reads chroma from row 68, which is why top
    // must be even.
    const uint8_t *y = f->data[0] + std::ptrdiff_t(top) * f->linesize[0];
    const uint8_t *u = f->data[1] + std::ptrdiff_t(top / 2) * f->linesize[1];
    const uint8_t *v = f->data[2] + std::ptrdiff_t(top / 2) * f->linesize[2];
    dst += std::ptrdiff_t(top) * dstStride;
    const bool fullRange = f->format == AV_PIX_FMT_YUVJ420P || f->color_range == AVCOL_RANGE_JPEG;
    int rc;
    // Range is decided before the matrix, so the BT.709 branch sees only frames not marked full
    // range.
    if (fullRange)
        rc = libyuv::J420ToARGB(y, f->linesize[0], u, f->linesize[1], v, f->linesize[2], dst, dstStride, w, rows);
    else if (f->colorspace == AVCOL_SPC_BT709)
        rc = libyuv::H420ToARGB(y, f->linesize[0], u, f->linesize[1], v, f->linesize[2], dst, dstStride, w, rows);
    else
        rc = libyuv::I420ToARGB(y, f->linesize[0], u, f->linesize[1], v, f->linesize[2], dst, dstStride, w, rows);
    return rc == 0;
}

// Workers of the banded conversion, apart from Qt's shared pool so that other
// work queued there never holds a picture up.
QThreadPool &bandPool()
{
    static QThreadPool pool;
    return pool;
}

bool convertI420(const AVFrame *f, QImage &out, int bands)
{
    const int h = f->height;
    // bits() detaches a shared image, so it is called once here, before any worker writes through
    // the pointer.
    uint8_t *dst = out.bits();
    const int dstStride = int(out.bytesPerLine());
    // Bands of an even number of rows, so that each starts on a chroma row.
    const int bandRows = ((h + bands - 1) / bands + 1) & ~1;
    // With 1080 rows and 8 bands, 135 rows are rounded up to 136: seven bands of 136 and a last
    // one of 128.
    if (bands <= 1 || bandRows >= h)
        return convertI420Rows(f, dst, dstStride, 0, h);

    // The first band on this thread, the others on the shared pool.
    QSemaphore done;
    QAtomicInt failures;
    int others = 0;
    for (int top = bandRows; top < h; top += bandRows) {
        const int rows = std::min(bandRows, h - top);
        // The job refers to done and failures on this stack frame, so the function must not return
        // before every job has released.
        QRunnable *job = QRunnable::create([f, dst, dstStride, top, rows, &done, &failures] {
            if (!convertI420Rows(f, dst, dstStride, top, rows))
                failures.ref();
            done.release();
        });
        bandPool().start(job);
        ++others;
    }
    const bool first = convertI420Rows(f, dst, dstStride, 0, std::min(bandRows, h));
    // Waits even if the first band failed, since the jobs still write into the image.
    done.acquire(others);
    return first && failures.loadRelaxed() == 0;
}

bool convertScale(const AVFrame *f, QImage &out, SwsContext **cache)
{
    // Without a cache the context lives for this call only. With one, local stays null and the
    // context is left to the caller.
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

// The image must already be ARGB32 and of the frame's size; it is never reallocated here. After a
// false return its pixels may be partly written.
bool convertFrameInto(const AVFrame *frame, QImage &out, SwsContext **cache, int bands)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0])
        return false;
    if (out.format() != QImage::Format_ARGB32 || out.width() != frame->width || out.height() != frame->height)
        return false;
    // ARGB32 on little-endian is B, G, R, A in memory: libyuv's "ARGB" and
    // FFmpeg's BGRA.
    const bool planar420 = frame->format == AV_PIX_FMT_YUV420P || frame->format == AV_PIX_FMT_YUVJ420P;
    return planar420 ? convertI420(frame, out, bands) : convertScale(frame, out, cache);
}

QImage imageFromFrame(const AVFrame *frame, SwsContext **cache)
{
    if (!frame || frame->width <= 0 || frame->height <= 0 || !frame->data[0])
        return QImage();
    QImage out(frame->width, frame->height, QImage::Format_ARGB32);
    if (out.isNull())
        return QImage();
    return convertFrameInto(frame, out, cache) ? out : QImage();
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
    // An unknown rate gives 0. Otherwise the result is cut to whole microseconds: 25/1 gives
    // 40000, 30000/1001 gives 33366.
    if (rate.num <= 0 || rate.den <= 0)
        return 0;
    return qint64(1000000) * rate.den / rate.num;
}

} // namespace QtAV
