#pragma once

#include "zmsyncqueue.h"
#include "zmvideoframe.h"

#include <QImage>
#include <QMutex>
#include <QThread>

#include <atomic>

class ZmAudioRender;

// Hands the pictures of the video queue on at the pace of the audio clock
// (or of the wall clock without one).
class ZmVideoRenderThread : public QThread
{
    Q_OBJECT
public:
    explicit ZmVideoRenderThread(QObject *parent = nullptr);
    ~ZmVideoRenderThread() override;

    void setVideoQueue(ZmSyncQueue<ZmVideoFramePtr> *queue);
    void setClock(ZmAudioRender *clock);
    void setPaused(bool paused);
    bool isPaused();

    // How long to sleep before showing a picture that is `delay` µs ahead of
    // the clock (negative: late), with one picture lasting `frameDuration`.
    static qint64 sleepTime(qint64 delay, qint64 frameDuration);

    // Time (µs) of the last picture handed on, and the clock reading taken
    // for it (diagnostics).
    qint64 lastShownPts() const { return m_lastShownPts; }

signals:
    void onVideoFrame(QImage img);

protected:
    void run() override;

private:
    ZmAudioRender *m_clock = nullptr;
    QMutex m_clockMutex;
    ZmSyncQueue<ZmVideoFramePtr> *m_queue = nullptr;
    bool m_paused = false;
    QMutex m_pausedMutex;
    std::atomic<qint64> m_lastShownPts{-1};
};
