#include "zmaudiotransthread.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimerEvent>

namespace {
QString g_toolPath;
QMutex g_toolMutex;
} // namespace

ZmAudioTransThread::ZmAudioTransThread(QObject *parent)
    : QThread(parent)
{
    m_timerId = startTimer(200);
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ZmAudioTransThread::~ZmAudioTransThread()
{
    stop();
    wait();
}

QString ZmAudioTransThread::toolPath()
{
    QMutexLocker lock(&g_toolMutex);
    if (!g_toolPath.isEmpty())
        return g_toolPath;
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg.exe");
#else
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg");
#endif
}

void ZmAudioTransThread::setToolPath(const QString &path)
{
    QMutexLocker lock(&g_toolMutex);
    g_toolPath = path;
}

void ZmAudioTransThread::setVideoPath(const QString &path)
{
    m_videoPath = path;
    // The whole file name is kept: two videos of the same base name get
    // sounds of their own, and an mp3 input is never its own output.
    const QFileInfo info(path);
    m_audioPath = info.absolutePath() + QLatin1Char('/') + info.fileName() + QStringLiteral(".mp3");
}

QString ZmAudioTransThread::videoPath() const
{
    return m_videoPath;
}

QString ZmAudioTransThread::audioPath() const
{
    return m_audioPath;
}

void ZmAudioTransThread::stop()
{
    QMutexLocker lock(&m_mutex);
    if (m_process)
        m_process->kill();
    m_stopped = true;
}

void ZmAudioTransThread::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId) {
        QThread::timerEvent(event);
        return;
    }
    const QFileInfo info(m_audioPath);
    emit onTransSize(m_audioPath, info.exists() ? info.size() : 0);
}

void ZmAudioTransThread::run()
{
    {
        QMutexLocker lock(&m_mutex);
        if (m_stopped) {
            lock.unlock();
            emit onTransCancel();
            return;
        }
        const bool sameFile = QFileInfo(m_audioPath).absoluteFilePath() == QFileInfo(m_videoPath).absoluteFilePath()
            || (QFileInfo::exists(m_audioPath)
                && QFileInfo(m_audioPath).canonicalFilePath() == QFileInfo(m_videoPath).canonicalFilePath());
        if (sameFile) {
            lock.unlock();
            emit onTransFailed(m_videoPath, m_audioPath); // the input is never overwritten
            return;
        }
        if (QFile::exists(m_audioPath))
            QFile::remove(m_audioPath);
        m_process = new QProcess;
        // "-y" and a closed input: the tool never waits for an answer.
        m_process->start(toolPath(),
                         {QStringLiteral("-y"), QStringLiteral("-i"), m_videoPath, QStringLiteral("-vn"),
                          QStringLiteral("-codec"), QStringLiteral("libmp3lame"), m_audioPath},
                         QIODevice::ReadWrite);
        m_process->closeWriteChannel();
    }
    const bool finished = m_process->waitForFinished(3600000);
    bool ok;
    bool stopped;
    {
        QMutexLocker lock(&m_mutex);
        ok = finished && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
        stopped = m_stopped;
        // Deleted when this thread ends; deleting it ends a tool still running.
        m_process->deleteLater();
        m_process = nullptr;
    }
    if (stopped)
        emit onTransCancel();
    else if (ok)
        emit onTransComplete(m_videoPath, m_audioPath);
    else
        emit onTransFailed(m_videoPath, m_audioPath);
}
