#include "zmtoolrunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>

namespace {
QMutex g_pathMutex;
QString g_ffmpegPath;
} // namespace

ZmToolRunner::ZmToolRunner(std::function<bool()> stopRequested)
    : m_stopRequested(std::move(stopRequested))
{
}

QString ZmToolRunner::ffmpegPath()
{
    QMutexLocker lock(&g_pathMutex);
    if (!g_ffmpegPath.isEmpty())
        return g_ffmpegPath;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/ffmpeg.exe");
}

void ZmToolRunner::setFfmpegPath(const QString &path)
{
    QMutexLocker lock(&g_pathMutex);
    g_ffmpegPath = path;
}

ZmToolRunner::Result ZmToolRunner::run(const QString &program, const QStringList &arguments, int timeoutMs) const
{
    Result result;
    if (m_stopRequested && m_stopRequested()) {
        result.outcome = Stopped;
        return result;
    }
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadWrite);
    if (!process.waitForStarted(-1)) {
        result.outcome = FailedToStart;
        return result;
    }
    process.closeWriteChannel();

    QElapsedTimer clock;
    clock.start();
    while (!process.waitForFinished(kSliceMs)) {
        if (process.state() == QProcess::NotRunning)
            break;
        const bool stop = m_stopRequested && m_stopRequested();
        if (stop || clock.elapsed() >= timeoutMs) {
            process.kill();
            process.waitForFinished(-1);
            result.outcome = stop ? Stopped : TimedOut;
            return result;
        }
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        result.outcome = Crashed;
        return result;
    }
    result.outcome = Finished;
    result.exitCode = process.exitCode();
    return result;
}
