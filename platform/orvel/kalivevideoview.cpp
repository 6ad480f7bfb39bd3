#include "kalivevideoview.h"

#include "orvelengine.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>

KaVideoViewBase::KaVideoViewBase(QWidget *parent, bool fillBlack)
    : QWidget(parent)
    , m_fillBlack(fillBlack)
{
    setAttribute(Qt::WA_OpaquePaintEvent, fillBlack);
}

KaVideoViewBase::~KaVideoViewBase()
{
    // No engine thread may hand a frame to a view that is going away.
    OrvelEngine::forgetViewEverywhere(this);
}

void KaVideoViewBase::presentFrame(const QImage &frame)
{
    {
        QMutexLocker lock(&m_lock);
        m_frame = frame;
        ++m_count;
        if (m_updatePending)
            return;
        m_updatePending = true;
    }
    QMetaObject::invokeMethod(this, &KaVideoViewBase::repaintFromFrame, Qt::QueuedConnection);
}

void KaVideoViewBase::clearFrame()
{
    {
        QMutexLocker lock(&m_lock);
        m_frame = QImage();
        if (m_updatePending)
            return;
        m_updatePending = true;
    }
    QMetaObject::invokeMethod(this, &KaVideoViewBase::repaintFromFrame, Qt::QueuedConnection);
}

quint64 KaVideoViewBase::frameCount() const
{
    QMutexLocker lock(&m_lock);
    return m_count;
}

QImage KaVideoViewBase::currentFrame() const
{
    QMutexLocker lock(&m_lock);
    return m_frame;
}

void KaVideoViewBase::repaintFromFrame()
{
    bool hadFrame = false;
    {
        QMutexLocker lock(&m_lock);
        m_updatePending = false;
        hadFrame = !m_frame.isNull();
    }
    update();
    if (hadFrame)
        emit framePresented();
}

void KaVideoViewBase::paintEvent(QPaintEvent *)
{
    const QImage frame = currentFrame();
    QPainter painter(this);
    if (m_fillBlack)
        painter.fillRect(rect(), Qt::black);
    if (frame.isNull() || frame.width() <= 0 || frame.height() <= 0)
        return;
    QSize target = frame.size().scaled(size(), Qt::KeepAspectRatio);
    QRect area(QPoint(0, 0), target);
    area.moveCenter(rect().center());
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.drawImage(area, frame);
}

KaVideoRender::KaVideoRender(QWidget *parent, bool fillBlack)
    : KaVideoViewBase(parent, fillBlack)
{
}

KaVideoRender::~KaVideoRender() = default;

KaCpuVideoRender::KaCpuVideoRender(QWidget *parent)
    : KaVideoViewBase(parent, true)
{
}

KaCpuVideoRender::~KaCpuVideoRender() = default;
