#pragma once

#include <QString>
#include <QStringList>

#include <functional>

// Runs an outside command-line tool on the calling thread and waits for it.
//
// The tool's process is created, watched, killed and deleted on the calling
// thread only. Another thread that wants the tool gone does not touch the
// process: it sets whatever flag `stopRequested` reads, and the runner, which
// waits in short slices, notices it, kills the tool and returns Stopped.
// The tool's standard input is closed right after the start (a question on
// it reads end of input instead of waiting), and its output is discarded.
// On Linux the tool is killed by the system when the program ends, however
// it ends (a crash or a kill included): no tool outlives the program.
class ZmToolRunner
{
public:
    enum Outcome {
        Finished,      // ended by itself (exitCode holds its code)
        FailedToStart, // missing or not executable
        Crashed,       // ended by a signal
        TimedOut,      // ran longer than the limit; killed
        Stopped,       // stop was requested; killed
    };
    struct Result
    {
        Outcome outcome = FailedToStart;
        int exitCode = -1;
    };

    explicit ZmToolRunner(std::function<bool()> stopRequested);

    Result run(const QString &program, const QStringList &arguments, int timeoutMs) const;

    // The ffmpeg tool that sound extraction and transcoding start:
    // "ffmpeg.exe" in the program's folder, unless another path was set.
    static QString ffmpegPath();
    // Another tool path for every later run (tests); empty restores the default.
    static void setFfmpegPath(const QString &path);

    // How long one wait lasts before the stop flag is looked at again.
    static const int kSliceMs = 50;

private:
    std::function<bool()> m_stopRequested;
};
