// The screen recorder against the ffmpeg tool's x11grab: both record the same
// 1280 x 720 window with moving content at 15 pictures a second for the same
// time, with the same encoder settings (H.264 veryfast/zerolatency, CRF 23,
// a key picture a second, AAC 96 kb/s mono, fragmented MP4). Reported: CPU
// time of each recording process, pictures written and dropped, and the CPU
// ratio recorder / ffmpeg; the main figures also go to scripts/bench.sh's
// table (benchreport).
//
//   bench_recorder [seconds]     (default 10; starts its own Xvfb when
//                                 DISPLAY is not set)
#include "benchreport.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPainter>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *kTitle = "Zemiko Bench Window";

// Moving bars and a running clock: every picture differs.
class MovingWindow : public QWidget
{
public:
    MovingWindow()
    {
        setWindowTitle(QString::fromLatin1(kTitle));
        setWindowFlags(Qt::FramelessWindowHint);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { update(); });
        timer->start(33);
        m_clock.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        const qint64 t = m_clock.elapsed();
        p.fillRect(rect(), QColor(0x2f, 0x29, 0x45));
        for (int i = 0; i < 12; ++i) {
            const int x = int((t / 8 + i * 120) % (width() + 200)) - 100;
            p.fillRect(x, 40 + i * 55, 160, 40, QColor::fromHsv((i * 30 + int(t / 20)) % 360, 160, 230));
        }
        p.setPen(Qt::white);
        p.setFont(QFont(QStringLiteral("Sans"), 40));
        p.drawText(rect(), Qt::AlignCenter, QString::number(t));
    }

private:
    QElapsedTimer m_clock;
};

struct Run
{
    double cpuSeconds = -1;
    int exitCode = -1;
    QByteArray output;
};

