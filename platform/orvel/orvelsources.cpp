// The local devices of the media worker: camera (a v4l2 device or the test
// pattern), microphone, speaker output, and the watch on the system's devices.

#include "orvelworker.h"
#include "orvelmedia.h"
#include "kalivetestpattern.h"

#include <QDateTime>
#include <QFileInfo>
#include <QTimer>

#include <tuple>

namespace orvel {

// Runs the local camera and microphone while they are needed and feeds their output to
// onCameraFrame and onMicSamples, whatever the source behind them. The start methods return at
// once when their source is running, so updateSources can be called after any change of need, but
// another chosen device takes effect only after a stop. A device that cannot be used is replaced:
// a camera by the drawn pattern, a speaker by a sink that discards the sound. Separately, a timer
// compares snapshots of the system's devices and reports the differences.
void MediaWorker::updateSources()
{
    if (needCamera())
        startCamera();
    else
        stopCamera();
    if (needMicrophone())
        startMicrophone();
    else
        stopMicrophone();
    // The microphone test needs its level reports without a call. A timer already running keeps
    // its interval.
    if (micTest && !m_report->isActive()) {
        m_report->setInterval(m_engine->settings().reportIntervalMs);
        m_report->start();
    }
}

void MediaWorker::watchDevices()
{
    if (m_deviceWatch)
        return;
    m_deviceWatch = new QTimer(this);
    m_deviceWatch->setInterval(3000);
    connect(m_deviceWatch, &QTimer::timeout, this, &MediaWorker::checkDevices);
    // The first snapshot is the baseline: devices present now are not announced as new.
    m_lastDevices = orvelSystemDevices();
    m_deviceWatch->start();
}

void MediaWorker::checkDevices()
{
    const KaLiveDeviceMap now = orvelSystemDevices();
    if (now == m_lastDevices)
        return;
    QList<std::tuple<QString, int, bool>> changes;
    // The second value of a pair is the device's id. Comparing ids means that a device which
    // merely changes its name is not reported as removed and added.
    auto ids = [](const KaLiveDeviceMap &m, int kind) {
        QSet<QString> out;
        for (const auto &pair : m.value(kind))
            out.insert(pair.second);
        return out;
    };
    for (int kind : {int(KaLiveMicrophone), int(KaLiveSpeaker), int(KaLiveCamera)}) {
        const QSet<QString> before = ids(m_lastDevices, kind), after = ids(now, kind);
        // With a and b before, and b and c now, c is reported as added and a as removed.
        for (const QString &id : after - before)
            changes << std::make_tuple(id, kind, true);
        for (const QString &id : before - after)
            changes << std::make_tuple(id, kind, false);
    }
    m_lastDevices = now;
    // The virtual devices go into a copy. In m_lastDevices they would make each later comparison
    // with the system's list come out different.
    KaLiveDeviceMap all = now;
    const KaLiveDeviceMap virtuals = orvelVirtualDevices();
    for (auto it = virtuals.begin(); it != virtuals.end(); ++it)
        all[it.key()] += it.value();
    // The engine gets the new map before the signals are queued, so a listener that asks for the
    // devices finds the new list.
    m_engine->setDeviceMap(all, false);
    emitLater([changes](KaLiveObject *o) {
        for (const auto &c : changes)
            emit o->onLiveDeviceChange(std::get<0>(c), std::get<1>(c), std::get<2>(c));
        emit o->onLiveDeviceUpdate();
    });
}

void MediaWorker::startCamera()
{
    // The camera runs either on the timer (the pattern) or on a pipeline, so both are checked.
    if (m_camTimer->isActive() || m_camPipeline)
        return;
    const OrvelSettings s = m_engine->settings();
    m_cameraId = s.camera;
    m_width = s.width;
    m_height = s.height;
    m_fps = s.fps;
    m_displayName = s.displayName.isEmpty() ? m_params.uid : s.displayName;
    // Uses the size and rate just stored, and comes before the first picture so that the
    // publisher's source already expects that format.
    followCameraFormat();
    // The prefix has five characters: "v4l2:/dev/video0" leaves "/dev/video0".
    if (m_cameraId.startsWith(QLatin1String("v4l2:"))) {
        m_camPipeline = buildCameraPipeline(m_cameraId.mid(5));
        if (m_camPipeline)
            return;
        qCWarning(lcOrvel) << "camera cannot be opened; using the test pattern";
    }
    m_frameNo = 0;
    // Whole milliseconds: 15 pictures a second give 66 ms. A rate above 1000 would give 0, which
    // is raised to 1.
    m_camTimer->start(qMax(1, 1000 / m_fps));
}

void MediaWorker::stopCamera()
{
    m_camTimer->stop();
    if (m_camPipeline) {
        // Going to NULL waits for the streaming thread, so no picture arrives from this pipeline
        // afterwards.
        gst_element_set_state(m_camPipeline, GST_STATE_NULL);
        gst_object_unref(m_camPipeline);
        m_camPipeline = nullptr;
    }
    m_cameraId.clear();
}

void MediaWorker::drawCameraFrame()
{
    const QString name = m_displayName.isEmpty() ? QStringLiteral("Orvel") : m_displayName;
    // The unchanging part of the pattern is drawn once for its size and name.
    if (m_patternName != name || m_patternBackground.size() != QSize(m_width, m_height)) {
        m_patternBackground = orvelTestPatternBackground(m_width, m_height, name);
        m_patternName = name;
    }
    // The copy shares its pixels until it is drawn on, so the stored background stays unchanged.
    QImage frame = m_patternBackground;
    orvelTestPatternMoment(frame, QDateTime::currentMSecsSinceEpoch(), m_frameNo++);
    onCameraFrame(frame);
}

GstElement *MediaWorker::buildCameraPipeline(const QString &devicePath)
{
    if (!devicePath.startsWith(QLatin1String("/dev/video")) || !QFileInfo::exists(devicePath))
        return nullptr;
    GstElement *pipe = gst_pipeline_new("orvel-camera");
    GstElement *src = make("v4l2src");
    GstElement *conv = make("videoconvert");
    GstElement *scale = make("videoscale");
    GstElement *rate = make("videorate");
    GstElement *caps = make("capsfilter");
    GstElement *sink = make("appsink");
    if (!src || !conv || !scale || !rate || !caps || !sink) {
        gst_object_unref(pipe);
        return nullptr;
    }
    g_object_set(src, "device", devicePath.toLocal8Bit().constData(), nullptr);
    // BGRx has the byte order of QImage's RGB32 on little-endian machines. With the converters
    // before it, each camera format arrives in this layout, size and rate.
    GstCaps *c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", "width", G_TYPE_INT, m_width,
                                     "height", G_TYPE_INT, m_height, "framerate", GST_TYPE_FRACTION, m_fps, 1, nullptr);
    g_object_set(caps, "caps", c, nullptr);
    gst_caps_unref(c);
    // The camera sets the pace, so the sink does not wait for the clock. If the consumer falls
    // behind, the oldest waiting picture is dropped and the delay does not grow.
    g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
    gst_bin_add_many(GST_BIN(pipe), src, conv, scale, rate, caps, sink, nullptr);
    gst_element_link_many(src, conv, scale, rate, caps, sink, nullptr);
    GstAppSinkCallbacks cb{};
    cb.new_sample = [](GstAppSink *s, gpointer self) -> GstFlowReturn {
        GstSample *sample = gst_app_sink_pull_sample(s);
        if (!sample)
            return GST_FLOW_OK;
        QImage img = imageFromSample(sample);
        gst_sample_unref(sample);
        if (!img.isNull())
            static_cast<MediaWorker *>(self)->onCameraFrame(img);
        return GST_FLOW_OK;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, this, nullptr);
    if (gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        return nullptr;
    }
    return pipe;
}

