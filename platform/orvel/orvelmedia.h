#pragma once

#include "kaliveparams.h"

#include <QImage>

// Real audio and video devices of the machine (no virtual ones).
KaLiveDeviceMap orvelSystemDevices();
void orvelStampTime(QImage &img, qint64 wallMs);
