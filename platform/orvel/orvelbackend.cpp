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

MediaWorker::MediaWorker(OrvelEngine *engine) : m_engine(engine)
{
    takeHotSettings(engine->settings());
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_socket->setMaxAllowedIncomingMessageSize(4 * kMaxMessage);
    connect(m_socket, &QWebSocket::connected, this, [this] { sendJoin(); });
    connect(m_socket, &QWebSocket::disconnected, this, [this] { onBrokerLost(); });
    // A connection that never came up may end without "disconnected".
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (m_socket->state() == QAbstractSocket::UnconnectedState)
                onBrokerLost();
        });
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, &MediaWorker::onBrokerText);
    m_retry = new QTimer(this);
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
    m_wantJoin = false;
    m_mediaWanted = false;
    m_retry->stop();
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        sendBroker({{"op", "leave"}});
        m_socket->flush();
    }
    m_closing = true;
    m_socket->close();
    m_closing = false;
    teardownCall();
    joined = false;
    updateSources();
}

void MediaWorker::applySettings()
{
    const OrvelSettings s = m_engine->settings();
    takeHotSettings(s);
    if (s.muteAudio != m_sentMuteAudio && joined) {
        m_sentMuteAudio = s.muteAudio;
        sendBroker({{"op", "mute"}, {"kind", 1}, {"muted", s.muteAudio}});
    }
    if (s.muteVideo != m_sentMuteVideo && joined) {
        m_sentMuteVideo = s.muteVideo;
        sendBroker({{"op", "mute"}, {"kind", 3}, {"muted", s.muteVideo}});
    }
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

void MediaWorker::addRemote(const QString &feed)
{
    bool ok = false;
    const int uid = feed.toInt(&ok);
    if (!ok || feed == m_params.uid || m_subs.contains(feed))
        return;
    if (!m_known.contains(feed)) {
        m_known.insert(feed);
        emitLater([feed](KaLiveObject *obj) { emit obj->onLiveJoinSuccess(feed); });
    }
    auto *sub = new Subscriber;
    sub->feed = feed;
    sub->uid = uid;
    sub->generation = ++m_generation;
    sub->videoMuted = m_engine->settings().remoteVideoMuted.value(uid, false);
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        m_subs.insert(feed, sub);
    }
    sendBroker({{"op", "subscribe"}, {"feed", feed}});
}

void MediaWorker::removeRemote(const QString &feed, bool announce)
{
    m_peerRttMs.remove(feed);
    Subscriber *sub = nullptr;
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        sub = m_subs.take(feed);
    }
    if (sub) {
        destroySubscriber(sub);
        if (joined)
            sendBroker({{"op", "unsubscribe"}, {"feed", feed}});
    }
    if (announce && m_known.remove(feed)) {
        bool ok = false;
        const int uid = feed.toInt(&ok);
        if (ok)
            m_engine->deliverFrame(uid, QImage());
        emitLater([feed](KaLiveObject *obj) { emit obj->onLiveUserLeave(feed); });
    }
}

void MediaWorker::onRemoteFrame(Subscriber *sub, const QImage &frame)
{
    if (sub->videoMuted)
        return;
    ++sub->frames;
    const qint64 stamp = KaLiveTestPattern::readStamp(frame);
    if (stamp >= 0) {
        const qint64 now = QDateTime::currentMSecsSinceEpoch() % 86400000;
        const qint64 d = now - stamp;
        if (d >= 0 && d < 60000)
            sub->stampDelay = d;
    }
    m_engine->deliverFrame(sub->uid, frame);
}

