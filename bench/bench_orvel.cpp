// Live video between two engines on loopback, through the SFU that the local
// school services start, against the same encode and decode without the SFU.
//
// The benchmark process runs the school services and the receiving engine;
// it starts itself again with --peer as the publishing engine. The
// test-pattern camera stamps each picture with its capture time (ms of the
// day); the receiver reads the stamp from every decoded picture. Reported:
//   - delay from capture to decoded picture (median, 95th percentile), ms;
//   - pictures per second received;
//   - CPU of each participant's process and of the SFU, % of one core;
//   - the same delay of a direct pipeline (appsrc ! vp8enc ! rtpvp8pay !
//     udpsink -> udpsrc ! rtpvp8depay ! vp8dec ! appsink on 127.0.0.1, the
//     same encoder settings), and the ratio SFU / direct.
// The main figures also go to scripts/bench.sh's table (benchreport).
#include "benchreport.h"
#include "devschool.h"
#include "devschoolmedia.h"
#include "devschoolstate.h"
#include "kaliveengine.h"
#include "kalivetestpattern.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcess>
#include <QUdpSocket>
#include <QStandardPaths>
#include <QTextStream>
#include <QThread>
#include <QTimer>

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

namespace {
const int kSeconds = 10;
const char *const kChannel = "77";
const char *const kReceiver = "501";
const char *const kPublisher = "502";

qint64 msOfDay() { return QDateTime::currentMSecsSinceEpoch() % 86400000; }

// CPU seconds used so far by a process.
double cpuSeconds(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray s = f.readAll();
    const QList<QByteArray> fields = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return (fields[11].toDouble() + fields[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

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
};

// A view that only measures.
class MeasuringView : public IKaLiveVideoView
{
public:
    explicit MeasuringView(Delays &d) : m_delays(d) {}
    void presentFrame(const QImage &frame) override
    {
        ++frames;
        const qint64 stamp = KaLiveTestPattern::readStamp(frame);
        if (stamp >= 0)
            m_delays.add(stamp);
    }
    void clearFrame() override {}
    QWidget *viewWidget() override { return nullptr; }
    std::atomic<int> frames{0};

private:
    Delays &m_delays;
};

int runPeer(const QString &key)
{
    IKaLiveEngine *engine = KaLiveEngineManager::instance().getLiveEngine();
    engine->init(KaLiveInitParams());
    engine->start();
    KaLiveJoinParams p;
    p.uid = QString::fromLatin1(kPublisher);
    p.channel = QString::fromLatin1(kChannel);
    p.key = key;
    engine->join(p);
    engine->startMedia();
    QTimer::singleShot((kSeconds + 30) * 1000, qApp, &QCoreApplication::quit);
    QFile in;
    in.open(stdin, QIODevice::ReadOnly);
    QThread *watcher = QThread::create([] {
        char c;
        while (::read(STDIN_FILENO, &c, 1) > 0) {
        }
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    });
    watcher->start();
    const int rc = qApp->exec();
    engine->leave();
    watcher->wait(1000);
    return rc;
}

// The same encode and decode as the engines, straight over UDP on loopback.
QString runDirect(double *medianOut)
{
    Delays delays;
    GError *err = nullptr;
    // Two pipelines: the receiving one must run before the first picture is sent.
    GstElement *recv = gst_parse_launch(
        "udpsrc name=in address=127.0.0.1 caps=application/x-rtp,media=video,encoding-name=VP8,clock-rate=90000,payload=96 "
        "! rtpvp8depay ! vp8dec ! videoconvert ! video/x-raw,format=BGRx ! appsink name=sink sync=false",
        &err);
    g_clear_error(&err);
    GstElement *pipe = gst_parse_launch(
        "appsrc name=src is-live=true do-timestamp=true format=time ! videoconvert "
        "! vp8enc deadline=1 cpu-used=8 target-bitrate=400000 keyframe-max-dist=15 error-resilient=partitions "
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
    GstCaps *caps = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, 320,
                                        "height", G_TYPE_INT, 240, "framerate", GST_TYPE_FRACTION, 15, 1, nullptr);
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
        GstBuffer *buf = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (gst_buffer_map(buf, &map, GST_MAP_READ)) {
            QImage img(map.data, 320, 240, 320 * 4, QImage::Format_RGB32);
            const qint64 stamp = KaLiveTestPattern::readStamp(img);
            if (stamp >= 0)
                static_cast<Delays *>(data)->add(stamp);
            gst_buffer_unmap(buf, &map);
        }
        gst_sample_unref(sample);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, &delays, nullptr);
    gst_element_set_state(recv, GST_STATE_PLAYING);
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    QElapsedTimer t;
    t.start();
    quint64 n = 0;
    while (t.elapsed() < kSeconds * 1000) {
        const QImage img = KaLiveTestPattern::draw(320, 240, QStringLiteral("direct"), QDateTime::currentMSecsSinceEpoch(), n++);
        GstBuffer *buf = gst_buffer_new_allocate(nullptr, gsize(img.sizeInBytes()), nullptr);
        gst_buffer_fill(buf, 0, img.constBits(), gsize(img.sizeInBytes()));
        gst_app_src_push_buffer(GST_APP_SRC(src), buf);
        QThread::msleep(1000 / 15);
    }
    gst_element_set_state(pipe, GST_STATE_NULL);
    gst_element_set_state(recv, GST_STATE_NULL);
    for (GstElement *e : {src, out, in, sink, pipe, recv})
        gst_object_unref(e);
    *medianOut = delays.median();
    return delays.summary();
}
} // namespace

int main(int argc, char *argv[])
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 3 && args[1] == QLatin1String("--peer"))
        return runPeer(args[2]);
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

    Delays delays;
    MeasuringView view(delays);
    IKaLiveEngine *engine = KaLiveEngineManager::instance().getLiveEngine();
    engine->init(KaLiveInitParams());
    engine->start();
    engine->setRemoteView(&view, QByteArray(kPublisher).toInt());
    KaLiveJoinParams p;
    p.uid = QString::fromLatin1(kReceiver);
    p.channel = QString::fromLatin1(kChannel);
    p.key = school.state().issueChannelKey(p.channel, p.uid);
    engine->join(p);
    engine->startMedia();

    QProcess peer;
    peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    peer.start(app.applicationFilePath(), {QStringLiteral("--peer"), school.state().issueChannelKey(kChannel, kPublisher)});

    // Wait for the first pictures, then measure for kSeconds.
    QElapsedTimer wait;
    wait.start();
    while (view.frames < 15 && wait.elapsed() < 30000) {
        QEventLoop loop;
        QTimer::singleShot(50, &loop, &QEventLoop::quit);
        loop.exec();
    }
    {
        QMutexLocker l(&delays.lock);
        delays.values.clear();
    }
    const int startFrames = view.frames;
    const double cpuSelf0 = cpuSeconds(app.applicationPid()), cpuPeer0 = cpuSeconds(peer.processId()),
                 cpuSfu0 = cpuSeconds(media->sfuPid());
    QElapsedTimer t;
    t.start();
    {
        QEventLoop loop;
        QTimer::singleShot(kSeconds * 1000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    const double secs = t.elapsed() / 1000.0;
    const double fps = (view.frames - startFrames) / secs;
    const double cpuSelf = (cpuSeconds(app.applicationPid()) - cpuSelf0) * 100 / secs;
    const double cpuPeer = (cpuSeconds(peer.processId()) - cpuPeer0) * 100 / secs;
    const double cpuSfu = (cpuSeconds(media->sfuPid()) - cpuSfu0) * 100 / secs;
    const double sfuMedian = delays.median();

    QTextStream out(stdout);
    out << "through the SFU (the engine's default picture, VP8 640x360 at 15 fps, + Opus, loopback):\n"
        << "  delay capture -> decoded picture: " << delays.summary() << "\n"
        << "  pictures per second received: " << QString::number(fps, 'f', 1) << "\n"
        << "  CPU, % of one core: receiving participant (with the school services) "
        << QString::number(cpuSelf, 'f', 1) << ", publishing participant " << QString::number(cpuPeer, 'f', 1)
        << ", SFU " << QString::number(cpuSfu, 'f', 1) << "\n";
    out.flush();

    peer.closeWriteChannel();
    peer.waitForFinished(15000);
    engine->leave();
    engine->setRemoteView(nullptr, QByteArray(kPublisher).toInt());

    double directMedian = 0;
    out << "direct pipeline without the SFU:\n  delay capture -> decoded picture: " << runDirect(&directMedian) << "\n";
    if (directMedian > 0)
        out << "ratio SFU / direct (median delay): " << QString::number(sfuMedian / directMedian, 'f', 2) << "\n";
    out.flush();
    const std::string what = "live video VP8 320x240 at 15 fps through the SFU";
    if (directMedian > 0)
        benchreport::report(what + ", capture-to-picture delay vs a direct pipeline", sfuMedian / directMedian,
                            benchreport::Goal::AtMost, 2.0,
                            "median " + std::to_string(int(sfuMedian)) + " ms, direct "
                                + std::to_string(int(directMedian)) + " ms");
    else
        benchreport::report(what + ", capture-to-picture delay vs a direct pipeline", 0, benchreport::Goal::AtLeast,
                            1e-9, "the direct pipeline delivered no pictures");
    benchreport::report(what + ", pictures per second received", fps, benchreport::Goal::AtLeast, 14,
                        "over " + std::to_string(kSeconds) + " s");
    benchreport::report(what + ", CPU of each participant, % of one core", std::max(cpuSelf, cpuPeer),
                        benchreport::Goal::AtMost, 15,
                        "receiver " + QString::number(cpuSelf, 'f', 1).toStdString() + ", publisher "
                            + QString::number(cpuPeer, 'f', 1).toStdString() + ", SFU "
                            + QString::number(cpuSfu, 'f', 1).toStdString());
    school.stop();
    return 0;
}
