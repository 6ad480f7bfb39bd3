// Live video between engines on loopback, through the SFU that the local
// school services start, against the same encode and decode without the SFU.
//
// The benchmark process runs the school services; every participant is a
// process of its own (this program again, with --member), which publishes the
// engine's default picture (VP8 640x360 at 15 fps, + Opus) from the
// test-pattern camera and receives every other participant, each shown in a
// tile of 320x180 of a shown window (the offscreen platform), as the lesson
// shows them. The camera stamps each picture with its capture time (ms of the
// day); a receiver reads the stamp from every decoded picture. Reported, for
// 2, 4 and 8 participants:
//   - pictures per second received from each other participant (the lowest
//     and the mean), delay from capture to decoded picture (median, p95);
//   - CPU of each participant's process and of the SFU, % of one core.
// And, with 2 participants, in pairs of alternating order
// (benchreport::interleave): the delay through the SFU against that of a
// direct pipeline (appsrc ! vp8enc ! rtpvp8pay ! udpsink -> udpsrc !
// rtpvp8depay ! vp8dec ! appsink on 127.0.0.1, 640x360, the engine's encoder
// settings, its pictures painted in a tile of the same size), median and
// spread of the ratio.
// The log also shows where the first participant's CPU goes, by thread (the
// threads of one kind, e.g. every subscriber's network receiver, summed).
// --participants=N measures the group of N alone.
// The main figures go to scripts/bench.sh's table (benchreport).
#include "benchproc.h"
#include "benchreport.h"
#include "devschool.h"
#include "devschoolmedia.h"
#include "devschoolstate.h"
#include "kaliveengine.h"
#include "kalivevideoview.h"
#include "kalivetestpattern.h"

#include <QApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QRegularExpression>
#include <QUdpSocket>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
const int kSeconds = 10;      // the measurement of each group
const int kPairSeconds = 2;   // each half of a pair SFU / direct
const int kPairs = 10;
const int kWidth = 640, kHeight = 360;
const char *const kChannel = "77";
const int kFirstUid = 601;

qint64 msOfDay() { return QDateTime::currentMSecsSinceEpoch() % 86400000; }

struct Delays
{
    QMutex lock;
    std::vector<qint64> values;
    void add(qint64 stamp)
    {
        const qint64 d = msOfDay() - stamp;
        if (d < 0 || d > 10000)
            return;
        QMutexLocker l(&lock);
        values.push_back(d);
    }
    QString summary()
    {
        QMutexLocker l(&lock);
        if (values.empty())
            return QStringLiteral("no pictures");
        std::sort(values.begin(), values.end());
        return QStringLiteral("median %1 ms, p95 %2 ms, %3 pictures")
            .arg(values[values.size() / 2])
            .arg(values[values.size() * 95 / 100])
            .arg(values.size());
    }
    double median()
    {
        QMutexLocker l(&lock);
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : double(values[values.size() / 2]);
    }
    double p95()
    {
        QMutexLocker l(&lock);
        std::sort(values.begin(), values.end());
        return values.empty() ? 0 : double(values[values.size() * 95 / 100]);
    }
    void clear()
    {
        QMutexLocker l(&lock);
        values.clear();
    }
};

// The size each received participant is shown at: a tile of the lesson's
// video column, half the sent picture in each direction.
const int kTileWidth = 320, kTileHeight = 180;

// A tile as the lesson shows it, which also measures: it counts the frames
// handed to it and reads the capture time of each, then paints as every
// view does (the window is shown, on the offscreen platform).
class MeasuringView : public KaVideoRender
{
public:
    MeasuringView(Delays &d, QWidget *parent) : KaVideoRender(parent, true), m_delays(d)
    {
        setFixedSize(kTileWidth, kTileHeight);
    }
    void presentVideoFrame(const KaLiveVideoFrame &frame) override
    {
        ++frames;
        const qint64 stamp = KaLiveTestPattern::readStamp(frame);
        if (stamp >= 0)
            m_delays.add(stamp);
        KaVideoRender::presentVideoFrame(frame);
    }
    std::atomic<int> frames{0};

private:
    Delays &m_delays;
};

