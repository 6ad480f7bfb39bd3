// The real media path behind the engine: the backend that runs the media
// worker (orvelworker.h) in a thread of its own, and the worker's calls from
// the engine.

#include "orvelworker.h"
#include "orvelmedia.h"
#include "orvelvideogate.h"
#include "kalivetestpattern.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <gst/app/gstappsrc.h>

#include <unistd.h>

#include <cmath>
#include <tuple>

namespace orvel {

// Connects the broker socket and the timers to the worker's methods. They are all children of the
// worker, so moving it to the media thread takes them along and their slots run there.
MediaWorker::MediaWorker(OrvelEngine *engine) : m_engine(engine)
{
    takeHotSettings(engine->settings());
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(kMaxBrokerFrame);
    connect(m_socket, &QWebSocket::connected, this, [this] { sendJoin(); });
    connect(m_socket, &QWebSocket::disconnected, this, [this] { onBrokerLost(); });
    // A connection that never came up may end without "disconnected".
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        // Looked at in the next turn of the event loop, when the socket has settled; an error that
        // leaves the connection up is ignored. If "disconnected" comes as well, onBrokerLost()
        // skips the second call while m_retry is running.
        QTimer::singleShot(0, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                onBrokerLost();
        });
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, &MediaWorker::onBrokerText);
    m_retry = new QTimer(this);
    // Each failed attempt arms the timer anew, so there is no retry without a loss or a refusal
    // before it.
    m_retry->setSingleShot(true);
    connect(m_retry, &QTimer::timeout, this, &MediaWorker::tryJoin);
    m_camTimer = new QTimer(this);
    m_camTimer->setTimerType(Qt::PreciseTimer);
    connect(m_camTimer, &QTimer::timeout, this, &MediaWorker::drawCameraFrame);
    m_report = new QTimer(this);
    connect(m_report, &QTimer::timeout, this, &MediaWorker::report);
    m_cpuClock.start();
    m_statsClock.start();
    m_cpuStart = cpuMicros();
}

// Has to run in the media thread. m_wantJoin falls first, so that neither the aborted socket nor a
// retry still pending leads to another join.
void MediaWorker::shutdown()
{
    m_wantJoin = false;
    teardownCall();
    if (m_socket->state() != QAbstractSocket::UnconnectedState) {
        m_socket->abort();
    }
    stopCamera();
    stopMicrophone();
    stopSpeakerTest();
    stopMix(false);
    m_report->stop();
}

// Forgets everything about an earlier join, so that this one counts as a first join: the limit of
// kJoinAttempts applies again, and success is told as onLiveJoinSuccess, not as a resumed
// connection.
void MediaWorker::join(const KaLiveJoinParams &p, const QUrl &broker)
{
    m_params = p;
    m_broker = broker;
    m_wantJoin = true;
    m_lost = false;
    m_everJoined = false;
    m_unreachable = 0;
    m_known.clear();
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        sendJoin();
    else
        tryJoin();
}

void MediaWorker::startMedia()
{
    m_mediaWanted = true;
    updateSources();
}

void MediaWorker::leave()
{
    if (joined)
        m_engine->logLine(QStringLiteral("left the channel"));
    // Cleared before the socket closes, so that nothing on the way out starts a rejoin.
    m_wantJoin = false;
    m_mediaWanted = false;
    m_retry->stop();
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        // Flushed before the close, so that the broker is told of the leave and does not just see
        // the connection end.
        sendBroker({{"op", "leave"}});
        m_socket->flush();
    }
    // A "disconnected" raised inside close() is our own doing, and onBrokerLost() ignores it while
    // this is set.
    m_closing = true;
    m_socket->close();
    m_closing = false;
    teardownCall();
    joined = false;
    updateSources();
}

