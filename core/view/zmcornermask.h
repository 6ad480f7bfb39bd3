#pragma once

#include <QRegion>
#include <QSize>

namespace ZmCornerMask {

// The rectangle of the given size with each corner of radius r > 0 cut along
// the ellipse of 2r x 2r that touches that corner.
QRegion region(const QSize &size, int topLeft, int topRight, int bottomRight, int bottomLeft);

} // namespace ZmCornerMask