// A shown window with one tile per stream, side by side in rows of four.
class Tiles
{
public:
    MeasuringView *add(Delays &delays)
    {
        auto *view = new MeasuringView(delays, &m_window);
        const int i = int(m_views.size());
        view->move(i % 4 * kTileWidth, i / 4 * kTileHeight);
        m_views.push_back(view);
        m_window.resize(4 * kTileWidth, (i / 4 + 1) * kTileHeight);
        return view;
    }
    void show() { m_window.show(); }
    const std::vector<MeasuringView *> &views() const { return m_views; }

private:
    QWidget m_window;
    std::vector<MeasuringView *> m_views;
};

// One participant: publishes and receives every other one. Commands on
// standard input, one a line: "go" starts a measurement, "report" prints
// "result <lowest fps> <mean fps> <median delay ms> <p95 delay ms> <pictures>"
// for the time since "go"; "quit" or the end of the input ends it. It prints
// "ready" once pictures of every other participant arrive.
int runMember(int uid, const QString &key, const QList<int> &others)
{
    Delays delays;
    Tiles tiles;
    IKaLiveEngine *engine = KaLiveEngineManager::instance().getLiveEngine();
    engine->init(KaLiveInitParams());
    engine->start();
    for (int other : others)
        engine->setRemoteView(tiles.add(delays), other);
    tiles.show();
    const std::vector<MeasuringView *> &views = tiles.views();
    KaLiveJoinParams p;
    p.uid = QString::number(uid);
    p.channel = QString::fromLatin1(kChannel);
    p.key = key;
    engine->join(p);
    engine->startMedia();
    QTextStream out(stdout);
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        for (const auto &v : views)
            if (v->frames < 10)
                return;
        out << "ready\n";
        out.flush();
        ready.stop();
    });
    ready.start(100);
    std::vector<int> startFrames(views.size(), 0);
    QElapsedTimer since;
    auto command = [&](const QByteArray &line) {
        if (line == "go") {
            delays.clear();
            for (size_t i = 0; i < views.size(); ++i)
                startFrames[i] = views[i]->frames;
            since.start();
        } else if (line == "report") {
            const double secs = since.isValid() ? since.elapsed() / 1000.0 : 1;
            double low = 1e9, sum = 0;
            for (size_t i = 0; i < views.size(); ++i) {
                const double fps = (views[i]->frames - startFrames[i]) / secs;
                low = std::min(low, fps);
                sum += fps;
            }
            size_t pictures = 0;
            {
                QMutexLocker l(&delays.lock);
                pictures = delays.values.size();
            }
            out << "result " << low << ' ' << sum / double(std::max<size_t>(1, views.size())) << ' ' << delays.median()
                << ' ' << delays.p95() << ' ' << pictures << '\n';
            out.flush();
        } else if (line == "quit") {
            qApp->quit();
        }
    };
    QThread *watcher = QThread::create([&command] {
        QByteArray line;
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
            if (c != '\n') {
                line += c;
                continue;
            }
            QMetaObject::invokeMethod(qApp, [line, &command] { command(line); }, Qt::QueuedConnection);
            line.clear();
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    watcher->start();
    QTimer::singleShot(600 * 1000, qApp, &QCoreApplication::quit); // never left behind
    const int rc = qApp->exec();
    engine->leave();
    for (int other : others)
        engine->setRemoteView(nullptr, other);
    watcher->wait(2000); // the input ends with "quit"
    return rc;
}

// The same encode and decode as the engines, straight over UDP on loopback,
// with the engine's encoder settings, and the decoded pictures painted in a
// tile of the same size as the engine's.
QString runDirect(int seconds, double *medianOut)
{
    Delays delays;
    Tiles tiles;
    MeasuringView *view = tiles.add(delays);
    tiles.show();
    GError *err = nullptr;
    // Two pipelines: the receiving one must run before the first picture is sent.
    GstElement *recv = gst_parse_launch(
        "udpsrc name=in address=127.0.0.1 caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96 "
        "! rtpvp8depay ! vp8dec ! video/x-raw,format=I420 ! appsink name=sink sync=false",
        &err);
    g_clear_error(&err);
    GstElement *pipe = gst_parse_launch(
        "appsrc name=src is-live=true do-timestamp=true format=time ! videoconvert "
        "! vp8enc deadline=1 cpu-used=16 target-bitrate=400000 keyframe-max-dist=150 error-resilient=partitions "
        "! rtpvp8pay pt=96 ! udpsink host=127.0.0.1 name=out sync=false",
        &err);
    if (!pipe || !recv) {
        QString e = err ? QString::fromUtf8(err->message) : QString();
        g_clear_error(&err);
        return QStringLiteral("direct pipeline failed: ") + e;
    }
    GstElement *src = gst_bin_get_by_name(GST_BIN(pipe), "src");
    GstElement *out = gst_bin_get_by_name(GST_BIN(pipe), "out");
    GstElement *in = gst_bin_get_by_name(GST_BIN(recv), "in");
    GstElement *sink = gst_bin_get_by_name(GST_BIN(recv), "sink");
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, kWidth,
                                        "height", G_TYPE_INT, kHeight, "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
    g_object_set(src, "caps", caps, nullptr);
    gst_caps_unref(caps);
    // A free UDP port on loopback for the receiving half.
    int port = 0;
    {
        QUdpSocket probe;
        if (probe.bind(QHostAddress(QHostAddress::LocalHost), 0))
            port = probe.localPort();
    }
    g_object_set(in, "port", port, nullptr);
    g_object_set(out, "port", port, nullptr);
    GstAppSinkCallbacks cb{};
    cb.new_sample = [](GstAppSink *s, gpointer data) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(s);
        GstVideoInfo info;
        GstVideoFrame mapped;
        if (sample && gst_video_info_from_caps(&info, gst_sample_get_caps(sample))
            && gst_video_frame_map(&mapped, &info, gst_sample_get_buffer(sample), GST_MAP_READ)) {
            // The view keeps the decoder's picture mapped until it is done with it.
            auto *held = new GstVideoFrame(mapped);
            std::shared_ptr<GstVideoFrame> owner(held, [](GstVideoFrame *f) {
                gst_video_frame_unmap(f);
                delete f;
            });
            auto plane = [held](int i) { return static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(held, i)); };
            auto stride = [held](int i) { return GST_VIDEO_FRAME_PLANE_STRIDE(held, i); };
            static_cast<MeasuringView *>(data)->presentVideoFrame(KaLiveVideoFrame::fromI420(
                owner, plane(0), stride(0), plane(1), stride(1), plane(2), stride(2), GST_VIDEO_FRAME_WIDTH(held),
                GST_VIDEO_FRAME_HEIGHT(held)));
        }
        if (sample)
            gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, view, nullptr);
    gst_element_set_state(recv, GST_STATE_PLAYING);
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    // Pictures at 15 a second while the event loop runs (and the tile paints).
    QElapsedTimer t;
    t.start();
    quint64 n = 0;
    QEventLoop loop;
    QTimer camera;
    camera.setTimerType(Qt::PreciseTimer);
    QObject::connect(&camera, &QTimer::timeout, &loop, [&] {
        if (t.elapsed() >= seconds * 1000) {
            loop.quit();
            return;
        }
        const QImage img = KaLiveTestPattern::draw(kWidth, kHeight, QStringLiteral("direct"), QDateTime::currentMSecsSinceEpoch(), n++);
        GstBuffer *buf = gst_buffer_new_allocate(nullptr, gsize(img.sizeInBytes()), nullptr);
        gst_buffer_fill(buf, 0, img.constBits(), gsize(img.sizeInBytes()));
        gst_app_src_push_buffer(GST_APP_SRC(src), buf);
    });
    camera.start(1000 / 15);
    loop.exec();
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_element_set_state(recv, GST_STATE_NULL);
    for (GstElement *e : {src, out, in, sink, pipe, recv})
        gst_object_unref(e);
    *medianOut = delays.median();
    return delays.summary();
}
// A group of participant processes in one channel.
class Group
{
public:
    Group(DevSchool &school, int count)
    {
        QList<int> uids;
        for (int i = 0; i < count; ++i)
            uids << kFirstUid + i;
        for (int uid : uids) {
            QStringList args{QStringLiteral("--member"), QString::number(uid),
                             school.state().issueChannelKey(kChannel, QString::number(uid))};
            for (int other : uids)
                if (other != uid)
                    args << QString::number(other);
            auto *member = new QProcess;
            member->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            member->start(QCoreApplication::applicationFilePath(), args);
            member->waitForStarted(30000);
            m_members.emplace_back(member);
        }
    }
    ~Group()
    {
        for (auto &m : m_members) {
            m->write("quit\n");
            m->closeWriteChannel();
        }
        for (auto &m : m_members) {
            if (!m->waitForFinished(15000)) {
                m->kill();
                m->waitForFinished(5000);
            }
        }
    }
    // Until every participant receives every other one.
    bool waitReady(int ms)
    {
        QElapsedTimer t;
        t.start();
        for (auto &m : m_members) {
            if (!lineStarting(*m, "ready", ms - t.elapsed()).startsWith("ready"))
                return false;
        }
        return true;
    }
    void send(const QByteArray &line)
    {
        for (auto &m : m_members) {
            m->write(line + '\n');
            m->waitForBytesWritten(1000);
        }
    }
    struct Result
    {
        double lowFps = 0, meanFps = 0, delayMedian = 0, delayP95 = 0;
    };
    // "report" to everyone, and their answers.
    std::vector<Result> report()
    {
        send("report");
        std::vector<Result> results;
        for (auto &m : m_members) {
            const QList<QByteArray> f = lineStarting(*m, "result", 10000).split(' ');
            Result r;
            if (f.size() >= 5 && f[0] == "result") {
                r.lowFps = f[1].toDouble();
                r.meanFps = f[2].toDouble();
                r.delayMedian = f[3].toDouble();
                r.delayP95 = f[4].toDouble();
            }
            results.push_back(r);
        }
        return results;
    }
    qint64 firstPid() const { return m_members.empty() ? 0 : m_members.front()->processId(); }
    std::vector<double> cpu() const
    {
        std::vector<double> v;
        for (const auto &m : m_members)
            v.push_back(benchproc::cpuSeconds(m->processId()));
        return v;
    }

private:
    // The next line of a participant's output that starts with `word`
    // (empty after `ms`, or when it ended).
    static QByteArray lineStarting(QProcess &m, const QByteArray &word, qint64 ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && m.state() != QProcess::NotRunning) {
            while (m.canReadLine()) {
                const QByteArray line = m.readLine().trimmed();
                if (line.startsWith(word))
                    return line;
            }
            m.waitForReadyRead(100);
        }
        return {};
    }

    std::vector<std::unique_ptr<QProcess>> m_members;
};

