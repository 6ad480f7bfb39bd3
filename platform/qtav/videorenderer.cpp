/*
 * Holds the latest picture and shows it in a widget. receive() stores an image and calls
 * onImageChanged, which in the widget only schedules a repaint; paintEvent later draws whatever
 * image is then current.
 */
#include "QtAV/VideoRenderer.h"
#include "QtAV/AVPlayer.h"
#include "QtAV/WidgetRenderer.h"

#include <QPainter>

namespace QtAV {

VideoRenderer *VideoRenderer::create(VideoRendererId id)
{
    if (id == VideoRendererId_Widget)
        return new WidgetRenderer();
    return nullptr;
}

VideoRenderer::~VideoRenderer()
{
    if (m_player)
        m_player->setRenderer(nullptr);
}

void VideoRenderer::receive(const QImage &image)
{
    // A null image clears the picture: it is not counted, but the change is still announced.
    m_image = image;
    if (!image.isNull())
        ++m_frames;
    onImageChanged();
}

QImage VideoRenderer::currentImage() const
{
    return m_image;
}

qint64 VideoRenderer::frameCount() const
{
    return m_frames;
}

WidgetRenderer::WidgetRenderer(QWidget *parent)
    : QWidget(parent)
{
    // Qt no longer clears the background, so paintEvent has to fill the whole widget itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

VideoRendererId WidgetRenderer::id() const
{
    return VideoRendererId_Widget;
}

QWidget *WidgetRenderer::widget()
{
    return this;
}

void WidgetRenderer::onImageChanged()
{
    update();
}

void WidgetRenderer::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    const QImage image = currentImage();
    if (image.isNull())
        return;
    QSize size = image.size();
    // A 1920x1080 picture in an 800x800 widget becomes 800x450, centred between black bars.
    size.scale(this->size(), Qt::KeepAspectRatio);
    QRect target(QPoint(0, 0), size);
    target.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, image);
}

} // namespace QtAV
