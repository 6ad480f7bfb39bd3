#pragma once

#include "orvel_global.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <memory>

// One picture of a video stream as the engine hands it to a view: either the
// decoder's own planes (I420, shared, never written again) or an RGB32
// picture. Copies share the picture. A view converts it only when it shows
// it, at the size it shows it (toImage).
class ORVEL_EXPORT KaLiveVideoFrame
{
public:
    KaLiveVideoFrame() = default;
    // An RGB picture (converted to RGB32 when it is of another format).
    explicit KaLiveVideoFrame(const QImage &picture);

    // Planes of an I420 picture of `width` x `height` (both even or odd, the
    // chroma planes of half the size rounded up), kept valid by `owner` for
    // as long as any copy of the frame lives.
    static KaLiveVideoFrame fromI420(std::shared_ptr<const void> owner, const uint8_t *y, int yStride,
                                     const uint8_t *u, int uStride, const uint8_t *v, int vStride, int width,
                                     int height);

    bool isNull() const { return m_width <= 0 || m_height <= 0; }
    QSize size() const { return isNull() ? QSize() : QSize(m_width, m_height); }
    bool isPlanar() const { return m_y != nullptr; }

    // The picture in RGB32 at `size` (its own size when `size` is empty);
    // null when the frame is null. Scaled before it is converted.
    QImage toImage(QSize size = QSize()) const;

    // Brightness 0..255 at a point of the picture (0 outside it).
    int luma(int x, int y) const;

private:
    std::shared_ptr<const void> m_owner;
    QImage m_rgb;
    const uint8_t *m_y = nullptr, *m_u = nullptr, *m_v = nullptr;
    int m_yStride = 0, m_uStride = 0, m_vStride = 0;
    int m_width = 0, m_height = 0;
};
