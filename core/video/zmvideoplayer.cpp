/*
 * Owns the two queues and the three threads that play a local file: a demuxer made for each
 * playback, and sound and picture threads kept from one playback to the next. Threads end on their
 * own after an interruption; their finished handlers then drop the pointers and start a play()
 * that had to wait. Since the demuxer's thread pauses the renders directly, m_rendersMutex guards
 * that access and the changes to the two render pointers.
 */
#include "zmvideoplayer.h"

#include "zmaudiorender.h"
#include "zmvideodemuxer.h"
#include "zmvideorender.h"
#include "zmvideorenderthread.h"

ZmVideoPlayer::ZmVideoPlayer(QObject *parent)
    : QObject(parent)
{
}

ZmVideoPlayer::~ZmVideoPlayer()
{
    // Nothing may wait on a queue any more: every thread ends and is joined.
    m_videoQueue.setClosed(true);
    m_audioQueue.setClosed(true);
    m_videoQueue.clear();
    m_audioQueue.clear();
    for (QThread *t : {static_cast<QThread *>(m_demuxer), static_cast<QThread *>(m_renderThread),
                       static_cast<QThread *>(m_audioRender)}) {
        if (t) {
            // Disconnecting keeps the finished handlers from being called on a player that is
            // being destroyed.
            t->disconnect(this);
            t->requestInterruption();
        }
    }
    // The demuxer goes first because it may still be using the render pointers, and the picture
    // thread before the sound object because it reads its clock from it.
    delete m_demuxer;
    delete m_renderThread;
    delete m_audioRender;
}

void ZmVideoPlayer::play(const QString &path)
{
    m_path = path;
    if (m_demuxer || (m_released && threadsEnding())) {
        // Play again once the running threads have ended.
        m_replay = true;
        // The interrupted demuxer's finished handler calls play() again, with the path stored
        // last.
        if (m_demuxer)
            stop();
        return;
    }
    if (m_released) {
        m_released = false;
        m_videoQueue.setClosed(false);
        m_audioQueue.setClosed(false);
    }
    // Pictures or sound a stopped demuxer queued late are not played.
    m_videoQueue.clear();
    m_audioQueue.clear();

    if (!m_audioRender) {
        auto *render = new ZmAudioRender;
        render->setAudioQueue(&m_audioQueue);
        connect(render, &QThread::finished, this, &ZmVideoPlayer::onAudioRenderFinished);
        {
            QMutexLocker lock(&m_rendersMutex);
            m_audioRender = render;
        }
        render->start(QThread::InheritPriority);
    }
    if (!m_renderThread) {
        auto *thread = new ZmVideoRenderThread;
        thread->setVideoQueue(&m_videoQueue);
        thread->setClock(m_audioRender);
        connect(thread, &QThread::finished, this, &ZmVideoPlayer::onRenderThreadFinished);
        if (m_render)
            connect(thread, &ZmVideoRenderThread::onVideoFrame, m_render.data(), &ZmVideoRender::setImage);
        {
            QMutexLocker lock(&m_rendersMutex);
            m_renderThread = thread;
        }
        thread->start(QThread::InheritPriority);
    }

    m_replay = false;
    m_demuxer = new ZmVideoDemuxer;
    m_demuxer->setVideoQueue(&m_videoQueue);
    m_demuxer->setAudioQueue(&m_audioQueue);
    connect(m_demuxer, &ZmVideoDemuxer::onVideoFirstFrame, this, &ZmVideoPlayer::onVideoFirstFrame);
    connect(m_demuxer, &QThread::finished, this, &ZmVideoPlayer::onDemuxerFinished);
    // The direct connection runs this on the demuxer's thread, so the renders are paused before
    // the first picture is decoded; a queued call could come after pictures were already shown.
    connect(m_demuxer, &ZmVideoDemuxer::onVideoOpened, this, [this] { pauseRenders(true); },
            Qt::DirectConnection);
    m_demuxer->setPath(path);
}

void ZmVideoPlayer::pauseRenders(bool paused)
{
    QMutexLocker lock(&m_rendersMutex);
    if (m_audioRender)
        m_audioRender->setPaused(paused);
    if (m_renderThread)
        m_renderThread->setPaused(paused);
}

void ZmVideoPlayer::pause(bool paused)
{
    pauseRenders(paused);
}

void ZmVideoPlayer::stop()
{
    pauseRenders(true);
    // Clearing also raises the clear count, by which the picture thread drops a picture it took
    // earlier but still holds back.
    m_videoQueue.clear();
    m_audioQueue.clear();
    if (m_demuxer)
        m_demuxer->requestInterruption();
}

void ZmVideoPlayer::setVideoRender(QWidget *render)
{
    m_render = qobject_cast<ZmVideoRender *>(render);
    // The unique connection keeps a widget that is set twice from getting each picture twice.
    if (m_renderThread && m_render)
        connect(m_renderThread, &ZmVideoRenderThread::onVideoFrame, m_render.data(), &ZmVideoRender::setImage,
                Qt::UniqueConnection);
}

// Returns without waiting; threadsEnding() stays true until the finished handler of the last
// thread has cleared its pointer.
void ZmVideoPlayer::release()
{
    m_replay = false;
    m_released = true;
    // Closed queues never make a thread wait, so every thread sees its
    // interruption soon.
    m_videoQueue.setClosed(true);
    m_audioQueue.setClosed(true);
    m_videoQueue.clear();
    m_audioQueue.clear();
    if (m_renderThread)
        m_renderThread->requestInterruption();
    if (m_audioRender)
        m_audioRender->requestInterruption();
    if (m_demuxer)
        m_demuxer->requestInterruption();
}

bool ZmVideoPlayer::threadsEnding() const
{
    return m_demuxer || m_audioRender || m_renderThread;
}

void ZmVideoPlayer::onDemuxerFinished()
{
    if (m_demuxer) {
        m_demuxer->deleteLater();
        m_demuxer = nullptr;
    }
    // After release() only the last of the three threads to finish starts the waiting play().
    if (m_replay && !(m_released && threadsEnding()))
        play(m_path);
}

void ZmVideoPlayer::onAudioRenderFinished()
{
    ZmAudioRender *render = m_audioRender;
    {
        QMutexLocker lock(&m_rendersMutex);
        m_audioRender = nullptr;
    }
    // setClock() waits for a clock reading in progress, so the sound object can go afterwards;
    // from here the pictures follow the wall clock.
    if (m_renderThread)
        m_renderThread->setClock(nullptr);
    if (render)
        render->deleteLater();
    if (m_replay && !m_demuxer && !(m_released && threadsEnding()))
        play(m_path);
}

void ZmVideoPlayer::onRenderThreadFinished()
{
    ZmVideoRenderThread *thread = m_renderThread;
    {
        QMutexLocker lock(&m_rendersMutex);
        m_renderThread = nullptr;
    }
    if (thread)
        thread->deleteLater();
    if (m_replay && !m_demuxer && !(m_released && threadsEnding()))
        play(m_path);
}