namespace {
// The size of a sample's BGRx pictures, and its buffer (false: none, or out of bounds).
bool pictureOf(GstSample *sample, int *w, int *h, GstBuffer **buf)
{
    // Caps and buffer still belong to the sample, which must be kept until the caller has finished
    // with them.
    GstCaps *caps = gst_sample_get_caps(sample);
    *buf = gst_sample_get_buffer(sample);
    if (!caps || !*buf || gst_caps_is_empty(caps))
        return false;
    const GstStructure *st = gst_caps_get_structure(caps, 0);
    // The limits also bound the memory for one picture: 4096 x 4096 x 4 bytes is 64 MiB.
    return gst_structure_get_int(st, "width", w) && gst_structure_get_int(st, "height", h) && *w > 0 && *h > 0
           && *w <= 4096 && *h <= 4096;
}

} // namespace

QImage MediaWorker::imageFromSample(GstSample *sample)
{
    int w = 0, h = 0;
    GstBuffer *buf = nullptr;
    if (!pictureOf(sample, &w, &h, &buf))
        return {};
    GstMapInfo map;
    if (!gst_buffer_map(buf, &map, GST_MAP_READ))
        return {};
    QImage img;
    const gsize stride = gsize(w) * 4;
    // Rows are taken as packed without padding: 640 x 480 needs 2560 x 480 = 1,228,800 bytes. A
    // shorter buffer gives a null image instead of a read past its end.
    if (map.size >= stride * gsize(h)) {
        // The pixels are copied, because the mapped memory is gone once the sample is released.
        img = QImage(w, h, QImage::Format_RGB32);
        for (int y = 0; y < h; ++y)
            memcpy(img.scanLine(y), map.data + stride * gsize(y), stride);
    }
    gst_buffer_unmap(buf, &map);
    return img;
}

