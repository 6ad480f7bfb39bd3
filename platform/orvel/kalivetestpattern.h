#pragma once

#include "kalivevideoframe.h"
#include "orvel_global.h"

#include <QImage>
#include <QString>

// The picture of the virtual test-pattern camera: colour bars, a moving
// block, the participant's name, the clock, and the capture time in
// milliseconds of the day as 32 black or white cells along the bottom edge,
// which survive encoding, so that a receiver can measure the delay.
namespace KaLiveTestPattern {
ORVEL_EXPORT QImage draw(int width, int height, const QString &name, qint64 wallMs, quint64 frameNo);
// The capture time carried by a picture (ms of the day), or -1.
ORVEL_EXPORT qint64 readStamp(const QImage &picture);
ORVEL_EXPORT qint64 readStamp(const KaLiveVideoFrame &picture);
} // namespace KaLiveTestPattern
