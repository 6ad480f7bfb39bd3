// Sound files of the media worker: the mix into the microphone and on the
// speaker, and the speaker test.

#include "orvelworker.h"

#include <QFile>
#include <QFileInfo>

namespace orvel {

// Plays sound files on the speaker and into the microphone, with one pipeline for the speaker test
// and one for the mix, both built by playFile. Starting either one stops its predecessor first.
// For a mix without loopback, a tee sends the decoded samples to the speaker and also through
// onMixSamples into m_mixSamples, which onMicSamples empties on the capture thread; m_mixLock
// guards that queue. Ends and errors travel from the pipeline's bus to onFileEnded on the worker's
// thread, where a serial number tells which pipeline they belong to.
void MediaWorker::speakerTest(const QString &file, bool on)
{
    stopSpeakerTest();
    if (on && !file.isEmpty())
        m_speakerTest = playFile(file, nullptr, &m_speakerSerial);
}

bool MediaWorker::mixStart(const QString &path, bool loopback, bool replace, int cycles)
{
    // A replaced mix goes without a "stopped" event. If the new file then fails to start, the
    // false result is the only sign of it.
    stopMix(false);
    m_mixLoopback = loopback;
    m_mixReplace = replace;
    m_mixCycles = cycles;
    m_mixPath = path;
    GstElement *tap = nullptr;
    // With loopback no tap is built, so the file is heard on the speaker and nothing of it reaches
    // the microphone.
    m_mix = playFile(path, loopback ? nullptr : &tap, &m_mixSerial);
    if (!m_mix)
        return false;
    m_mixTap = tap;
    mixEvent("playing");
    return true;
}

void MediaWorker::mixPause(bool pause)
{
    if (!m_mix)
        return;
    gst_element_set_state(m_mix, pause ? GST_STATE_PAUSED : GST_STATE_PLAYING);
    mixEvent(pause ? "paused" : "playing");
}

int MediaWorker::mixQuery(bool duration)
{
    if (!m_mix)
        return 0;
    gint64 v = 0;
    const bool ok = duration ? gst_element_query_duration(m_mix, GST_FORMAT_TIME, &v)
                             : gst_element_query_position(m_mix, GST_FORMAT_TIME, &v);
    // GStreamer counts in nanoseconds: 2,500,000,000 becomes 2500 ms. A failed query or an unknown
    // length gives 0.
    return ok && v > 0 ? int(v / GST_MSECOND) : 0;
}

void MediaWorker::onMixSamples(const qint16 *in, int n)
{
    std::lock_guard<std::mutex> lock(m_mixLock);
    for (int i = 0; i < n; ++i)
        m_mixSamples.push_back(in[i]);
    // Keep at most one second: the microphone consumes at the same rate.
    while (m_mixSamples.size() > size_t(kRate))
        m_mixSamples.pop_front();
}

void MediaWorker::mixEvent(const char *type)
{
    const QString t = QString::fromLatin1(type);
    emitLater([t](KaLiveObject *o) { emit o->onLivePrivateSignal(QStringLiteral("audio_mix_event"), {{QStringLiteral("type"), t}}); });
}

// Plays a file on the speaker; with tap, also into the microphone mix.
GstElement *MediaWorker::playFile(const QString &path, GstElement **tap, quint64 *serialOut)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return nullptr;
    GstElement *pipe = gst_pipeline_new("orvel-file");
    GstElement *src = make("filesrc");
    GstElement *dec = make("decodebin");
    GstElement *conv = make("audioconvert");
    GstElement *res = make("audioresample");
    GstElement *caps = make("capsfilter");
    GstElement *tee = make("tee");
    GstElement *q1 = make("queue");
    GstElement *vol = make("volume");
    GstElement *out = makeSpeakerSink(true);
    if (!src || !dec || !conv || !res || !caps || !tee || !q1 || !vol || !out) {
        gst_object_unref(pipe);
        return nullptr;
    }
    g_object_set(src, "location", QFile::encodeName(info.absoluteFilePath()).constData(), nullptr);
    setCaps(caps, monoPcmCaps());
    // A percentage becomes a factor: 80 gives 0.8. The volume element sits behind the tee, so it
    // changes the speaker branch alone; the tapped samples get their gain in onMicSamples.
    g_object_set(vol, "volume", m_engine->settings().playbackVolume / 100.0, nullptr);
    gst_bin_add_many(GST_BIN(pipe), src, dec, conv, res, caps, tee, q1, vol, out, nullptr);
    gst_element_link(src, dec);
    gst_element_link_many(conv, res, caps, tee, nullptr);
    gst_element_link_many(tee, q1, vol, out, nullptr);
    // decodebin has no output pad until it has looked into the file, so the link to the converter
    // is made here. A video pad fails to link and leaves the converter free for a later audio pad;
    // of two audio tracks the first one linked is played.
    g_signal_connect(dec, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer conv) {
                         GstPad *sink = gst_element_get_static_pad(GST_ELEMENT(conv), "sink");
                         if (!gst_pad_is_linked(sink))
                             gst_pad_link(pad, sink);
                         gst_object_unref(sink);
                     }),
                     conv);
    if (tap) {
        // Each branch of the tee needs a queue, and so a thread, of its own: otherwise one sink
        // waiting for the other to get its first buffer would block the start.
        GstElement *q2 = make("queue");
        GstElement *sink = make("appsink");
        g_object_set(sink, "sync", TRUE, nullptr);
        gst_bin_add_many(GST_BIN(pipe), q2, sink, nullptr);
        gst_element_link_many(tee, q2, sink, nullptr);
        deliverSamples<&MediaWorker::onMixSamples>(sink);
        *tap = sink;
    }
    // Each file pipeline has a serial number: an end posted for a pipeline
    // that has been stopped since must not touch a later one.
    const quint64 serial = ++m_fileSerial;
    auto *ref = new PeerRef{this, QString(), serial};
    GstBus *bus = gst_element_get_bus(pipe);
    // This handler runs on the thread that posted the message, often a streaming thread, which
    // cannot stop its own pipeline. It therefore just queues the news for the worker.
    gst_bus_set_sync_handler(bus, [](GstBus *, GstMessage *msg, gpointer data) -> GstBusSyncReply {
        if (GST_MESSAGE_TYPE(msg) == GST_MESSAGE_EOS || GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR) {
            auto *r = static_cast<PeerRef *>(data);
            MediaWorker *w = r->worker;
            const quint64 serial = r->generation;
            const bool error = GST_MESSAGE_TYPE(msg) == GST_MESSAGE_ERROR;
            QMetaObject::invokeMethod(w, [w, serial, error] { w->onFileEnded(serial, error); }, Qt::QueuedConnection);
        }
        return GST_BUS_DROP;
    }, ref, [](gpointer data) { delete static_cast<PeerRef *>(data); });
    gst_object_unref(bus);
    if (serialOut)
        *serialOut = serial;
    if (gst_element_set_state(pipe, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        gst_element_set_state(pipe, GST_STATE_NULL);
        gst_object_unref(pipe);
        if (tap)
            *tap = nullptr;
        return nullptr;
    }
    return pipe;
}