void MediaWorker::startMicrophone()
{
    if (m_micPipeline)
        return;
    const OrvelSettings s = m_engine->settings();
    m_micId = s.microphone;
    GstElement *pipe = gst_pipeline_new("orvel-microphone");
    GstElement *src = nullptr;
    if (m_micId == QLatin1String(KaLiveVirtualDevice::SilentMicrophone)) {
        src = make("audiotestsrc");
        g_object_set(src, "is-live", TRUE, "samplesperbuffer", kTestSourceSamples, nullptr);
        gst_util_set_object_arg(G_OBJECT(src), "wave", "silence");
    } else if (m_micId.startsWith(QLatin1String("pulse:")) || m_micId.startsWith(QLatin1String("alsa:"))) {
        // The prefixes differ in length, six characters and five: "alsa:hw:0" leaves "hw:0".
        const bool pulse = m_micId.startsWith(QLatin1String("pulse:"));
        src = make(pulse ? "pulsesrc" : "alsasrc");
        if (src)
            g_object_set(src, "device", m_micId.mid(pulse ? 6 : 5).toUtf8().constData(), nullptr);
    }
    // Reached with an id of no known kind, and also when the wanted source element could not be
    // made: a 440 Hz tone stands in.
    if (!src) {
        src = make("audiotestsrc");
        g_object_set(src, "is-live", TRUE, "samplesperbuffer", kTestSourceSamples, "freq", 440.0, "volume", 0.5, nullptr);
    }
    GstElement *conv = make("audioconvert");
    GstElement *res = make("audioresample");
    GstElement *caps = make("capsfilter");
    GstElement *sink = make("appsink");
    setCaps(caps, monoPcmCaps());
    // The test sources are live and real devices deliver at their own rate, so waiting for the
    // clock here would just add delay.
    g_object_set(sink, "sync", FALSE, nullptr);
    gst_bin_add_many(GST_BIN(pipe), src, conv, res, caps, sink, nullptr);
    gst_element_link_many(src, conv, res, caps, sink, nullptr);
    deliverSamples<&MediaWorker::onMicSamples>(sink);
    if (gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        qCWarning(lcOrvel) << "microphone cannot be opened";
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        return;
    }
    // Stored only after a successful start, so that a failed one is tried again at the next
    // updateSources.
    m_micPipeline = pipe;
}

void MediaWorker::stopMicrophone()
{
    if (!m_micPipeline)
        return;
    gst_element_set_state(m_micPipeline, GST_STATE_NULL);
    gst_object_unref(m_micPipeline);
    m_micPipeline = nullptr;
    m_micId.clear();
    // onMicSamples only ever raises this level, so it is cleared here, after the pipeline has
    // stopped and no late buffer can raise it again.
    ownLevel = 0;
}

// The output element of the current speaker.
GstElement *MediaWorker::makeSpeakerSink(bool paced)
{
    const QString id = m_engine->settings().speaker;
    GstElement *sink = nullptr;
    if (id.startsWith(QLatin1String("pulse:")) || id.startsWith(QLatin1String("alsa:"))) {
        const bool pulse = id.startsWith(QLatin1String("pulse:"));
        sink = make(pulse ? "pulsesink" : "alsasink");
        if (sink)
            g_object_set(sink, "device", id.mid(pulse ? 6 : 5).toUtf8().constData(), nullptr);
    }
    // With no usable speaker the sound is discarded. Paced, the sink still follows the clock, so a
    // file takes its real length and its end is not reported too early.
    if (!sink) {
        sink = make("fakesink");
        g_object_set(sink, "sync", gboolean(paced), nullptr);
    }
    return sink;
}

} // namespace orvel
