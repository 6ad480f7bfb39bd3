// The screen recorder at work on a 1280 x 720 window that shows a known
// pattern, changing ten times a second, with another program's window placed
// above part of it.
//
// - CPU time of the recorder against the ffmpeg tool's x11grab recording the
//   same window for the same time with the same encoder settings (H.264,
//   CRF 23, a key picture a second, AAC 96 kb/s mono, fragmented MP4) and
//   doing the same work: the recorder encodes only pictures that differ from
//   the one before (and one a second at least), so ffmpeg drops the pictures
//   that equal the one before with mpdecimate (hi=0, lo=0, frac=0: only
//   exact repeats; max=14: one a second at least) and writes the others with
//   their own times (-fps_mode vfr). Pairs of runs in alternating order
//   (benchreport::interleave), median and spread of the ratio recorder /
//   ffmpeg.
// - With two busy loops on other cores: pictures captured in time per second
//   (the file's other picture times repeat the picture before), and the share
//   of the file's pictures, decoded at the constant rate of 15 a second, that
//   are the window's own contents: the pattern of the number the picture
//   carries, not the window above it, not black.
// - A recorded two-process lesson: the local school services with live media,
//   the teacher's and the student's program as two processes on the X
//   server; once the teacher's client records, the CPU of each client.
// The main figures go to scripts/bench.sh's table (benchreport).
//
//   bench_recorder [seconds]     (seconds of each recording, default 4; starts
//                                 its own Xvfb when DISPLAY is not set)
#include "benchproc.h"
#include "benchreport.h"
#include "devschool.h"
#include "devschoolapi.h"
#include "devschoolmedia.h"
#include "devschoolrelay.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>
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
#include <sched.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

const char *kTitle = "Zemiko Bench Window";

const int kWidth = 1280, kHeight = 720;
const int kBits = 12;

// The window's picture for number n: a background and a bar whose colours
// and place follow n, and n in binary as a row of black and white squares.
void drawPattern(QPainter &p, const QSize &size, int n)
{
    p.save();
    p.scale(size.width() / double(kWidth), size.height() / double(kHeight));
    p.fillRect(0, 0, kWidth, kHeight, QColor::fromHsv((n * 47) % 360, 120, 200));
    p.fillRect((n * 53) % (kWidth - 240), 240, 240, 360, QColor::fromHsv((n * 91 + 180) % 360, 200, 230));
    for (int bit = 0; bit < kBits; ++bit)
        p.fillRect(40 + bit * 96, 40, 80, 80, (n >> bit) & 1 ? Qt::white : Qt::black);
    p.restore();
}

// The number a picture of the pattern carries (-1 when it carries none).
int readPattern(const QImage &image)
{
    const double sx = image.width() / double(kWidth), sy = image.height() / double(kHeight);
    int n = 0;
    for (int bit = 0; bit < kBits; ++bit) {
        const QColor c = image.pixelColor(int((80 + bit * 96) * sx), int(80 * sy));
        const int light = (c.red() + c.green() + c.blue()) / 3;
        if (light > 200)
            n |= 1 << bit;
        else if (light > 55)
            return -1;
    }
    return n;
}

// Whether a decoded picture is the pattern of the number it carries: nearly
// every point of a grid within a small distance of the pattern drawn anew
// (the edges of the shapes differ after scaling and encoding).
bool isPattern(const QImage &image)
{
    const int n = readPattern(image);
    if (n < 0)
        return false;
    QImage expected(image.size(), QImage::Format_RGB32);
    {
        QPainter p(&expected);
        drawPattern(p, expected.size(), n);
    }
    int near = 0, all = 0;
    for (int y = 2; y < image.height(); y += 6) {
        for (int x = 2; x < image.width(); x += 6, ++all) {
            const QColor a = image.pixelColor(x, y), b = expected.pixelColor(x, y);
            near += qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        }
    }
    return near >= all * 97 / 100;
}