// Compares a copy of the engine's settings with what is in use and acts on the differences. A
// camera or microphone whose settings changed is stopped before updateSources() looks at the
// sources again.
void MediaWorker::applySettings()
{
    const OrvelSettings s = m_engine->settings();
    takeHotSettings(s);
    // Sent only when it differs from the last value sent. A change made while not joined is not
    // lost: onJoined() resets the sent values to false and calls this method again if either mute
    // is on.
    if (s.muteAudio != m_sentMuteAudio && joined) {
        m_sentMuteAudio = s.muteAudio;
        sendBroker({{"op", "mute"}, {"kind", 1}, {"muted", s.muteAudio}});
    }
    if (s.muteVideo != m_sentMuteVideo && joined) {
        m_sentMuteVideo = s.muteVideo;
        sendBroker({{"op", "mute"}, {"kind", 3}, {"muted", s.muteVideo}});
    }
    // A uid without an entry counts as not muted. playbackVolume is a percentage: 50 sets 0.5 on
    // the element, 100 sets 1.0.
    for (Subscriber *sub : qAsConst(m_subs)) {
        sub->videoMuted = s.remoteVideoMuted.value(sub->uid, false);
        if (sub->volume)
            g_object_set(sub->volume, "volume", s.playbackVolume / 100.0, "mute",
                         gboolean(s.remoteAudioMuted.value(sub->uid, false)), nullptr);
    }
    if (s.camera != m_cameraId || s.width != m_width || s.height != m_height || s.fps != m_fps) {
        stopCamera();
    }
    if (s.microphone != m_micId)
        stopMicrophone();
    m_report->setInterval(s.reportIntervalMs);
    updateSources();
}

void MediaWorker::cameraTest(bool on)
{
    m_cameraTest = on;
    updateSources();
}

void MediaWorker::microphoneTest(bool on)
{
    micTest = on;
    updateSources();
}

void MediaWorker::sendMessage(const QString &json)
{
    // The limit counts UTF-16 units, not bytes. A message that is too long or comes before the
    // join is dropped, and the caller is not told.
    if (json.size() > kMaxMessage || !joined)
        return;
    sendBroker({{"op", "message"}, {"text", json}});
}

// The settings the media threads read for every buffer, kept here so
// that no buffer copies the whole settings under the engine's lock.
void MediaWorker::takeHotSettings(const OrvelSettings &s)
{
    m_hotMuteAudio = s.muteAudio;
    m_hotMuteVideo = s.muteVideo;
    m_hotRecordVolume = s.recordVolume;
    m_hotMixVolume = s.mixVolume;
}

namespace {


// Hands the engine's calls to a MediaWorker living in m_thread. Calls that return a result of the
// worker, and leave(), wait until it has run them; the others are queued and return at once. All
// go through the same event queue, so calls made by one thread run in the order it made them.
class GstBackend final : public OrvelBackend
{
public:
    explicit GstBackend(OrvelEngine *engine) : m_engine(engine)
    {
        m_thread.setObjectName(QStringLiteral("orvel-media"));
        m_worker = new MediaWorker(engine);
        // Possible only because the worker has no parent, which is also why the destructor has to
        // delete it.
        m_worker->moveToThread(&m_thread);
        m_thread.start();
    }