// An end or error of a file pipeline.
void MediaWorker::onFileEnded(quint64 serial, bool error)
{
    if (m_speakerTest && serial == m_speakerSerial) {
        stopSpeakerTest();
        return;
    }
    if (m_mix && serial == m_mixSerial) {
        // The count includes the first playing: with 3, two ends leave 2 and 1 and rewind, the
        // third leaves 0 and stops. Below 1 the count is not touched and the file repeats until it
        // is stopped.
        if (!error && (m_mixCycles < 1 || --m_mixCycles > 0)) {
            // The flush clears the end-of-stream state of the sinks, so the same pipeline plays on
            // from the start.
            gst_element_seek_simple(m_mix, GST_FORMAT_TIME, GstSeekFlags(GST_SEEK_FLAG_FLUSH | GST_SEEK_FLAG_KEY_UNIT), 0);
            return;
        }
        stopMix(false);
        mixEvent(error ? "error" : "ended");
    }
}

void MediaWorker::stopSpeakerTest()
{
    if (!m_speakerTest)
        return;
    gst_element_set_state(m_speakerTest, GST_STATE_NULL);
    gst_object_unref(m_speakerTest);
    m_speakerTest = nullptr;
}

void MediaWorker::stopMix(bool announce)
{
    if (!m_mix)
        return;
    // The pipeline stops before the queue is cleared, so that no late buffer can leave old samples
    // for the next mix. The lock is not held here, since a streaming thread waiting for it in
    // onMixSamples could not finish.
    gst_element_set_state(m_mix, GST_STATE_NULL);
    gst_object_unref(m_mix);
    m_mix = nullptr;
    m_mixTap = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_mixLock);
        m_mixSamples.clear();
    }
    if (announce)
        mixEvent("stopped");
}

} // namespace orvel
