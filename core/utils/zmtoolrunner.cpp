#include "zmtoolrunner.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QMutex>
#include <QProcess>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {
QMutex g_pathMutex;
QString g_ffmpegPath;

#ifdef Q_OS_LINUX
// A tool that ends with the program, however the program ends: the system
// kills the child once the thread that started it is gone (the runner waits
// for the tool on that thread, so the thread outlives every tool it started
// unless the whole program ends). A program that died between the fork and
// this setting leaves a child that ends at once.
class ToolProcess : public QProcess
{
public:
    ToolProcess()
        : m_parent(::getpid())
    {
    }

protected:
    void setupChildProcess() override
    {
        // Only calls that are safe between fork and exec.
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != m_parent)
            ::_exit(127);
    }

private:
    const pid_t m_parent;
};
#else
using ToolProcess = QProcess;
#endif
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
    ToolProcess process;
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