class PatternWindow : public QWidget
{
public:
    PatternWindow()
    {
        setWindowTitle(QString::fromLatin1(kTitle));
        setWindowFlags(Qt::FramelessWindowHint);
        auto *timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] {
            const int n = int(m_clock.elapsed() / 100) % (1 << kBits);
            if (n != m_n) {
                m_n = n;
                update();
            }
        });
        timer->start(10);
        m_clock.start();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        drawPattern(p, size(), m_n);
    }

private:
    QElapsedTimer m_clock;
    int m_n = 0;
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

// A busy loop on one core, in a child process, until it is killed.
pid_t startBusyLoop(int core)
{
    const pid_t pid = fork();
    if (pid == 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(core, &set);
        sched_setaffinity(0, sizeof set, &set);
        for (volatile unsigned long i = 0;; i = i + 1) {
        }
    }
    return pid;
}

struct Fidelity
{
    int pictures = 0;
    int window = 0;
    QStringList others; // the first pictures that are not the window's: index and number read
};

// Decodes the recording at the constant rate of 15 pictures a second (as a
// player without variable picture times shows it) at a quarter of its size,
// and counts the pictures that are the window's pattern.
Fidelity checkPictures(const QString &file, const QString &raw, const QString &log)
{
    Fidelity f;
    const int w = kWidth / 4, h = kHeight / 4;
    const Run decode = runChild({"/usr/bin/ffmpeg", "-nostdin", "-y", "-v", "error", "-i", file, "-an", "-vsync", "cfr",
                                 "-r", "15", "-s", QStringLiteral("%1x%2").arg(w).arg(h), "-pix_fmt", "rgb24", "-f",
                                 "rawvideo", raw},
                                log);
    QFile in(raw);
    if (decode.exitCode != 0 || !in.open(QIODevice::ReadOnly))
        return f;
    const qint64 bytes = qint64(w) * h * 3;
    for (;;) {
        const QByteArray picture = in.read(bytes);
        if (picture.size() != bytes)
            break;
        const QImage image(reinterpret_cast<const uchar *>(picture.constData()), w, h, w * 3, QImage::Format_RGB888);
        const bool own = isPattern(image);
        f.window += own;
        if (!own && f.others.size() < 5) {
            const QString kept = QDir::tempPath() + QStringLiteral("/zm-recorder-other-%1.png").arg(f.pictures);
            image.save(kept);
            f.others << QStringLiteral("#%1 reads %2 (%3)").arg(f.pictures).arg(readPattern(image)).arg(kept);
        }
        ++f.pictures;
    }
    return f;
}

