/*
 * Stores the picture given to setImage() without repainting; the next timer tick does that, so of
 * several pictures between two ticks only the last is shown.
 */
#include "zmvideorender.h"

#include <QPainter>
#include <QTimerEvent>

ZmVideoRender::ZmVideoRender(QWidget *parent)
    : QWidget(parent)
{
    m_timerId = startTimer(50, Qt::CoarseTimer);
}

QImage ZmVideoRender::currentImage() const
{
    return m_image;
}

void ZmVideoRender::setImage(QImage img)
{
    m_image = img;
}

void ZmVideoRender::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setBrush(QColor(49, 49, 49));
    painter.drawRect(rect());
    // Until a picture arrives, only the grey ground is painted.
    if (!m_image.isNull())
        painter.drawImage(rect(), m_image);
}

void ZmVideoRender::timerEvent(QTimerEvent *event)
{
    if (event->timerId() == m_timerId)
        update();
    else
        QWidget::timerEvent(event);
}
