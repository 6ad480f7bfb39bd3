// Reports of the media worker: sound levels, traffic, CPU, round trip, delay
// and network quality of every link.

#include "orvelworker.h"

#include <QTimer>

#include <unistd.h>
#include <cmath>

namespace orvel {

// Turns sound levels and connection statistics into signals on the live object. Each report()
// takes and resets the levels, then collectStats() asks the webrtcbin of the publisher and of the
// connected subscribers for their figures. The promise callback parses a reply into a StatsPart
// and queues it to onStats(), which adds it to m_stats on the worker's thread; the last awaited
// reply sends the channel-wide figures. Traffic and CPU load are differences from the previous
// round, so m_lastSent, m_lastRecv, m_cpuStart and the two clocks must move on together.
void MediaWorker::report()
{
    const int own = ownLevel.exchange(0);
    if (needMicrophone())
        emitLater([own](KaLiveObject *o) { emit o->onLiveVolumeChange(QStringLiteral("0"), own); });
    if (!joined)
        return;
    QList<QPair<QString, int>> levels;
    {
        // The levels are copied under the lock and emitted after it is released, so that receivers
        // do not hold up the GStreamer threads waiting for m_subLock. Exchanging rms with 0 starts
        // a new peak for the next report.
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
    // Each entry holds a reference to its webrtcbin until its request is sent. A subscriber whose
    // offer has not arrived has no webrtcbin yet and is left out.
    QList<QPair<QString, GstElement *>> peers;
    if (m_pubRtc)
        peers << qMakePair(QString(), GST_ELEMENT(gst_object_ref(m_pubRtc)));
    for (Subscriber *sub : qAsConst(m_subs))
        if (sub->webrtc)
            peers << qMakePair(sub->feed, GST_ELEMENT(gst_object_ref(sub->webrtc)));
    // The count is set before the first request. Answers come back through this thread's event
    // queue, so none can lower it while the loop below is still asking.
    m_statsPending = peers.size();
    m_stats = {};
    for (const auto &p : peers) {
        auto *ref = new PeerRef{this, p.first, 0};
        GstPromise *promise = gst_promise_new_with_change_func(
            [](GstPromise *pr, gpointer data) {
                auto *r = static_cast<PeerRef *>(data);
                const GstStructure *reply = gst_promise_get_reply(pr);
                // A missing reply still yields a StatsPart, with zero counts and rtt -1, so the
                // peer counts as answered. The reply belongs to the promise and has to be parsed
                // before the unref.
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

// Returning TRUE keeps the iteration going, so an entry that is no structure or has no type is
// skipped without losing the rest. Counts add up over the streams of a peer, while jitter and
// round trip keep the largest value.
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
        // A getter fails when the field holds another integer type, so the packet counts are tried
        // in 64 bits and then in 32.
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
            // The first figure is taken whole, as -1 means there is none yet; later ones move the
            // average by the kRttSmoothing share of the difference.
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
    // Bytes times 8 over milliseconds gives kbit/s: 125000 more bytes in 1000 ms are 1000. The
    // rate is 0 in the first round, and also when the total shrinks because a peer and its
    // counters are gone.
    const qint64 sendRate = m_lastSent && m_stats.bytesSent >= m_lastSent ? (m_stats.bytesSent - m_lastSent) * 8 / elapsedMs : 0;
    const qint64 recvRate = m_lastRecv && m_stats.bytesReceived >= m_lastRecv ? (m_stats.bytesReceived - m_lastRecv) * 8 / elapsedMs : 0;
    m_lastSent = m_stats.bytesSent;
    m_lastRecv = m_stats.bytesReceived;
    const qint64 cpuNow = cpuMicros();
    const qint64 wallUs = qMax<qint64>(1, m_cpuClock.restart() * 1000);
    // The share of all cores together: 1000000 us of CPU time in 2000000 us on 4 cores is 50 / 4,
    // cut to 12 percent. The inner qMax keeps the divisor positive if sysconf fails.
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

// Without an own figure the delay is 0. While the other side's is unknown the own leg counts
// twice: 40.4 ms gives 81, and with a reported 30 it gives 70.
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
    // The lost count can be negative when duplicates arrive, and then counts as no loss. With 5
    // lost and 95 received the loss is 0.05, which rates 3 if the round trip is below 0.4 s; an
    // unknown round trip of -1 passes each of these limits.
    const double loss = received + lost > 0 ? double(qMax<qint64>(0, lost)) / double(received + lost) : 0;
    if (loss < 0.01 && rtt < 0.1)
        return 1;
    if (loss < 0.03 && rtt < 0.2)
        return 2;
    if (loss < 0.08 && rtt < 0.4)
        return 3;
    // A slow round trip alone goes no lower than 4; only a loss of 20 percent or more gives 5.
    if (loss < 0.2)
        return 4;
    return 5;
}

} // namespace orvel