void MediaWorker::onSubscribeOffer(const QString &feed, const QString &sdp)
{
    Subscriber *sub = m_subs.value(feed);
    if (!sub || sub->pipeline)
        return;
    if (!loopbackOnly(sdp)) {
        qCWarning(lcOrvel) << "offer refused: a candidate is not on 127.0.0.1";
        return;
    }
    GstWebRTCSessionDescription *offer = parseSdp(sdp, GST_WEBRTC_SDP_TYPE_OFFER);
    if (!offer)
        return;
    GstElement *pipe = gst_pipeline_new("orvel-subscriber");
    GstElement *rtc = make("webrtcbin");
    g_object_set(rtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", 100u, nullptr);
    gst_bin_add(GST_BIN(pipe), rtc);
    restrictIce(rtc);
    sub->pipeline = pipe;
    sub->webrtc = rtc;
    watchErrors(pipe);
    connectGathering(rtc, feed, sub->generation);
    auto *ref = new PeerRef{this, feed, sub->generation};
    g_signal_connect_data(rtc, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                              if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
                                  return;
                              auto *r = static_cast<PeerRef *>(data);
                              r->worker->onRemotePad(r->feed, r->generation, pad);
                          }),
                          ref, [](gpointer data, GClosure *) { delete static_cast<PeerRef *>(data); }, GConnectFlags(0));
    gst_element_set_state(pipe, GST_STATE_PLAYING);
    auto *ref2 = new PeerRef{this, feed, sub->generation};
    GstPromise *promise = gst_promise_new_with_change_func(
        [](GstPromise *p, gpointer data) {
            gst_promise_unref(p);
            auto *r = static_cast<PeerRef *>(data);
            MediaWorker *w = r->worker;
            const QString f = r->feed;
            const quint64 g = r->generation;
            QMetaObject::invokeMethod(w, [w, f, g] { w->createDescription(f, g); }, Qt::QueuedConnection);
        },
        ref2, [](gpointer data) { delete static_cast<PeerRef *>(data); });
    g_signal_emit_by_name(rtc, "set-remote-description", offer, promise);
    gst_webrtc_session_description_free(offer);
}