// Runs a program while the event loop keeps the window moving; its CPU time
// comes from wait4.
Run runChild(const QStringList &args, const QString &outputFile)
{
    Run run;
    QList<QByteArray> bytes;
    for (const QString &a : args)
        bytes << a.toLocal8Bit();
    QVector<char *> argv;
    for (QByteArray &b : bytes)
        argv << b.data();
    argv << nullptr;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const QByteArray out = outputFile.toLocal8Bit();
    posix_spawn_file_actions_addopen(&actions, 1, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
        posix_spawn_file_actions_destroy(&actions);
        return run;
    }
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    rusage usage{};
    for (;;) {
        const pid_t done = wait4(pid, &status, WNOHANG, &usage);
        if (done == pid)
            break;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    run.cpuSeconds = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
                     + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    QFile f(outputFile);
    if (f.open(QIODevice::ReadOnly))
        run.output = f.readAll();
    return run;
}

int lastNumber(const QByteArray &text, const QString &key)
{
    const QRegularExpression re(key + QStringLiteral("=\\s*(\\d+)"));
    int value = -1;
    for (auto it = re.globalMatch(QString::fromUtf8(text)); it.hasNext();)
        value = it.next().captured(1).toInt();
    return value;
}

pid_t startXvfb()
{
    for (int n = 91; n < 140; ++n) {
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)) || QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)))
            continue;
        const QByteArray display = ":" + QByteArray::number(n);
        char *argv[] = {const_cast<char *>("/usr/bin/Xvfb"), const_cast<char *>(display.constData()),
                        const_cast<char *>("-screen"), const_cast<char *>("0"), const_cast<char *>("1920x1080x24"),
                        const_cast<char *>("-nolisten"), const_cast<char *>("tcp"), nullptr};
        pid_t pid = 0;
        if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
            return 0;
        for (int i = 0; i < 200 && !QFile::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)); ++i)
            QThread::msleep(25);
        qputenv("DISPLAY", display);
        return pid;
    }
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? qMax(2, atoi(argv[1])) : 10;
    pid_t xvfb = 0;
    if (qEnvironmentVariableIsEmpty("DISPLAY")) {
        xvfb = startXvfb();
        if (!xvfb) {
            fprintf(stderr, "no X server\n");
            return 1;
        }
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    int code = 0;
    {
        QApplication app(argc, argv);
        MovingWindow window;
        window.setGeometry(100, 100, 1280, 720);
        window.show();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QPoint at = window.geometry().topLeft();

        QTemporaryDir dir;
        const QString bin = QCoreApplication::applicationDirPath();
        const QString secs = QString::number(seconds);

        const Run ours = runChild({bin + "/zm_media_record", "--out", dir.filePath("ours.mp4"), "--title",
                                   QString::fromLatin1(kTitle), "--audio", "Tone microphone", "--seconds", secs,
                                   "--fps", "15"},
                                  dir.filePath("ours.txt"));
        const QString input = QStringLiteral("%1+%2,%3").arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))).arg(at.x()).arg(at.y());
        const Run ffmpeg = runChild({"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "info", "-f", "x11grab",
                                     "-framerate", "15", "-video_size", "1280x720", "-i", input, "-f", "lavfi", "-i",
                                     "sine=frequency=440:sample_rate=48000", "-t", secs, "-c:v", "libx264", "-preset",
                                     "veryfast", "-tune", "zerolatency", "-crf", "23", "-g", "15", "-bf", "0", "-pix_fmt",
                                     "yuv420p", "-c:a", "aac", "-b:a", "96k", "-ac", "1", "-movflags",
                                     "frag_keyframe+empty_moov+default_base_moof", dir.filePath("ffmpeg.mp4")},
                                    dir.filePath("ffmpeg.txt"));

        const int ourFrames = lastNumber(ours.output, "frames");
        const int ourDropped = lastNumber(ours.output, "dropped");
        const int ourBlack = lastNumber(ours.output, "black");
        const int ffFrames = lastNumber(ffmpeg.output, "frame");
        // ffmpeg prints drop= and dup= only when they are not 0.
        const int ffDropped = qMax(0, lastNumber(ffmpeg.output, "drop"));
        const int ffDup = qMax(0, lastNumber(ffmpeg.output, "dup"));
        printf("recorder vs ffmpeg x11grab, 1280x720 window, 15 fps, %d s\n", seconds);
        printf("%-10s %10s %8s %8s %8s\n", "", "cpu s", "frames", "dropped", "dup/black");
        printf("%-10s %10.2f %8d %8d %8d\n", "recorder", ours.cpuSeconds, ourFrames, ourDropped, ourBlack);
        printf("%-10s %10.2f %8d %8d %8d\n", "ffmpeg", ffmpeg.cpuSeconds, ffFrames, ffDropped, ffDup);
        if (ours.exitCode != 0 || ffmpeg.exitCode != 0 || ffmpeg.cpuSeconds <= 0) {
            printf("a recording failed (recorder %d, ffmpeg %d)\n%s\n", ours.exitCode, ffmpeg.exitCode,
                   ffmpeg.output.right(600).constData());
            code = 1;
        } else {
            printf("cpu ratio recorder/ffmpeg: %.2f\n", ours.cpuSeconds / ffmpeg.cpuSeconds);
            const std::string what = "screen recording 1280x720 at 15 fps, " + std::to_string(seconds) + " s";
            benchreport::report(what + ", CPU time vs ffmpeg x11grab", ours.cpuSeconds / ffmpeg.cpuSeconds,
                                benchreport::Goal::AtMost, 1.0,
                                "recorder " + QString::number(ours.cpuSeconds, 'f', 2).toStdString() + " s, ffmpeg "
                                    + QString::number(ffmpeg.cpuSeconds, 'f', 2).toStdString() + " s");
            benchreport::report(what + ", pictures dropped by the recorder", qMax(0, ourDropped),
                                benchreport::Goal::AtMost, 0,
                                "written " + std::to_string(ourFrames) + " (ffmpeg " + std::to_string(ffFrames)
                                    + " written, " + std::to_string(ffDropped) + " dropped)");
        }
    }
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return code;
}
