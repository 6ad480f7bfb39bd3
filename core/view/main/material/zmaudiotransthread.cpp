#include "zmaudiotransthread.h"

#include "zmsoundtool.h"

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
    const bool sameFile = QFileInfo(m_audioPath).absoluteFilePath() == QFileInfo(m_videoPath).absoluteFilePath()
        || (QFileInfo::exists(m_audioPath)
            && QFileInfo(m_audioPath).canonicalFilePath() == QFileInfo(m_videoPath).canonicalFilePath());
    if (sameFile) {
        emit onTransFailed(m_videoPath, m_audioPath); // the input is never overwritten
        return;
    }
    if (QFile::exists(m_audioPath))
        QFile::remove(m_audioPath);
    // The video itself (a regular file, no link), read as a media container
    // only, within limits set by its size.
    const QString input = ZmSoundTool::checkedInput(m_videoPath, QFileInfo(m_videoPath).absolutePath());
    if (input.isEmpty()) {
        emit onTransFailed(m_videoPath, m_audioPath);
        return;
    }
    const ZmSoundToolLimits limits;
    const qint64 size = QFileInfo(input).size();
    const qint64 cap = limits.outputCap(size);
    // "-y" and the runner's closed input: the tool never waits for an answer.
    const ZmToolRunner runner([this] { return isStopped(); });
    const ZmToolRunner::Result result =
        runner.run(toolPath(), ZmSoundTool::arguments(input, m_audioPath, cap, true), limits.timeoutMs(size));
    const bool done = result.outcome == ZmToolRunner::Finished && result.exitCode == 0
                      && ZmSoundTool::outputWithinCap(m_audioPath, cap);
    if (!done)
        QFile::remove(m_audioPath); // no part of a sound stays
    if (result.outcome == ZmToolRunner::Stopped || isStopped())
        emit onTransCancel();
    else if (done)
        emit onTransComplete(m_videoPath, m_audioPath);
    else
        emit onTransFailed(m_videoPath, m_audioPath);
}
