#include "zmaudiotransthread.h"

#include "utils/zmtoolrunner.h"

#include <QFile>
#include <QFileInfo>
#include <QTimerEvent>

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
    return ZmToolRunner::ffmpegPath();
}

void ZmAudioTransThread::setToolPath(const QString &path)
{
    ZmToolRunner::setFfmpegPath(path);
}

void ZmAudioTransThread::setVideoPath(const QString &path)
{
    m_videoPath = path;
    const QFileInfo info(path);
    m_audioPath = info.absolutePath() + QLatin1Char('/') + info.baseName() + QStringLiteral(".mp3");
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

bool ZmAudioTransThread::isStopped()
{
    QMutexLocker lock(&m_mutex);
    return m_stopped;
}

void ZmAudioTransThread::run()
{
    if (isStopped()) {
        emit onTransCancel();
        return;
    }
    if (QFile::exists(m_audioPath))
        QFile::remove(m_audioPath);
    const ZmToolRunner runner([this] { return isStopped(); });
    const ZmToolRunner::Result result =
        runner.run(toolPath(),
                   {QStringLiteral("-i"), m_videoPath, QStringLiteral("-vn"), QStringLiteral("-codec"),
                    QStringLiteral("libmp3lame"), m_audioPath},
                   3600000);
    if (result.outcome == ZmToolRunner::Stopped || isStopped())
        emit onTransCancel();
    else if (result.outcome == ZmToolRunner::Finished && result.exitCode == 0)
        emit onTransComplete(m_videoPath, m_audioPath);
    else
        emit onTransFailed(m_videoPath, m_audioPath);
}
