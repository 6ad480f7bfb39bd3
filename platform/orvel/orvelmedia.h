#pragma once

#include "kaliveparams.h"

#include <QImage>

// Real audio and video devices of the machine (no virtual ones).
KaLiveDeviceMap orvelSystemDevices();
void orvelStampTime(QImage &img, qint64 wallMs);
// The test pattern in two parts (KaLiveTestPattern::draw is both): what stays
// the same from picture to picture, and what changes, drawn on a copy of it.
QImage orvelTestPatternBackground(int width, int height, const QString &name);
void orvelTestPatternMoment(QImage &img, qint64 wallMs, quint64 frameNo);