void waitMs(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The program as one participant of the demo lesson that runs now: a folder
// of its own with its options file beside it, and a home of its own.
class LessonClient
{
public:
    LessonClient(DevSchool &school, const QString &root, const QString &role, const QString &password, int appMode)
        : m_home(root + "/" + role + "-home")
    {
        const QString bin = QCoreApplication::applicationDirPath();
        const QString run = root + "/" + role;
        QDir().mkpath(run);
        QDir().mkpath(m_home);
        for (const QFileInfo &f : QDir(bin).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            if (f.fileName() != QLatin1String("zemiko") && !f.fileName().endsWith(".json"))
                QFile::link(f.absoluteFilePath(), run + "/" + f.fileName());
        QFile::copy(bin + "/zemiko", run + "/zemiko");
        QFile::setPermissions(run + "/zemiko", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        DevSchoolApi *api = school.module<DevSchoolApi>();
        const QJsonObject options{{"appMode", QString::number(appMode)},
                                  {"organization", "zemiko"},
                                  {"url", school.apiBaseUrl()},
                                  {"caCertificates", school.caCertificatePath()},
                                  {"materialHost", QUrl(school.httpsBaseUrl()).authority()},
                                  {"appKeyTeacher", api->appKey(QStringLiteral("teacher"))},
                                  {"appKeyStudent", api->appKey(QStringLiteral("student"))},
                                  {"helpPageUrl", school.baseUrl() + "/web/question/help/index.html"},
                                  {"teacherPageUrl", school.baseUrl() + "/"},
                                  {"enterLesson", QStringLiteral("5001")},
                                  {"signInAccount", role},
                                  {"signInPassword", password}};
        QFile opts(run + "/zemiko.json");
        if (opts.open(QIODevice::WriteOnly))
            opts.write(QJsonDocument(options).toJson());
        opts.close();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_home);
        env.insert("XDG_CONFIG_HOME", m_home + "/.config");
        env.insert("XDG_DATA_HOME", m_home + "/.local/share");
        env.insert("XDG_CACHE_HOME", m_home + "/.cache");
        env.insert("ZM_SIGNAL_RELAY_URL", school.module<DevSchoolRelay>()->url().toString());
        env.insert("ZM_LIVE_BROKER_URL", school.module<DevSchoolMedia>()->brokerUrl().toString());
        // Qt WebEngine refuses to run as root with its sandbox on.
        if (getuid() == 0)
            env.insert("QTWEBENGINE_DISABLE_SANDBOX", "1");
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setStandardOutputFile(root + "/" + role + ".out");
        m_process.start(run + "/zemiko", QStringList());
        m_process.waitForStarted(30000);
    }
    ~LessonClient()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(30000)) {
            m_process.kill();
            m_process.waitForFinished(10000);
        }
    }
    qint64 pid() const { return m_process.processId(); }
    bool running() const { return m_process.state() != QProcess::NotRunning; }
    // The size of the recording being written under its home (-1: none).
    qint64 recordingSize() const
    {
        QDirIterator it(m_home, {"*.mp4"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        qint64 size = -1;
        while (it.hasNext()) {
            const QString file = it.next();
            if (file.contains(QLatin1String("/tch_"))) // the recordings' folder, not the courseware's clips
                size = std::max(size, QFileInfo(file).size());
        }
        return size;
    }

private:
    QString m_home;
    QProcess m_process;
};

// The recorded two-process lesson; false when it could not be measured.
bool measureLesson(int seconds, double *teacherCpu, double *studentCpu, QString *why)
{
    if (QStandardPaths::findExecutable(QStringLiteral("janus")).isEmpty()) {
        *why = QStringLiteral("janus is not installed");
        return false;
    }
    DevSchool::Options options;
    options.media = true;
    DevSchool school(options);
    DevSchoolMedia *media = school.start() ? school.module<DevSchoolMedia>() : nullptr;
    if (!media || !media->waitForSfu(60000)) {
        *why = QStringLiteral("the SFU did not start");
        return false;
    }
    QTemporaryDir root;
    LessonClient student(school, root.path(), QStringLiteral("student"), QStringLiteral("student123"), 2);
    LessonClient teacher(school, root.path(), QStringLiteral("teacher"), QStringLiteral("teacher123"), 1);
    // The teacher's client records once the student is in the lesson; the
    // lesson has settled when its file has grown for a few seconds.
    QElapsedTimer t;
    t.start();
    qint64 grown = -1;
    int growing = 0;
    while (growing < 3 && t.elapsed() < 180000 && teacher.running() && student.running()) {
        waitMs(1000);
        const qint64 size = teacher.recordingSize();
        growing = size > 0 && size > grown ? growing + 1 : 0;
        grown = size;
    }
    if (growing < 3) {
        *why = QStringLiteral("the teacher's client did not record (see %1/teacher.out)").arg(root.path());
        root.setAutoRemove(false);
        return false;
    }
    const double t0 = benchproc::cpuSeconds(teacher.pid()), s0 = benchproc::cpuSeconds(student.pid());
    QElapsedTimer span;
    span.start();
    waitMs(seconds * 1000);
    const double secs = span.elapsed() / 1000.0;
    *teacherCpu = (benchproc::cpuSeconds(teacher.pid()) - t0) * 100 / secs;
    *studentCpu = (benchproc::cpuSeconds(student.pid()) - s0) * 100 / secs;
    if (!teacher.running() || !student.running()) {
        *why = QStringLiteral("a client ended during the measurement");
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    const int seconds = argc > 1 ? qMax(2, atoi(argv[1])) : 4;
    const int pairs = 10;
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
        PatternWindow window;
        window.setGeometry(100, 100, kWidth, kHeight);
        window.show();
        // Another program's window over a quarter of it.
        QWidget above(nullptr, Qt::FramelessWindowHint);
        above.setWindowTitle(QStringLiteral("Another Program"));
        above.setAutoFillBackground(true);
        QPalette red = above.palette();
        red.setColor(QPalette::Window, Qt::red);
        above.setPalette(red);
        above.setGeometry(500, 300, 640, 360);
        above.show();
        for (int i = 0; i < 50; ++i)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QPoint at = window.geometry().topLeft();

        QTemporaryDir dir;
        const QString bin = QCoreApplication::applicationDirPath();
        const QString secs = QString::number(seconds);
        auto recordOurs = [&](const QString &name) {
            return runChild({bin + "/zm_media_record", "--out", dir.filePath(name + ".mp4"), "--title",
                             QString::fromLatin1(kTitle), "--audio", "Tone microphone", "--seconds", secs, "--fps",
                             "15"},
                            dir.filePath(name + ".txt"));
        };
        const QString input =
            QStringLiteral("%1+%2,%3").arg(QString::fromLocal8Bit(qgetenv("DISPLAY"))).arg(at.x()).arg(at.y());
        auto recordFfmpeg = [&] {
            return runChild({"/usr/bin/ffmpeg", "-nostdin", "-y", "-loglevel", "info", "-f", "x11grab", "-framerate",
                             "15", "-video_size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight), "-i", input, "-f",
                             "lavfi", "-i", "sine=frequency=440:sample_rate=48000", "-t", secs, "-vf",
                             "mpdecimate=hi=0:lo=0:frac=0:max=14", "-fps_mode", "vfr", "-c:v", "libx264",
                             "-preset", "ultrafast", "-tune", "zerolatency", "-crf", "23", "-g", "15", "-bf", "0",
                             "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k", "-ac", "1", "-movflags",
                             "frag_keyframe+empty_moov+default_base_moof", dir.filePath("ffmpeg.mp4")},
                            dir.filePath("ffmpeg.txt"));
        };

        // CPU time, recorder against ffmpeg, in alternating pairs.
        bool failed = false;
        int ourFrames = 0, ourEncoded = 0, ffFrames = 0;
        const benchreport::PairRun cpu = benchreport::interleave(
            pairs,
            [&] {
                const Run r = recordOurs(QStringLiteral("ours"));
                failed |= r.exitCode != 0;
                ourFrames = lastNumber(r.output, "frames");
                ourEncoded = lastNumber(r.output, "encoded");
                return r.cpuSeconds;
            },
            [&] {
                const Run r = recordFfmpeg();
                failed |= r.exitCode != 0 || r.cpuSeconds <= 0;
                if (r.exitCode != 0)
                    printf("ffmpeg failed:\n%s\n", r.output.right(600).constData());
                ffFrames = lastNumber(r.output, "frame");
                return r.cpuSeconds;
            });
        const benchreport::Spread ratio = cpu.ratioSpread();
        printf("recorder vs ffmpeg x11grab, %dx%d window changing 10 times a second, 15 fps, %d s, %d pairs\n", kWidth,
               kHeight, seconds, pairs);
        printf("  cpu s recorder: median %.2f, ffmpeg: median %.2f, ratio %s\n", cpu.aSpread().median,
               cpu.bSpread().median, benchreport::describe(ratio, cpu.ratio.size()).c_str());
        printf("  last run: recorder %d picture times, %d encoded; ffmpeg %d encoded\n", ourFrames, ourEncoded,
               ffFrames);
        const std::string what = "screen recording " + std::to_string(kWidth) + "x" + std::to_string(kHeight)
                                 + " at 15 fps, " + std::to_string(seconds) + " s";
        if (failed) {
            printf("a recording failed\n");
            code = 1;
        } else {
            benchreport::report(what + ", CPU time vs ffmpeg x11grab", ratio.median, benchreport::Goal::AtMost, 1.0,
                                benchreport::describe(ratio, cpu.ratio.size()) + "; recorder "
                                    + QString::number(cpu.aSpread().median, 'f', 2).toStdString() + " s, ffmpeg "
                                    + QString::number(cpu.bSpread().median, 'f', 2).toStdString()
                                    + " s; pictures encoded in the last pair: recorder " + std::to_string(ourEncoded)
                                    + ", ffmpeg " + std::to_string(ffFrames) + " (both skip unchanged ones)");
        }

        // Under load: two busy loops on other cores (the last ones).
        const int cores = int(sysconf(_SC_NPROCESSORS_ONLN));
        std::vector<pid_t> busy;
        for (int i = 0; i < 2; ++i)
            busy.push_back(startBusyLoop((cores - 1 - i + cores) % cores));
        const int loadSeconds = std::max(10, seconds);
        const Run loaded = runChild({bin + "/zm_media_record", "--out", dir.filePath("loaded.mp4"), "--title",
                                     QString::fromLatin1(kTitle), "--audio", "Tone microphone", "--seconds",
                                     QString::number(loadSeconds), "--fps", "15"},
                                    dir.filePath("loaded.txt"));
        for (pid_t pid : busy) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        const int frames = lastNumber(loaded.output, "frames");
        const int dropped = qMax(0, lastNumber(loaded.output, "dropped"));
        const int encoded = lastNumber(loaded.output, "encoded");
        const double inTime = double(frames - dropped) / loadSeconds;
        const Fidelity fidelity =
            checkPictures(dir.filePath("loaded.mp4"), dir.filePath("loaded.raw"), dir.filePath("decode.txt"));
        const double share = fidelity.pictures ? 100.0 * fidelity.window / fidelity.pictures : 0;
        printf("with two busy loops, %d s: %d picture times, %d captured late, %d encoded; decoded %d pictures, %d "
               "the window's pattern (%.1f %%)\n",
               loadSeconds, frames, dropped, encoded, fidelity.pictures, fidelity.window, share);
        if (!fidelity.others.isEmpty())
            printf("  not the window's: %s\n", qPrintable(fidelity.others.join(QStringLiteral(", "))));
        if (loaded.exitCode != 0 || frames <= 0) {
            printf("the recording under load failed:\n%s\n", loaded.output.right(600).constData());
            code = 1;
        } else {
            const std::string load = "screen recording 1280x720 at 15 fps, two busy loops on other cores";
            benchreport::report(load + ", pictures captured in time per second", inTime, benchreport::Goal::AtLeast, 14,
                                std::to_string(frames - dropped) + " of " + std::to_string(frames) + " in "
                                    + std::to_string(loadSeconds) + " s, " + std::to_string(encoded) + " encoded");
            benchreport::report(load + ", % of pictures that are the window's own", share, benchreport::Goal::AtLeast,
                                100,
                                std::to_string(fidelity.window) + " of " + std::to_string(fidelity.pictures)
                                    + " decoded at 15 fps; another window covers a quarter of it");
        }

        // The teacher's client in a recorded two-process lesson.
        double teacherCpu = 0, studentCpu = 0;
        QString why;
        const int lessonSeconds = 15;
        const std::string lesson = "recorded two-process lesson, the teacher's client CPU, % of one core";
        if (measureLesson(lessonSeconds, &teacherCpu, &studentCpu, &why)) {
            printf("recorded two-process lesson, %d s: teacher's client %.1f %%, student's client %.1f %% of one core\n",
                   lessonSeconds, teacherCpu, studentCpu);
            benchreport::report(lesson, teacherCpu, benchreport::Goal::AtMost, 60,
                                "student's client " + QString::number(studentCpu, 'f', 1).toStdString() + " %, over "
                                    + std::to_string(lessonSeconds) + " s");
        } else {
            printf("recorded two-process lesson: %s\n", qPrintable(why));
            benchreport::report(lesson, 0, benchreport::Goal::AtLeast, 1e-9, why.toStdString());
            code = 1;
        }
    }
    if (xvfb) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    return code;
}