    ~GstBackend() override
    {
        // The worker's socket and timers belong to the media thread, so it is shut down and
        // deleted there. Both calls block, and the event loop is ended only after them, as it has
        // to run them. The delete does not go through run(), so the backend must not be destroyed
        // in the media thread itself.
        run([](MediaWorker &w) { w.shutdown(); }, true);
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    KaLiveDeviceMap enumerate() override { return orvelSystemDevices(); }

    bool join(const KaLiveJoinParams &params, const QString &brokerUrl) override
    {
        const QUrl url(brokerUrl);
        // Checked in the caller's thread, so that a bad address can be answered with false at
        // once. True only means that the join was queued; the outcome comes later as
        // onLiveJoinSuccess or onLiveJoinFail.
        if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))
            || url.host().isEmpty()) {
            m_engine->setError(QStringLiteral("unusable media broker address"));
            return false;
        }
        if (params.uid.isEmpty() || params.channel.isEmpty()) {
            m_engine->setError(QStringLiteral("join without uid or channel"));
            return false;
        }
        // The uid serves as the name when none was set.
        if (m_engine->settings().displayName.isEmpty()) {
            const QString uid = params.uid;
            m_engine->updateSettings([uid](OrvelSettings &s) { s.displayName = uid; });
        }
        run([params, url](MediaWorker &w) { w.join(params, url); });
        return true;
    }

    void startMedia() override { run([](MediaWorker &w) { w.startMedia(); }); }
    // Waits, so that inChannel() no longer reports the old channel once this returns.
    void leave() override { run([](MediaWorker &w) { w.leave(); }, true); }
    // Read straight from the calling thread, without waiting for the worker; joined is atomic.
    bool inChannel() const override { return m_worker->joined; }
    void applySettings() override { run([](MediaWorker &w) { w.applySettings(); }); }
    void cameraTest(bool on) override { run([on](MediaWorker &w) { w.cameraTest(on); }); }
    void microphoneTest(bool on) override { run([on](MediaWorker &w) { w.microphoneTest(on); }); }
    void speakerTest(const QString &file, bool on) override { run([file, on](MediaWorker &w) { w.speakerTest(file, on); }); }

    bool mixStart(const QString &path, bool loopback, bool replace, int cycles) override
    {
        bool ok = false;
        // The lambda writes to a local of this method, which works only because run() waits here.
        run([&](MediaWorker &w) { ok = w.mixStart(path, loopback, replace, cycles); }, true);
        return ok;
    }

    void mixStop() override { run([](MediaWorker &w) { w.mixStop(); }); }
    void mixPause(bool pause) override { run([pause](MediaWorker &w) { w.mixPause(pause); }); }

    int mixDuration() override
    {
        int v = 0;
        run([&](MediaWorker &w) { v = w.mixQuery(true); }, true);
        return v;
    }

    int mixPosition() override
    {
        int v = 0;
        run([&](MediaWorker &w) { v = w.mixQuery(false); }, true);
        return v;
    }

    void sendMessage(const QString &json, const QString &) override
    {
        run([json](MediaWorker &w) { w.sendMessage(json); });
    }

    bool messageChannelOpen() const override { return m_worker->joined; }
    void watchDevices() override { run([](MediaWorker &w) { w.watchDevices(); }); }

private:
    // Runs f on the worker in the media thread. A caller already in that thread gets a direct
    // call, because a blocking queued call to one's own thread would deadlock. Without wait, f
    // runs after the caller has moved on, so it must capture by value.
    template<typename F>
    void run(F f, bool wait = false)
    {
        MediaWorker *w = m_worker;
        if (QThread::currentThread() == &m_thread) {
            f(*w);
            return;
        }
        QMetaObject::invokeMethod(w, [w, f] { f(*w); }, wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
    }

    OrvelEngine *m_engine;
    QThread m_thread;
    MediaWorker *m_worker;
};
} // namespace
} // namespace orvel

using orvel::GstBackend;
using orvel::gstErrorText;

// Returns null when GStreamer cannot be initialised or lacks an element the media path needs, so
// that this shows before a call and not in the middle of one.
std::unique_ptr<OrvelBackend> orvelCreateBackend(OrvelEngine *engine)
{
    GError *err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
        qCWarning(lcOrvel) << "media path not available:" << gstErrorText(err);
        g_clear_error(&err);
        return nullptr;
    }
    // nicesrc is in the list because webrtcbin relies on libnice for its ICE transport.
    for (const char *factory : {"webrtcbin", "vp8enc", "vp8dec", "opusenc", "opusdec", "nicesrc"}) {
        GstElementFactory *f = gst_element_factory_find(factory);
        if (!f) {
            qCWarning(lcOrvel) << "media path not available: GStreamer element missing:" << factory;
            return nullptr;
        }
        // The lookup returned a reference of our own; only the presence of the element matters.
        gst_object_unref(f);
    }
    return std::make_unique<GstBackend>(engine);
}
