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

// Frees a context made by imageFromFrame and resets the pointer.
void freeConvertCache(SwsContext **cache);

// Duration of one picture in microseconds at the given frame rate; 0 when
// the rate is unknown (a zero numerator or denominator).
qint64 frameDurationUs(const AVRational &rate);

} // namespace QtAV
