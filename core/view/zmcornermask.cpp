#include "zmcornermask.h"

namespace ZmCornerMask {

namespace {
// The part of the r x r square at (x, y) that lies outside the ellipse
// whose bounding box is ellipseRect.
QRegion outsideCorner(int x, int y, int r, const QRect &ellipseRect)
{
    const QRegion square(x, y, r, r);
    return square.subtracted(QRegion(ellipseRect, QRegion::Ellipse));
}
} // namespace

QRegion region(const QSize &size, int topLeft, int topRight, int bottomRight, int bottomLeft)
{
    const int w = size.width();
    const int h = size.height();
    QRegion mask(0, 0, w, h);
    if (topLeft > 0)
        mask -= outsideCorner(0, 0, topLeft, QRect(0, 0, 2 * topLeft, 2 * topLeft));
    if (topRight > 0)
        mask -= outsideCorner(w - topRight, 0, topRight,
                              QRect(w - 2 * topRight, 0, 2 * topRight, 2 * topRight));
    if (bottomRight > 0)
        mask -= outsideCorner(w - bottomRight, h - bottomRight, bottomRight,
                              QRect(w - 2 * bottomRight, h - 2 * bottomRight, 2 * bottomRight, 2 * bottomRight));
    if (bottomLeft > 0)
        mask -= outsideCorner(0, h - bottomLeft, bottomLeft,
                              QRect(0, h - 2 * bottomLeft, 2 * bottomLeft, 2 * bottomLeft));
    return mask;
}

} // namespace ZmCornerMask
