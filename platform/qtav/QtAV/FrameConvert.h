#pragma once

#include <QImage>
#include <QtGlobal>

struct AVFrame;
struct AVRational;
struct SwsContext;

namespace QtAV {

// Converts a decoded picture into a QImage of format ARGB32 that owns its
// pixels. Planar 4:2:0 pictures go through libyuv (BT.601, BT.709 or full
// range as the frame says); every other pixel format through swscale, whose
// context is kept in *cache between calls (may be null: one is made and freed
// per call). Returns a null image for a frame without a picture.
QImage imageFromFrame(const AVFrame *frame, SwsContext **cache = nullptr);

// Converts a decoded picture into `out`, which must be an ARGB32 image of the
// frame's size that nobody else shares (its pixels are written in place).
// Planar 4:2:0 pictures are converted in `bands` horizontal bands at once
// (1: on the calling thread only). False when the frame has no picture or
// the conversion failed.
bool convertFrameInto(const AVFrame *frame, QImage &out, SwsContext **cache = nullptr, int bands = 1);

// Frees a context made by imageFromFrame and resets the pointer.
void freeConvertCache(SwsContext **cache);

// Duration of one picture in microseconds at the given frame rate; 0 when
// the rate is unknown (a zero numerator or denominator).
qint64 frameDurationUs(const AVRational &rate);

} // namespace QtAV
