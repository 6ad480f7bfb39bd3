/*
 * Takes frames from engine threads, keeps only the newest and paints it in the widget's own
 * thread. A new frame is stored under m_lock, and at most one repaint call is queued at a time;
 * that call clears the pending flag and asks Qt for a paint. Painting copies the frame and its
 * count out of the lock first, so a slow conversion does not hold up the thread that delivers
 * frames.
 */
#include "kalivevideoview.h"

#include "orvelengine.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QPainter>
#include <QRegion>

KaVideoViewBase::KaVideoViewBase(QWidget *parent, bool fillBlack)
    : QWidget(parent)
    , m_fillBlack(fillBlack)
{
    // With black filling, paintEvent() covers the whole widget and Qt need not erase it first.
    // Without it the parent's background has to show through.
    setAttribute(Qt::WA_OpaquePaintEvent, fillBlack);
}

KaVideoViewBase::~KaVideoViewBase()
{
    // No engine thread may hand a frame to a view that is going away.
    OrvelEngine::forgetViewEverywhere(this);
}

void KaVideoViewBase::presentFrame(const QImage &frame)
{
    presentVideoFrame(KaLiveVideoFrame(frame));
}

void KaVideoViewBase::presentVideoFrame(const KaLiveVideoFrame &frame)
{
    {
        QMutexLocker lock(&m_lock);
        m_frame = frame;
        ++m_count;
        // The repaint already queued will find this newer frame, so a burst of frames costs one
        // repaint call while m_count still counts each.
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
        m_frame = KaLiveVideoFrame();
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
    return currentVideoFrame().toImage();
}

KaLiveVideoFrame KaVideoViewBase::currentVideoFrame() const
{
    QMutexLocker lock(&m_lock);
    return m_frame;
}

void KaVideoViewBase::repaintFromFrame()
{
    bool hadFrame = false;
    {
        QMutexLocker lock(&m_lock);
        // Reset before update(), so that a frame arriving from now on queues a repaint of its own.
        m_updatePending = false;
        hadFrame = !m_frame.isNull();
    }
    update();
    if (hadFrame)
        emit framePresented();
}

void KaVideoViewBase::paintEvent(QPaintEvent *)
{
    KaLiveVideoFrame frame;
    quint64 count = 0;
    {
        QMutexLocker lock(&m_lock);
        frame = m_frame;
        count = m_count;
    }
    QPainter painter(this);
    // A 640 x 480 frame in a 1000 x 600 widget gives 800 x 600, which centring leaves with 100
    // free pixels on either side.
    const QSize target = frame.isNull() ? QSize() : frame.size().scaled(size(), Qt::KeepAspectRatio);
    QRect area(QPoint(0, 0), target);
    area.moveCenter(rect().center());
    if (m_fillBlack) {
        // Black around the picture only: the picture covers the rest.
        for (const QRect &r : QRegion(rect()).subtracted(target.isEmpty() ? QRegion() : QRegion(area)))
            painter.fillRect(r, Qt::black);
    }
    if (frame.isNull())
        m_shown = QImage();
    if (target.isEmpty())
        return;
    // Converted once per frame and size, straight to the pixels it covers.
    const qreal ratio = devicePixelRatioF();
    // Device pixels: 800 x 600 at a ratio of 2 makes 1600 x 1200. At least 1 x 1, because
    // toImage() takes an empty size to mean the frame's full size.
    const QSize pixels = (QSizeF(target) * ratio).toSize().expandedTo(QSize(1, 1));
    if (m_shownCount != count || m_shown.size() != pixels) {
        m_shown = frame.toImage(pixels);
        m_shown.setDevicePixelRatio(ratio);
        m_shownCount = count;
    }
    painter.drawImage(area.topLeft(), m_shown);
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
