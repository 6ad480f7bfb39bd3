// The broker connection of the media worker: joining, rejoining after a loss,
// and the events of the channel.

#include "orvelworker.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>

namespace orvel {

// Takes the next step towards a join from whatever state the socket is in. While it is still
// connecting nothing is done, since its "connected" signal leads to sendJoin() anyway.
void MediaWorker::tryJoin()
{
    if (!m_wantJoin)
        return;
    if (m_socket->state() == QAbstractSocket::ConnectedState) {
        sendJoin();
        return;
    }
    if (m_socket->state() == QAbstractSocket::UnconnectedState)
        m_socket->open(m_broker);
}

void MediaWorker::sendJoin()
{
    // The wish may have gone while the socket was connecting, for example through leave(). Once
    // joined, a second join is not sent.
    if (!m_wantJoin || joined)
        return;
    sendBroker({{"op", "join"}, {"channel", m_params.channel}, {"uid", m_params.uid}, {"key", m_params.key}});
}

// Without a connection the object is dropped, not kept for later. What the broker must know after
// a rejoin, such as the mutes, is therefore sent again from onJoined().
void MediaWorker::sendBroker(const QJsonObject &o)
{
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
}

void MediaWorker::onBrokerLost()
{
    // A running retry timer means that this loss has been dealt with. Without the test, one
    // failure that raises both "error" and "disconnected" would count as two attempts.
    if (m_closing || m_retry->isActive())
        return;
    qCInfo(lcOrvel).noquote() << "media broker connection closed:" << int(m_socket->closeCode())
                              << m_socket->closeReason().left(200);
    connectionLost();
}

// The SFU or the broker went away: tell once, then join again until it works.
void MediaWorker::connectionLost()
{
    // Reads and clears the flag in one step; the old value tells whether there was a connection to
    // report as lost.
    const bool was = joined.exchange(false);
    teardownCall();
    if (!m_wantJoin)
        return;
    // A first join that cannot reach the broker fails after a few tries.
    if (!m_everJoined && ++m_unreachable >= kJoinAttempts) {
        // Ends the tries for good: only another join() sets the wish again and restarts the count.
        m_wantJoin = false;
        const QString reason = QStringLiteral("media broker unreachable");
        m_engine->setError(reason);
        m_engine->logLine(reason);
        emitLater([reason](KaLiveObject *obj) { emit obj->onLiveJoinFail(reason); });
        return;
    }
    // m_lost stays set until onJoined(), so failed attempts during the same outage raise no
    // further notifications.
    if ((was || m_everJoined) && !m_lost) {
        m_lost = true;
        qCInfo(lcOrvel) << "media connection lost";
        m_engine->logLine(QStringLiteral("media connection lost"));
        // The quality shown is "down" until the connection is back.
        emitLater([](KaLiveObject *o) {
            emit o->onLiveNetworkDisconnected();
            emit o->onLiveNetworkQuality(kQualityDown);
        });
    }
    // If only the SFU was lost, the broker socket is still open, and tryJoin() then sends a new
    // join over it and opens nothing.
    m_retry->start(kRetryMs);
}

// A classroom message names its sender in "_sender"; the broker stamps the
// member that sent it ("from", the uid its channel key was issued for). A
// message that claims anyone else is not passed on, so that no member can
// speak in another's name on this path. Texts that cannot hold the key
// (neither the name nor an escape) are passed on unread.
bool MediaWorker::senderClaimHolds(const QString &text, const QString &from)
{
    if (!text.contains(QLatin1String("_sender")) && !text.contains(QLatin1String("\\u")))
        return true;
    // Text that is not a JSON object gives an empty object here, thus makes no claim and passes.
    const QJsonValue claimed = QJsonDocument::fromJson(text.toUtf8()).object().value(QLatin1String("_sender"));
    if (claimed.isUndefined())
        return true;
    // A claim may be a number or a string: both 42 and "42" match the sender "42". An empty sender
    // is ruled out for numbers because it converts to 0 and would match a claimed 0. A claim of
    // another type, such as null or a list, never holds.
    const bool holds = claimed.isDouble() ? !from.isEmpty() && claimed.toDouble() == from.toDouble()
                                          : claimed.isString() && claimed.toString() == from;
    if (holds)
        return true;
    ++m_forgedDropped;
    // The first drop is logged at once, later ones at most once a second with their number. Of six
    // drops where only the last comes after that second, the first logs 1 and the last logs 5. The
    // member named is the latest one.
    if (!m_forgedTold.isValid() || m_forgedTold.elapsed() >= 1000) {
        qCWarning(lcOrvel) << "messages claiming another sender dropped:" << m_forgedDropped << "from member"
                           << from.left(32);
        m_forgedDropped = 0;
        m_forgedTold.start();
    }
    return false;
}

// Acts on one event of the broker, chosen by its "ev" field; broken JSON and unknown events are
// ignored. The listeners of KaLiveObject are told through emitLater(), not called from here.
void MediaWorker::onBrokerText(const QString &text)
{
    if (text.size() > kMaxBrokerFrame)
        return;
    QJsonParseError err;
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &err).object();
    if (err.error != QJsonParseError::NoError)
        return;
    const QString ev = o.value("ev").toString();
    if (ev == QLatin1String("joined")) {
        onJoined(o);
    } else if (ev == QLatin1String("joinFailed")) {
        // A refusal marked "retry" is tried again without telling anyone and does not count
        // towards kJoinAttempts. Any other refusal is final and clears the wish to join.
        if (o.value("retry").toBool() && m_wantJoin) {
            m_retry->start(kRetryMs);
        } else {
            m_wantJoin = false;
            const QString reason = o.value("reason").toString().left(200);
            m_engine->setError(QStringLiteral("join refused: ") + reason);
            m_engine->logLine(QStringLiteral("join refused: ") + reason);
            emitLater([reason](KaLiveObject *obj) { emit obj->onLiveJoinFail(reason); });
        }
    } else if (ev == QLatin1String("answer")) {
        onPublishAnswer(o.value("sdp").toString());
    } else if (ev == QLatin1String("offer")) {
        onSubscribeOffer(o.value("feed").toString(), o.value("sdp").toString());
    } else if (ev == QLatin1String("publisher")) {
        addRemote(o.value("uid").toString());
    } else if (ev == QLatin1String("left")) {
        removeRemote(o.value("uid").toString(), true);
    } else if (ev == QLatin1String("message")) {
        const QString t = o.value("text").toString();
        if (t.size() > kMaxReceivedMessage || !senderClaimHolds(t, o.value("from").toString()))
            return;
        emitLater([t](KaLiveObject *obj) { emit obj->onLiveChannelMessage(t); });
    } else if (ev == QLatin1String("mute")) {
        const QString uid = o.value("uid").toString();
        const int kind = o.value("kind").toInt();
        const bool muted = o.value("muted").toBool();
        emitLater([uid, kind, muted](KaLiveObject *obj) { emit obj->onLiveDeviceMute(uid, kind, muted); });
    } else if (ev == QLatin1String("kicked")) {
        // The wish falls before the socket is closed, so that being removed does not end in a
        // rejoin; a retry still pending finds it cleared in tryJoin().
        m_wantJoin = false;
        joined = false;
        teardownCall();
        m_closing = true;
        m_socket->close();
        m_closing = false;
        m_engine->logLine(QStringLiteral("removed from the channel by the server"));
        emitLater([](KaLiveObject *obj) { emit obj->onLiveForceOffline(); });
        updateSources();
    } else if (ev == QLatin1String("rtt")) {
        const QString uid = o.value("uid").toString();
        // Kept only for a uid we subscribe to, and held within 0 to 60000 ms: 75000 is stored as
        // 60000.
        if (m_subs.contains(uid))
            m_peerRttMs.insert(uid, qBound(0, o.value("ms").toInt(), 60000));
    } else if (ev == QLatin1String("sfuLost")) {
        qCInfo(lcOrvel) << "media server lost";
        connectionLost();
    } else if (ev == QLatin1String("error")) {
        qCWarning(lcOrvel) << "broker error" << o.value("op").toString() << o.value("reason").toString().left(200);
    }
}