// A decoded stream of a subscriber: called on a GStreamer thread.
void MediaWorker::onRemotePad(const QString &feed, quint64 gen, GstPad *pad)
{
    std::lock_guard<std::mutex> lock(m_subLock);
    Subscriber *sub = m_subs.value(feed);
    if (!sub || sub->generation != gen)
        return;
    GstCaps *rtpCaps = gst_pad_get_current_caps(pad);
    if (!rtpCaps)
        rtpCaps = gst_pad_query_caps(pad, nullptr);
    const GstStructure *rtp = rtpCaps && !gst_caps_is_empty(rtpCaps) ? gst_caps_get_structure(rtpCaps, 0) : nullptr;
    const QString media = rtp ? QString::fromUtf8(gst_structure_get_string(rtp, "media")) : QString();
    const QString encoding = rtp ? QString::fromUtf8(gst_structure_get_string(rtp, "encoding-name")).toUpper() : QString();
    if (rtpCaps)
        gst_caps_unref(rtpCaps);
    if (media == QLatin1String("video")) {
        // Video is depayloaded here, its size checked, and only then decoded.
        if (encoding != QLatin1String("VP8")) {
            qCWarning(lcOrvel) << "video of" << feed.left(16) << "refused: not VP8";
            return;
        }
        GstElement *depay = make("rtpvp8depay");
        GstElement *vdec = make("vp8dec");
        if (!depay || !vdec)
            return;
        gst_bin_add_many(GST_BIN(sub->pipeline), depay, vdec, nullptr);
        gst_element_link(depay, vdec);
        GstPad *depayOut = gst_element_get_static_pad(depay, "src");
        OrvelVideoGate::install(depayOut, feed);
        gst_object_unref(depayOut);
        GstPad *decoded = gst_element_get_static_pad(vdec, "src");
        attachDecoded(sub, feed, gen, decoded, true);
        gst_object_unref(decoded);
        for (GstElement *e : {depay, vdec})
            gst_element_sync_state_with_parent(e);
        GstPad *in = gst_element_get_static_pad(depay, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
        return;
    }
    GstElement *dec = make("decodebin");
    gst_bin_add(GST_BIN(sub->pipeline), dec);
    gst_element_sync_state_with_parent(dec);
    GstPad *sink = gst_element_get_static_pad(dec, "sink");
    gst_pad_link(pad, sink);
    gst_object_unref(sink);
    auto *ref = new PeerRef{this, feed, gen};
    g_signal_connect_data(dec, "pad-added", G_CALLBACK(+[](GstElement *, GstPad *pad, gpointer data) {
                              auto *r = static_cast<PeerRef *>(data);
                              r->worker->onDecodedPad(r->feed, r->generation, pad);
                          }),
                          ref, [](gpointer data, GClosure *) { delete static_cast<PeerRef *>(data); }, GConnectFlags(0));
}

void MediaWorker::onDecodedPad(const QString &feed, quint64 gen, GstPad *pad)
{
    std::lock_guard<std::mutex> lock(m_subLock);
    Subscriber *sub = m_subs.value(feed);
    if (!sub || sub->generation != gen)
        return;
    GstCaps *caps = gst_pad_get_current_caps(pad);
    if (!caps)
        caps = gst_pad_query_caps(pad, nullptr);
    const QString kind = QString::fromUtf8(gst_structure_get_name(gst_caps_get_structure(caps, 0)));
    gst_caps_unref(caps);
    // Video comes through the size check only, never through decodebin.
    if (kind.startsWith(QLatin1String("audio/")))
        attachDecoded(sub, feed, gen, pad, false);
}

// Links a decoded stream of a subscriber to its view or its speaker (subscriber lock held).
void MediaWorker::attachDecoded(Subscriber *sub, const QString &feed, quint64 gen, GstPad *pad, bool video)
{
    GstElement *bin = sub->pipeline;
    if (video) {
        GstElement *conv = make("videoconvert");
        GstElement *cf = make("capsfilter");
        GstElement *sink = make("appsink");
        GstCaps *c = gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx", nullptr);
        g_object_set(cf, "caps", c, nullptr);
        gst_caps_unref(c);
        g_object_set(sink, "sync", FALSE, "max-buffers", 2, "drop", TRUE, nullptr);
        GstAppSinkCallbacks cb{};
        cb.new_sample = [](GstAppSink *s, gpointer data) -> GstFlowReturn {
            GstSample *sample = gst_app_sink_pull_sample(s);
            if (!sample)
                return GST_FLOW_OK;
            auto *r = static_cast<PeerRef *>(data);
            QImage img = imageFromSample(sample);
            gst_sample_unref(sample);
            if (img.isNull())
                return GST_FLOW_OK;
            std::lock_guard<std::mutex> lock(r->worker->m_subLock);
            Subscriber *sub = r->worker->m_subs.value(r->feed);
            if (sub && sub->generation == r->generation)
                r->worker->onRemoteFrame(sub, img);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(sink), &cb, new PeerRef{this, feed, gen},
                                   [](gpointer data) { delete static_cast<PeerRef *>(data); });
        gst_bin_add_many(GST_BIN(bin), conv, cf, sink, nullptr);
        gst_element_link_many(conv, cf, sink, nullptr);
        for (GstElement *e : {conv, cf, sink})
            gst_element_sync_state_with_parent(e);
        GstPad *in = gst_element_get_static_pad(conv, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    } else {
        GstElement *conv = make("audioconvert");
        GstElement *res = make("audioresample");
        GstElement *cf = make("capsfilter");
        GstElement *vol = make("volume");
        GstElement *out = makeSpeakerSink();
        setCaps(cf, monoPcmCaps());
        const OrvelSettings s = m_engine->settings();
        g_object_set(vol, "volume", s.playbackVolume / 100.0, "mute", gboolean(s.remoteAudioMuted.value(sub->uid, false)), nullptr);
        gst_bin_add_many(GST_BIN(bin), conv, res, cf, vol, out, nullptr);
        gst_element_link_many(conv, res, cf, vol, out, nullptr);
        for (GstElement *e : {conv, res, cf, vol, out})
            gst_element_sync_state_with_parent(e);
        sub->volume = vol;
        // The level of what arrives, before mute and volume.
        GstPad *vin = gst_element_get_static_pad(vol, "sink");
        gst_pad_add_probe(vin, GST_PAD_PROBE_TYPE_BUFFER, [](GstPad *, GstPadProbeInfo *info, gpointer data) -> GstPadProbeReturn {
            GstBuffer *buf = GST_PAD_PROBE_INFO_BUFFER(info);
            GstMapInfo map;
            if (buf && gst_buffer_map(buf, &map, GST_MAP_READ)) {
                auto *r = static_cast<PeerRef *>(data);
                const double rms = rmsOf(reinterpret_cast<const qint16 *>(map.data), int(map.size / 2));
                gst_buffer_unmap(buf, &map);
                std::lock_guard<std::mutex> lock(r->worker->m_subLock);
                Subscriber *sub = r->worker->m_subs.value(r->feed);
                if (sub && sub->generation == r->generation)
                    sub->rms = qMax(rms, sub->rms.load());
            }
            return GST_PAD_PROBE_OK;
        }, new PeerRef{this, feed, gen}, [](gpointer data) { delete static_cast<PeerRef *>(data); });
        gst_object_unref(vin);
        GstPad *in = gst_element_get_static_pad(conv, "sink");
        gst_pad_link(pad, in);
        gst_object_unref(in);
    }
}

void MediaWorker::destroySubscriber(Subscriber *sub)
{
    if (sub->pipeline) {
        gst_element_set_state(sub->pipeline, GST_STATE_NULL);
        gst_object_unref(sub->pipeline);
    }
    m_engine->deliverFrame(sub->uid, QImage());
    delete sub;
}

void MediaWorker::report()
{
    const OrvelSettings s = m_engine->settings();
    const int own = ownLevel.exchange(0);
    if (needMicrophone())
        emitLater([own](KaLiveObject *o) { emit o->onLiveVolumeChange(QStringLiteral("0"), own); });
    if (!joined)
        return;
    QList<QPair<QString, int>> levels;
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        for (Subscriber *sub : qAsConst(m_subs))
            levels << qMakePair(sub->feed, levelFromRms(sub->rms.exchange(0)));
    }
    for (const auto &l : levels) {
        const QString uid = l.first;
        const int v = l.second;
        emitLater([uid, v](KaLiveObject *o) { emit o->onLiveVolumeChange(uid, v); });
    }
    collectStats();
}

void MediaWorker::collectStats()
{
    QList<QPair<QString, GstElement *>> peers;
    if (m_pubRtc)
        peers << qMakePair(QString(), GST_ELEMENT(gst_object_ref(m_pubRtc)));
    for (Subscriber *sub : qAsConst(m_subs))
        if (sub->webrtc)
            peers << qMakePair(sub->feed, GST_ELEMENT(gst_object_ref(sub->webrtc)));
    m_statsPending = peers.size();
    m_stats = {};
    for (const auto &p : peers) {
        auto *ref = new PeerRef{this, p.first, 0};
        GstPromise *promise = gst_promise_new_with_change_func(
            [](GstPromise *pr, gpointer data) {
                auto *r = static_cast<PeerRef *>(data);
                const GstStructure *reply = gst_promise_get_reply(pr);
                StatsPart part = reply ? parseStats(reply) : StatsPart();
                gst_promise_unref(pr);
                MediaWorker *w = r->worker;
                const QString f = r->feed;
                QMetaObject::invokeMethod(w, [w, f, part] { w->onStats(f, part); }, Qt::QueuedConnection);
            },
            ref, [](gpointer data) { delete static_cast<PeerRef *>(data); });
        g_signal_emit_by_name(p.second, "get-stats", nullptr, promise);
        gst_object_unref(p.second);
    }
}

gboolean MediaWorker::statsField(GQuark, const GValue *value, gpointer data)
{
    auto *part = static_cast<StatsPart *>(data);
    if (!GST_VALUE_HOLDS_STRUCTURE(value))
        return TRUE;
    const GstStructure *s = gst_value_get_structure(value);
    GstWebRTCStatsType type;
    if (!gst_structure_get(s, "type", GST_TYPE_WEBRTC_STATS_TYPE, &type, nullptr))
        return TRUE;
    guint64 u = 0;
    gint64 i = 0;
    guint ui = 0;
    gint ii = 0;
    double d = 0;
    switch (type) {
    case GST_WEBRTC_STATS_OUTBOUND_RTP:
        if (gst_structure_get_uint64(s, "bytes-sent", &u))
            part->bytesSent += qint64(u);
        break;
    case GST_WEBRTC_STATS_INBOUND_RTP:
        if (gst_structure_get_uint64(s, "bytes-received", &u))
            part->bytesReceived += qint64(u);
        if (gst_structure_get_int64(s, "packets-lost", &i))
            part->packetsLost += i;
        else if (gst_structure_get_int(s, "packets-lost", &ii))
            part->packetsLost += ii;
        if (gst_structure_get_uint64(s, "packets-received", &u))
            part->packetsReceived += qint64(u);
        else if (gst_structure_get_uint(s, "packets-received", &ui))
            part->packetsReceived += ui;
        if (gst_structure_get_double(s, "jitter", &d))
            part->jitter = qMax(part->jitter, d);
        break;
    case GST_WEBRTC_STATS_REMOTE_INBOUND_RTP:
        if (gst_structure_get_double(s, "round-trip-time", &d))
            part->rtt = qMax(part->rtt, d);
        break;
    default:
        break;
    }
    return TRUE;
}

MediaWorker::StatsPart MediaWorker::parseStats(const GstStructure *reply)
{
    StatsPart part;
    gst_structure_foreach(reply, statsField, &part);
    return part;
}

void MediaWorker::onStats(const QString &feed, const StatsPart &part)
{
    if (!joined)
        return; // an answer from before the connection was lost
    if (feed.isEmpty()) {
        m_stats.bytesSent += part.bytesSent;
        m_stats.rtt = part.rtt;
        if (part.rtt >= 0) {
            // The own round trip to the SFU, smoothed; the others learn it
            // through the broker for their figures of this link.
            const double ms = part.rtt * 1000.0;
            m_ownRttMs = m_ownRttMs < 0 ? ms : m_ownRttMs + kRttSmoothing * (ms - m_ownRttMs);
            sendBroker({{"op", "rtt"}, {"ms", int(std::lround(m_ownRttMs))}});
        }
    } else {
        m_stats.bytesReceived += part.bytesReceived;
        m_stats.packetsLost += part.packetsLost;
        m_stats.packetsReceived += part.packetsReceived;
        // The delay of a link is its round trip through the SFU: the own
        // leg plus the other participant's, the same figure on both sides.
        const qint64 delayMs = linkDelayMs(feed);
        const int quality = qualityOf(part.packetsLost, part.packetsReceived, part.rtt);
        const int uid = feed.toInt();
        emitLater([uid, delayMs, quality](KaLiveObject *o) {
            emit o->onLivePrivateSignal(QStringLiteral("audio_quality"),
                                        {{QStringLiteral("userId"), uid}, {QStringLiteral("delay"), delayMs},
                                         {QStringLiteral("quality"), quality}});
        });
    }
    if (--m_statsPending > 0)
        return;
    // All peers answered: channel-wide figures.
    const qint64 elapsedMs = qMax<qint64>(1, m_statsClock.restart());
    const qint64 sendRate = m_lastSent && m_stats.bytesSent >= m_lastSent ? (m_stats.bytesSent - m_lastSent) * 8 / elapsedMs : 0;
    const qint64 recvRate = m_lastRecv && m_stats.bytesReceived >= m_lastRecv ? (m_stats.bytesReceived - m_lastRecv) * 8 / elapsedMs : 0;
    m_lastSent = m_stats.bytesSent;
    m_lastRecv = m_stats.bytesReceived;
    const qint64 cpuNow = cpuMicros();
    const qint64 wallUs = qMax<qint64>(1, m_cpuClock.restart() * 1000);
    const int cpu = qBound<int>(0, int((cpuNow - m_cpuStart) * 100 / wallUs / qMax(1L, sysconf(_SC_NPROCESSORS_ONLN))), 100);
    m_cpuStart = cpuNow;
    const int quality = qualityOf(m_stats.packetsLost, m_stats.packetsReceived, m_stats.rtt);
    emitLater([sendRate, recvRate, cpu, quality](KaLiveObject *o) {
        emit o->onLivePrivateSignal(QStringLiteral("rtc_status"),
                                    {{QStringLiteral("sendBitRate"), int(sendRate)}, {QStringLiteral("recvBitRate"), int(recvRate)},
                                     {QStringLiteral("cputotal"), cpu}});
        emit o->onLiveNetworkQuality(quality);
    });
}

qint64 MediaWorker::linkDelayMs(const QString &feed) const
{
    if (m_ownRttMs < 0)
        return 0;
    const double own = m_ownRttMs;
    const double other = m_peerRttMs.contains(feed) ? double(m_peerRttMs.value(feed)) : own;
    return qint64(std::lround(own + other));
}

// 1 excellent .. 5 very bad, 0 unknown.
int MediaWorker::qualityOf(qint64 lost, qint64 received, double rtt)
{
    if (received <= 0 && rtt < 0)
        return 0;
    const double loss = received + lost > 0 ? double(qMax<qint64>(0, lost)) / double(received + lost) : 0;
    if (loss < 0.01 && rtt < 0.1)
        return 1;
    if (loss < 0.03 && rtt < 0.2)
        return 2;
    if (loss < 0.08 && rtt < 0.4)
        return 3;
    if (loss < 0.2)
        return 4;
    return 5;
}

namespace {


class GstBackend final : public OrvelBackend
{
public:
    explicit GstBackend(OrvelEngine *engine) : m_engine(engine)
    {
        m_thread.setObjectName(QStringLiteral("orvel-media"));
        m_worker = new MediaWorker(engine);
        m_worker->moveToThread(&m_thread);
        m_thread.start();
    }

    ~GstBackend() override
    {
        run([](MediaWorker &w) { w.shutdown(); }, true);
        QMetaObject::invokeMethod(m_worker, [w = m_worker] { delete w; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }

    KaLiveDeviceMap enumerate() override { return orvelSystemDevices(); }

    bool join(const KaLiveJoinParams &params, const QString &brokerUrl) override
    {
        const QUrl url(brokerUrl);
        if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss"))
            || url.host().isEmpty()) {
            m_engine->setError(QStringLiteral("unusable media broker address"));
            return false;
        }
        if (params.uid.isEmpty() || params.channel.isEmpty()) {
            m_engine->setError(QStringLiteral("join without uid or channel"));
            return false;
        }
        if (m_engine->settings().displayName.isEmpty()) {
            const QString uid = params.uid;
            m_engine->updateSettings([uid](OrvelSettings &s) { s.displayName = uid; });
        }
        run([params, url](MediaWorker &w) { w.join(params, url); });
        return true;
    }

    void startMedia() override { run([](MediaWorker &w) { w.startMedia(); }); }
    void leave() override { run([](MediaWorker &w) { w.leave(); }, true); }
    bool inChannel() const override { return m_worker->joined; }
    void applySettings() override { run([](MediaWorker &w) { w.applySettings(); }); }
    void cameraTest(bool on) override { run([on](MediaWorker &w) { w.cameraTest(on); }); }
    void microphoneTest(bool on) override { run([on](MediaWorker &w) { w.microphoneTest(on); }); }
    void speakerTest(const QString &file, bool on) override { run([file, on](MediaWorker &w) { w.speakerTest(file, on); }); }

    bool mixStart(const QString &path, bool loopback, bool replace, int cycles) override
    {
        bool ok = false;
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

std::unique_ptr<OrvelBackend> orvelCreateBackend(OrvelEngine *engine)
{
    GError *err = nullptr;
    if (!gst_init_check(nullptr, nullptr, &err)) {
        qCWarning(lcOrvel) << "media path not available:" << gstErrorText(err);
        g_clear_error(&err);
        return nullptr;
    }
    for (const char *factory : {"webrtcbin", "vp8enc", "vp8dec", "opusenc", "opusdec", "nicesrc"}) {
        GstElementFactory *f = gst_element_factory_find(factory);
        if (!f) {
            qCWarning(lcOrvel) << "media path not available: GStreamer element missing:" << factory;
            return nullptr;
        }
        gst_object_unref(f);
    }
    return std::make_unique<GstBackend>(engine);
}
