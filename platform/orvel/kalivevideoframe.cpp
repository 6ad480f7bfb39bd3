/*
 * Holds one video picture, either as I420 planes that belong to someone else or as an RGB32 image,
 * and turns it into a QImage of the wanted size on request. Both ways of making a frame leave it
 * null when the input cannot be used, and the readers test for that before they touch a pixel.
 * Planar frames are scaled and converted by libyuv, the others by QImage.
 */
#include "kalivevideoframe.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <vector>

namespace {
// The largest picture a frame is converted to.
constexpr int kMaxSide = 4096;
} // namespace

KaLiveVideoFrame::KaLiveVideoFrame(const QImage &picture)
{
    // A side over 4096 is refused, not scaled down: the members keep their defaults and the frame
    // reads as null.
    if (picture.isNull() || picture.width() > kMaxSide || picture.height() > kMaxSide)
        return;
    m_rgb = picture.format() == QImage::Format_RGB32 || picture.format() == QImage::Format_ARGB32
                ? picture
                : picture.convertToFormat(QImage::Format_RGB32);
    m_width = m_rgb.width();
    m_height = m_rgb.height();
}

KaLiveVideoFrame KaLiveVideoFrame::fromI420(std::shared_ptr<const void> owner, const uint8_t *y, int yStride,
                                            const uint8_t *u, int uStride, const uint8_t *v, int vStride, int width,
                                            int height)
{
    KaLiveVideoFrame f;
    // Rounded up so that the last column of an odd width has a chroma sample too: 641 gives 321.
    const int chromaWidth = (width + 1) / 2;
    // A stride may exceed the row because of padding, but a smaller or negative one cannot
    // describe these planes.
    if (!y || !u || !v || width <= 0 || height <= 0 || width > kMaxSide || height > kMaxSide || yStride < width
        || uStride < chromaWidth || vStride < chromaWidth)
        return f;
    // The plane pointers stay valid only through this owner, which every copy of the frame shares.
    f.m_owner = std::move(owner);
    f.m_y = y;
    f.m_u = u;
    f.m_v = v;
    f.m_yStride = yStride;
    f.m_uStride = uStride;
    f.m_vStride = vStride;
    f.m_width = width;
    f.m_height = height;
    return f;
}

QImage KaLiveVideoFrame::toImage(QSize size) const
{
    if (isNull())
        return {};
    if (size.isEmpty())
        size = QSize(m_width, m_height);
    // Each side is cut on its own, so 8192 x 2048 becomes 4096 x 2048 and loses its aspect.
    size = size.boundedTo(QSize(kMaxSide, kMaxSide));
    const int w = size.width(), h = size.height();
    if (!isPlanar()) {
        if (size == m_rgb.size())
            return m_rgb;
        return m_rgb.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    QImage out(w, h, QImage::Format_RGB32);
    if (out.isNull())
        return {};
    // libyuv's ARGB is QImage's RGB32 in memory (B, G, R, A), alpha opaque.
    if (w == m_width && h == m_height) {
        libyuv::I420ToARGB(m_y, m_yStride, m_u, m_uStride, m_v, m_vStride, out.bits(), int(out.bytesPerLine()), w, h);
        return out;
    }
    // Scaled in I420 first: a third of the bytes of the RGB picture.
    const int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Three planes packed without padding: 5 x 3 takes 15 bytes of luma and twice 3 x 2 of chroma,
    // 27 in all.
    std::vector<uint8_t> planes(size_t(w) * size_t(h) + 2 * size_t(cw) * size_t(ch));
    uint8_t *y = planes.data(), *u = y + size_t(w) * size_t(h), *v = u + size_t(cw) * size_t(ch);
    libyuv::I420Scale(m_y, m_yStride, m_u, m_uStride, m_v, m_vStride, m_width, m_height, y, w, u, cw, v, cw, w, h,
                      libyuv::kFilterBox);
    libyuv::I420ToARGB(y, w, u, cw, v, cw, out.bits(), int(out.bytesPerLine()), w, h);
    return out;
}

int KaLiveVideoFrame::luma(int x, int y) const
{
    if (isNull() || x < 0 || y < 0 || x >= m_width || y >= m_height)
        return 0;
    // The Y plane already is the brightness. Rows are yStride bytes apart, which may be more than
    // the width.
    if (isPlanar())
        return m_y[size_t(y) * size_t(m_yStride) + size_t(x)];
    return qGray(m_rgb.pixel(x, y));
}