// Runs after a first join and after every rejoin, and builds up again what teardownCall() took
// down: the publisher, the remote participants and the report timer.
void MediaWorker::onJoined(const QJsonObject &o)
{
    joined = true;
    m_engine->logLine(QStringLiteral("joined channel %1 as %2").arg(m_params.channel.left(64), m_params.uid));
    const OrvelSettings s = m_engine->settings();
    // Nothing has been sent in this session yet. With both at false, the applySettings() call
    // below sends just the mutes that are on; it needs joined to be set already.
    m_sentMuteAudio = false;
    m_sentMuteVideo = false;
    // A loss that was reported ends with a resume, a first join with a success. A rejoin without a
    // reported loss raises neither.
    if (m_lost) {
        m_lost = false;
        emitLater([](KaLiveObject *obj) { emit obj->onLiveNetworkResume(); });
    } else if (!m_everJoined) {
        const QString uid = m_params.uid;
        emitLater([uid](KaLiveObject *obj) { emit obj->onLiveJoinSuccess(uid); });
    }
    m_everJoined = true;
    startPublisher();
    if (s.muteAudio || s.muteVideo)
        applySettings();
    // These were publishing before we came; those who start later arrive as "publisher" events.
    for (const QJsonValue &v : o.value("publishers").toArray())
        addRemote(v.toString());
    if (!m_report->isActive()) {
        m_report->setInterval(s.reportIntervalMs);
        m_report->start();
    }
    updateSources();
}

// Ends the media of the call but does not itself close the broker socket, so a rejoin can follow
// on the same connection.
void MediaWorker::teardownCall()
{
    stopPublisher();
    QList<Subscriber *> subs;
    {
        std::lock_guard<std::mutex> lock(m_subLock);
        // Taken out of the map under the lock but destroyed after it is released, so that the
        // destruction cannot deadlock with a thread waiting for m_subLock.
        subs = m_subs.values();
        m_subs.clear();
    }
    for (Subscriber *sub : subs)
        destroySubscriber(sub);
    m_report->stop();
}

} // namespace orvel
