/*
 * Converts queued videos one after another, each on a fresh worker thread held in m_current.
 * startNext takes the first path but leaves it in the queue until its worker completes or fails;
 * only then is it removed and the next one started. A cancelled video therefore keeps its place,
 * and a later startNext converts it again.
 */
#include "zmaudiotransmanager.h"

#include "zmaudiotransthread.h"

ZmAudioTransManager::ZmAudioTransManager(QObject *parent)
    : QObject(parent)
{
}

ZmAudioTransManager::~ZmAudioTransManager()
{
    if (m_current) {
        ZmAudioTransThread *worker = m_current;
        m_current = nullptr;
        worker->disconnect(this);
        worker->stop();
        worker->wait();
    }
}

void ZmAudioTransManager::addVideo(const QString &videoPath)
{
    if (!m_queue.contains(videoPath))
        m_queue.append(videoPath);
}

void ZmAudioTransManager::startNext()
{
    if (m_current || m_queue.isEmpty())
        return;
    auto *worker = new ZmAudioTransThread;
    m_current = worker;
    worker->setVideoPath(m_queue.first());
    connect(worker, &ZmAudioTransThread::onTransCancel, this, [this, worker] {
        if (m_current == worker)
            m_current = nullptr;
    });
    connect(worker, &ZmAudioTransThread::onTransComplete, this, &ZmAudioTransManager::onWorkerComplete);
    connect(worker, &ZmAudioTransThread::onTransFailed, this, &ZmAudioTransManager::onWorkerFailed);
    connect(worker, &ZmAudioTransThread::onTransSize, this, &ZmAudioTransManager::onTransSize);
    worker->start(QThread::InheritPriority);
    emit onTransingVideo(worker->videoPath(), worker->audioPath());
}

void ZmAudioTransManager::cancelCurrent()
{
    if (!m_current)
        return;
    ZmAudioTransThread *worker = m_current;
    m_current = nullptr;
    // Disconnected before the stop, so that the end this causes is not reported here.
    worker->disconnect(this);
    worker->stop();
}

void ZmAudioTransManager::onWorkerComplete(QString videoPath, QString audioPath)
{
    m_current = nullptr;
    m_queue.removeAll(videoPath);
    // The queue moves on before the report, so onTransingVideo of the next video comes ahead of
    // onTransComplete of this one.
    startNext();
    emit onTransComplete(videoPath, audioPath);
}

void ZmAudioTransManager::onWorkerFailed(QString videoPath, QString audioPath)
{
    m_current = nullptr;
    emit onTransFailed(videoPath, audioPath);
    m_queue.removeAll(videoPath);
    startNext();
}
