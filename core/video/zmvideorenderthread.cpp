/*
 * Takes pictures from the queue one at a time and emits each after a sleep that steers it towards
 * the audio clock, or the wall clock without one. run() pops a picture, holds it while paused,
 * drops it if the queue was cleared meanwhile, and lets sleepTime() turn its lead or lag into a
 * delay. The queue must be set before the thread starts; clock and pause state may change while it
 * runs.
 */
#include "zmvideorenderthread.h"

#include "zmaudiorender.h"

extern "C" {
#include <libavutil/time.h>
}

ZmVideoRenderThread::ZmVideoRenderThread(QObject *parent)
    : QThread(parent)
{
}

ZmVideoRenderThread::~ZmVideoRenderThread()
{
    requestInterruption();
    // Closing the queue wakes a pop() that waits for a picture; without it wait() might never
    // return.
    if (m_queue)
        m_queue->setClosed(true);
    wait();
}

void ZmVideoRenderThread::setVideoQueue(ZmSyncQueue<ZmVideoFramePtr> *queue)
{
    m_queue = queue;
}

void ZmVideoRenderThread::setClock(ZmAudioRender *clock)
{
    QMutexLocker lock(&m_clockMutex);
    m_clock = clock;
}

void ZmVideoRenderThread::setPaused(bool paused)
{
    QMutexLocker lock(&m_pausedMutex);
    m_paused = paused;
}

bool ZmVideoRenderThread::isPaused()
{
    QMutexLocker lock(&m_pausedMutex);
    return m_paused;
}

// With pictures of 40000 µs, a delay of 0 sleeps 40000, 200000 sleeps 60000, 400000 sleeps 80000,
// -200000 sleeps 20000 and -400000 does not sleep.
qint64 ZmVideoRenderThread::sleepTime(qint64 delay, qint64 frameDuration)
{
    if (delay >= -100000 && delay <= 100000)
        return frameDuration;
    if (delay > 100000 && delay <= 300000)
        return frameDuration * 3 / 2; // picture early
    if (delay > 300000)
        return frameDuration * 2;
    if (delay < -100000 && delay >= -300000)
        return frameDuration / 2; // picture late
    return 0;
}

void ZmVideoRenderThread::run()
{
    ZmVideoFramePtr current;
    qint64 basePts = 0;
    qint64 baseTime = 0;
    bool haveBase = false;
    qint64 frameDuration = 0;
    while (!isInterruptionRequested()) {
        if (isPaused()) {
            // A first picture is shown even while paused.
            const ZmVideoFramePtr head = m_queue->at(0);
            if (head && !head->firstFrame) {
                msleep(50);
                continue;
            }
        }
        quint64 clears = 0;
        current = m_queue->pop(true, &clears);
        if (!current) {
            msleep(50);
            continue;
        }
        // A picture that came while paused waits for the resume, unless the
        // queue is emptied (stop) in the meantime.
        while (!current->firstFrame && isPaused() && !isInterruptionRequested() && m_queue->clearCount() == clears)
            msleep(20);
        if (m_queue->clearCount() != clears || isInterruptionRequested())
            continue;
        if (!haveBase) {
            basePts = current->pts;
            baseTime = av_gettime();
            haveBase = true;
        }

        qint64 delay;
        {
            // Held while the clock is read, so that setClock(nullptr) returns only when the audio
            // object is no longer in use here.
            QMutexLocker lock(&m_clockMutex);
            const qint64 clock = m_clock ? m_clock->audioClock() : 0;
            // A negative clock reading gives a delay of 0, so the picture waits its normal
            // duration.
            if (m_clock)
                delay = clock < 0 ? 0 : current->pts - clock;
            else
                delay = (current->pts - basePts) - (av_gettime() - baseTime);
        }
        if (frameDuration == 0)
            frameDuration = current->duration;
        // An unknown duration (0) or one above a second becomes 33333 µs, about 30 pictures a
        // second.
        if (frameDuration < 1 || frameDuration > 1000000)
            frameDuration = 33333;

        const qint64 sleep = sleepTime(delay, frameDuration);
        if (sleep > 0)
            usleep(quint64(sleep));
        m_lastShownPts = current->pts;
        emit onVideoFrame(*current->image);
    }
}
