#pragma once

#include "kalivevideoframe.h"
#include "orvel_global.h"

#include <QImage>
#include <QMutex>
#include <QWidget>

// Where the engine draws one video stream (the own camera or a remote uid).
class IKaLiveVideoView
{
public:
    // One decoded frame. Called from engine threads; the view copies what it
    // needs and repaints later in its own thread.
    virtual void presentFrame(const QImage &frame) = 0;
    // One decoded frame as the decoder gave it; a view that shows pictures
    // converts it when (and at the size) it shows it. By default it is
    // converted at once, whole.
    virtual void presentVideoFrame(const KaLiveVideoFrame &frame) { presentFrame(frame.toImage()); }
    // The stream ended or the view was detached: show nothing.
    virtual void clearFrame() = 0;
    // The widget that shows the picture.
    virtual QWidget *viewWidget() = 0;

protected:
    ~IKaLiveVideoView() = default;
};

// A plain widget showing the frames scaled to keep their aspect, centred.
// A frame is converted to RGB only when the widget paints it, at the size
// it is shown: a hidden view costs nothing. Detaches itself from the engine
// when destroyed.
class ORVEL_EXPORT KaVideoViewBase : public QWidget, public IKaLiveVideoView
{
    Q_OBJECT
public:
    ~KaVideoViewBase() override;

    void presentFrame(const QImage &frame) override;
    void presentVideoFrame(const KaLiveVideoFrame &frame) override;
    void clearFrame() override;
    QWidget *viewWidget() override { return this; }

    // Frames handed to the view since it was made (thread-safe).
    quint64 frameCount() const;
    // The last frame handed over (null when cleared), whole, in RGB32.
    QImage currentFrame() const;
    // The same as it was handed over.
    KaLiveVideoFrame currentVideoFrame() const;

signals:
    // Emitted in the view's thread after a frame was handed over.
    void framePresented();

protected:
    KaVideoViewBase(QWidget *parent, bool fillBlack);
    void paintEvent(QPaintEvent *event) override;

private:
    void repaintFromFrame();

    mutable QMutex m_lock;
    KaLiveVideoFrame m_frame;
    quint64 m_count = 0;
    bool m_updatePending = false;
    const bool m_fillBlack;
    // What was last painted (the view's thread only): the picture at its
    // shown size, and the count of the frame it came from.
    QImage m_shown;
    quint64 m_shownCount = 0;
};

// The video tile's render widget. fillBlack: the area around the picture is
// black (the tile passes true); otherwise the parent's background shows.
class ORVEL_EXPORT KaVideoRender : public KaVideoViewBase
{
    Q_OBJECT
public:
    explicit KaVideoRender(QWidget *parent = nullptr, bool fillBlack = true);
    ~KaVideoRender() override;
};

// The device check's camera preview.
class ORVEL_EXPORT KaCpuVideoRender : public KaVideoViewBase
{
    Q_OBJECT
public:
    explicit KaCpuVideoRender(QWidget *parent = nullptr);
    ~KaCpuVideoRender() override;
};