// CPU seconds of the threads of process `pid` so far, summed by thread name
// with its digits taken out ("nicesrc3:src" and "nicesrc5:src" are one kind;
// the main thread is "GUI").
std::map<QString, double> threadCpu(qint64 pid)
{
    std::map<QString, double> byKind;
    const QString dir = QStringLiteral("/proc/%1/task").arg(pid);
    for (const QString &tid : QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(dir + QLatin1Char('/') + tid + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray st = f.readAll();
        const int open = st.indexOf('('), close = st.lastIndexOf(')');
        const QList<QByteArray> fields = st.mid(close + 2).split(' ');
        if (open < 0 || close < open || fields.size() < 13)
            continue;
        QString kind = QString::fromUtf8(st.mid(open + 1, close - open - 1));
        kind.remove(QRegularExpression(QStringLiteral("[0-9]")));
        if (tid == QString::number(pid))
            kind = QStringLiteral("GUI");
        byKind[kind] += (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
    }
    return byKind;
}

// The CPU of each kind of thread between two readings, % of one core over
// `secs`, largest first (kinds under 0.1 % left out).
QString threadShares(const std::map<QString, double> &before, const std::map<QString, double> &after, double secs)
{
    std::vector<std::pair<double, QString>> shares;
    for (const auto &kv : after) {
        const auto it = before.find(kv.first);
        const double used = (kv.second - (it == before.end() ? 0.0 : it->second)) * 100 / secs;
        if (used >= 0.1)
            shares.emplace_back(used, kv.first);
    }
    std::sort(shares.begin(), shares.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    QStringList parts;
    for (const auto &s : shares)
        parts << QStringLiteral("%1 %2").arg(s.second).arg(s.first, 0, 'f', 1);
    return parts.join(QStringLiteral(", "));
}

void wait(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 4 && args[1] == QLatin1String("--member")) {
        QList<int> others;
        for (int i = 4; i < args.size(); ++i)
            others << args[i].toInt();
        return runMember(args[2].toInt(), args[3], others);
    }
    if (QStandardPaths::findExecutable(QStringLiteral("janus")).isEmpty()) {
        QTextStream(stdout) << "bench_orvel: janus is not installed\n";
        return 0;
    }

    DevSchool::Options options;
    options.seedDemo = false;
    options.media = true;
    DevSchool school(options);
    DevSchoolMedia *media = school.start() ? school.module<DevSchoolMedia>() : nullptr;
    if (!media || !media->waitForSfu(30000)) {
        QTextStream(stderr) << "bench_orvel: the SFU did not start\n";
        return 1;
    }
    qputenv("ZM_LIVE_BROKER_URL", media->brokerUrl().toString().toUtf8());
    gst_init(nullptr, nullptr); // for the direct pipelines in this process
    QTextStream out(stdout);
    const std::string what = "live video VP8 640x360 at 15 fps through the SFU";

    std::vector<int> counts{2, 4, 8};
    for (const QString &a : args)
        if (a.startsWith(QLatin1String("--participants=")))
            counts = {qBound(2, a.mid(15).toInt(), 16)};
    for (int count : counts) {
        Group group(school, count);
        const std::string who = what + ", " + std::to_string(count) + " participants";
        if (!group.waitReady(120000)) {
            out << count << " participants: not every picture arrived\n";
            out.flush();
            benchreport::report(who + ", pictures per second received (lowest)", 0, benchreport::Goal::AtLeast, 14,
                                "not every participant received every other one");
            continue;
        }
        group.send("go");
        const std::vector<double> cpu0 = group.cpu();
        const std::map<QString, double> threads0 = threadCpu(group.firstPid());
        const double sfu0 = benchproc::cpuSeconds(media->sfuPid());
        QElapsedTimer t;
        t.start();
        wait(kSeconds * 1000);
        const double secs = t.elapsed() / 1000.0;
        const std::vector<double> cpu1 = group.cpu();
        const std::map<QString, double> threads1 = threadCpu(group.firstPid());
        const double sfuCpu = (benchproc::cpuSeconds(media->sfuPid()) - sfu0) * 100 / secs;
        const std::vector<Group::Result> results = group.report();
        double lowFps = 1e9, meanFps = 0, maxCpu = 0, sumCpu = 0;
        std::vector<double> medians, p95s;
        QString cpus;
        for (size_t i = 0; i < results.size(); ++i) {
            lowFps = std::min(lowFps, results[i].lowFps);
            meanFps += results[i].meanFps / results.size();
            medians.push_back(results[i].delayMedian);
            p95s.push_back(results[i].delayP95);
            const double c = (cpu1[i] - cpu0[i]) * 100 / secs;
            maxCpu = std::max(maxCpu, c);
            sumCpu += c;
            cpus += (i ? QStringLiteral(" ") : QString()) + QString::number(c, 'f', 1);
        }
        const double delay = benchreport::median(medians);
        const double p95 = *std::max_element(p95s.begin(), p95s.end());
        out << count << " participants, each receiving the " << count - 1 << " others, " << kSeconds << " s:\n"
            << "  pictures per second from one participant: lowest " << QString::number(lowFps, 'f', 1) << ", mean "
            << QString::number(meanFps, 'f', 1) << "\n"
            << "  delay capture -> decoded picture: median " << delay << " ms, p95 (worst participant) " << p95
            << " ms\n"
            << "  CPU, % of one core: participants " << cpus << "; SFU " << QString::number(sfuCpu, 'f', 1) << "\n"
            << "  the first participant's CPU by thread, % of one core: " << threadShares(threads0, threads1, secs)
            << "\n";
        out.flush();
        const std::string detail = "mean " + QString::number(meanFps, 'f', 1).toStdString() + " fps";
        // Picture rate and delay have goals at 8 participants; below they are shown.
        if (count == 8)
            benchreport::report(who + ", pictures per second received (lowest)", lowFps, benchreport::Goal::AtLeast, 14,
                                detail);
        else
            benchreport::info(who + ", pictures per second received (lowest)", lowFps, detail);
        benchreport::report(who + ", CPU of each participant, % of one core (highest)", maxCpu,
                            benchreport::Goal::AtMost, 20,
                            "participants " + cpus.toStdString() + "; SFU " + QString::number(sfuCpu, 'f', 1).toStdString());
        const std::string delayDetail = "p95 of the worst participant " + std::to_string(int(p95)) + " ms";
        if (count == 8)
            benchreport::report(who + ", capture-to-picture delay, ms (median)", delay, benchreport::Goal::Below, 150,
                                delayDetail);
        else
            benchreport::info(who + ", capture-to-picture delay, ms (median)", delay, delayDetail);

        if (count != 2)
            continue;
        // Glass-to-glass delay through the SFU against a direct pipeline.
        std::string failure;
        const benchreport::PairRun pairs = benchreport::interleave(
            kPairs,
            [&] {
                group.send("go");
                wait(kPairSeconds * 1000);
                std::vector<double> m;
                for (const Group::Result &r : group.report())
                    m.push_back(r.delayMedian);
                return benchreport::median(m);
            },
            [&] {
                double median = 0;
                const QString summary = runDirect(kPairSeconds, &median);
                if (median <= 0)
                    failure = summary.toStdString();
                return median;
            });
        const benchreport::Spread ratio = pairs.ratioSpread();
        out << "delay through the SFU against a direct pipeline, " << kPairs << " pairs of " << kPairSeconds
            << " s: SFU median " << pairs.aSpread().median << " ms, direct median " << pairs.bSpread().median
            << " ms, ratio " << QString::fromStdString(benchreport::describe(ratio, pairs.ratio.size())) << "\n";
        out.flush();
        if (failure.empty())
            benchreport::report(what + ", capture-to-picture delay vs a direct pipeline", ratio.median,
                                benchreport::Goal::AtMost, 2.0,
                                benchreport::describe(ratio, pairs.ratio.size()) + "; SFU "
                                    + std::to_string(int(pairs.aSpread().median)) + " ms, direct "
                                    + std::to_string(int(pairs.bSpread().median)) + " ms");
        else
            benchreport::report(what + ", capture-to-picture delay vs a direct pipeline", 0,
                                benchreport::Goal::AtLeast, 1e-9, failure);
    }
    school.stop();
    return 0;
}
