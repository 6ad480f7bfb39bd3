/*
 * Carries classroom messages over two paths: the signalling engine, which is created at login and
 * discarded at logout or failure, and the message channel of the live engine. An incoming text
 * passes a rate limit, is parsed into an envelope and goes through the repeat filter to the
 * ZmAgoraLiveNotify hub, with a trust level that depends on its path. Call setLiveEngine() before
 * login(), because login() is where the live channel gets connected. The reconnect timer logs in
 * again only when m_engine is null and m_networkLost is set, so each handler that ends a login
 * must leave both in the right state.
 */
#include "zmagoramessagemanager.h"

#include "zmagoralog.h"

#include "utils/zmappconfig.h"
#include "view/zmmessagebox.h"

#include <kaliveengine.h>
#include <kaliveimagora.h>

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QUuid>

ZmMessageRepeatFilter::Verdict ZmMessageRepeatFilter::check(const QString &msgId, bool senderVouched)
{
    // Without an id the copies of a message cannot be matched, so each one passes and nothing is
    // remembered.
    if (msgId.isEmpty())
        return Pass;
    const auto seen = m_recent.find(msgId);
    if (seen != m_recent.end()) {
        // A copy with only a claimed sender came first: the vouched copy still
        // reaches those who obey only a vouched sender.
        if (senderVouched && !seen->vouched) {
            // Setting the flag allows this once per id: a claimed copy followed by two vouched
            // ones gives Pass, PassVouchedLate, Drop. The time of the first copy is kept, so
            // repeats do not prolong the window.
            seen->vouched = true;
            return PassVouchedLate;
        }
        return Drop;
    }
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    m_recent.insert(msgId, {now, senderVouched});
    // Old ids are cleared only when a new one arrives; the new one is already stored with age 0
    // and stays. An id first seen at 1000 survives a new id at 4000, since 3000 is not above the
    // window, and is erased by one at 4001.
    for (auto it = m_recent.begin(); it != m_recent.end();) {
        if (now - it->time > WindowMs)
            it = m_recent.erase(it);
        else
            ++it;
    }
    return Pass;
}

void ZmMessageRepeatFilter::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

ZmAgoraMessageManager::ZmAgoraMessageManager(QObject *parent)
    : QObject(parent), m_reconnectTimer(new QTimer(this)), m_logoutTimer(new QTimer(this))
{
    m_reconnectTimer->setInterval(ReconnectIntervalMs);
    connect(m_reconnectTimer, &QTimer::timeout, this, &ZmAgoraMessageManager::onTimer);
    m_logoutTimer->setInterval(LogoutTimeoutMs);
    m_logoutTimer->setSingleShot(true);
    connect(m_logoutTimer, &QTimer::timeout, this, &ZmAgoraMessageManager::onLogoutTimeout);
}

ZmAgoraMessageManager::~ZmAgoraMessageManager()
{
    // Not within one of the engine's signals here: it can go at once.
    delete m_engine;
    delete m_reconnectTimer;
    delete m_logoutTimer;
}

void ZmAgoraMessageManager::setLiveEngine(IKaLiveEngine *engine)
{
    m_liveEngine = engine;
}

QString ZmAgoraMessageManager::ownAccount() const
{
    return m_clientInfo.userId;
}

void ZmAgoraMessageManager::login(const QString &appId, const QString &token, const QString &channel,
                                  const ZmClientInfo &info)
{
    if (m_engine)
        return; // a login is under way or done
    m_appId = appId;
    m_token = token;
    m_channel = channel;
    m_clientInfo = info;
    // The timer keeps running after a successful login and is stopped only by logout(); onTimer()
    // ignores its ticks while an engine exists or no connection was lost.
    if (!m_reconnectTimer->isActive())
        m_reconnectTimer->start();

    m_engine = new KaLiveImAgora;
    connect(m_engine, &KaLiveImObject::onLoginSuccess, this, &ZmAgoraMessageManager::onLoginSuccess);
    connect(m_engine, &KaLiveImObject::onLoginFail, this, &ZmAgoraMessageManager::onLoginFail);
    connect(m_engine, &KaLiveImObject::onLogout, this, &ZmAgoraMessageManager::onLogout);
    connect(m_engine, &KaLiveImObject::onForceOffline, this, &ZmAgoraMessageManager::onForceOffline);
    connect(m_engine, &KaLiveImObject::onMessage, this, &ZmAgoraMessageManager::onMessage);
    connect(m_engine, &KaLiveImObject::onUserAtrr, this, &ZmAgoraMessageManager::onUserAtrr);
    connect(m_engine, &KaLiveImObject::onNetworkDisconnected, this, &ZmAgoraMessageManager::onNetworkDisconnected);

    // login() runs again for every reconnect. The flag prevents a second connection to the same
    // live object, which would bring in every live message twice and count it twice against the
    // rate limits.
    if (m_liveEngine && !m_liveChannelConnected && m_liveEngine->liveObject()) {
        connect(m_liveEngine->liveObject(), &KaLiveObject::onLiveChannelMessage, this,
                &ZmAgoraMessageManager::onLiveChannelMessage);
        m_liveChannelConnected = true;
    }

    KaLiveImParams params;
    params.token = m_token;
    params.appId = m_appId;
    params.channel = m_channel;
    params.account = m_clientInfo.userId;
    params.selfAttrs.insert(QStringLiteral("displayName"), ZmAppConfig::instance().userInfo().name);
    params.selfAttrs.insert(QStringLiteral("deviceName"), m_clientInfo.platform);
    params.selfAttrs.insert(QStringLiteral("systemVersion"), m_clientInfo.osName);
    params.selfAttrs.insert(QStringLiteral("agoraVersion"), m_clientInfo.engineVersion);
    params.selfAttrs.insert(QStringLiteral("buildVersion"), m_clientInfo.buildVersion);
    m_engine->setParams(params);
    m_engine->login();
}

void ZmAgoraMessageManager::logout()
{
    // Stopped even when there is no engine: after a lost connection m_engine is null until the
    // next tick, and that tick would log in again although the lesson was left.
    if (m_reconnectTimer->isActive())
        m_reconnectTimer->stop();
    if (!m_engine)
        return;
    // The engine goes when the service confirms the logout, or when it stays
    // silent for too long, so that the next lesson can log in again.
    m_logoutTimer->start();
    // The timer is already running at this point, so an answer that arrives within this call can
    // stop it. Started afterwards, it would outlive the engine it was meant for.
    m_engine->logout();
}

void ZmAgoraMessageManager::sendMessage(const QString &type, const QString &contentJson, int userId)
{
    if (!m_engine)
        return;
    const QString msgId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Both paths carry the same text and id, which lets the receiver's repeat filter recognise the
    // second copy. `_sender` must be the number of the login account, or the receiver's
    // onMessage() drops the signalling copy. Content that is not a JSON object is sent as an empty
    // object.
    const QJsonObject envelope{
        {QStringLiteral("type"), type},
        {QStringLiteral("content"), QJsonDocument::fromJson(contentJson.toUtf8()).object()},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("_msgId"), msgId},
        {QStringLiteral("_sender"), ZmAppConfig::instance().userInfo().uid},
    };
    const QString text = QString::fromUtf8(QJsonDocument(envelope).toJson(QJsonDocument::Compact));
    m_engine->sendMessage(text, msgId);
    if (m_liveEngine) {
        if (IKaLiveMessageChannel *channel = m_liveEngine->messageChannel())
            channel->send(text, msgId);
    }
}

void ZmAgoraMessageManager::getUserAttr(int userId)
{
    if (m_engine)
        m_engine->getUserAtrr(QString::number(userId));
}

void ZmAgoraMessageManager::onLoginSuccess(QString account)
{
    if (account != ownAccount())
        return; // another participant joined
    m_networkLost = false;
    qCInfo(lcZmAgora) << "signal channel login success !";
    emit ZmAgoraLiveNotify::instance().onAgoraImJoinSuccess();
}

void ZmAgoraMessageManager::onLoginFail()
{
    // m_networkLost is left as it was: a failed reconnect is tried again at the next timer tick,
    // while a failed first login is only reported.
    discardEngine();
    qCInfo(lcZmAgora) << "signal channel login failed !";
    emit ZmAgoraLiveNotify::instance().onAgoraImJoinFailed();
}

void ZmAgoraMessageManager::onLogout()
{
    m_logoutTimer->stop();
    discardEngine();
    qCInfo(lcZmAgora) << "signal channel is logout !";
}

void ZmAgoraMessageManager::onLogoutTimeout()
{
    if (!m_engine)
        return;
    qCWarning(lcZmAgora) << "signal channel logout not answered, login given up";
    discardEngine();
}

void ZmAgoraMessageManager::onForceOffline()
{
    discardEngine();
    // Logged in elsewhere: no reconnect follows.
    m_networkLost = false;
    // Opened last, with the engine gone and the flag cleared: should the box run an event loop, a
    // reconnect tick during it finds nothing to do.
    ZmMessageBox::ask(tr("Your account is logined on other device !"));
}

void ZmAgoraMessageManager::onNetworkDisconnected()
{
    discardEngine();
    // With the engine gone and this flag set, the next tick of the reconnect timer, at most about
    // 3 seconds away, logs in with the stored parameters.
    m_networkLost = true;
    qCInfo(lcZmAgora) << "network is disconnected !";
    emit ZmAgoraLiveNotify::instance().onAgoraImDisconnected();
}

void ZmAgoraMessageManager::onUserAtrr(QString account, QString attrJson)
{
    emit ZmAgoraLiveNotify::instance().onAgoraImUserAttr(account, attrJson);
}

void ZmAgoraMessageManager::onTimer()
{
    if (m_engine || !m_networkLost)
        return;
    qCInfo(lcZmAgora) << "tring connect signal channel !";
    login(m_appId, m_token, m_channel, m_clientInfo);
}

void ZmAgoraMessageManager::discardEngine()
{
    if (!m_engine)
        return;
    // Left running, this timer could fire during the next login and discard the new engine.
    m_logoutTimer->stop();
    KaLiveImAgora *engine = m_engine;
    // Cleared now rather than at the deletion, so that login() can already create a successor
    // while the old engine waits for the event loop.
    m_engine = nullptr;
    // Often called from within one of the engine's own signals.
    engine->disconnect(this);
    engine->deleteLater();
}

bool ZmAgoraMessageManager::parseEnvelope(const QString &text, Envelope *envelope)
{
    if (text.size() > MaxMessageBytes)
        return false;
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return false;
    const QJsonObject object = document.object();
    // A missing value, or one that is not a whole number, reads as 0; for userId that is the
    // address of everybody.
    envelope->userId = object.value(QStringLiteral("userId")).toInt();
    envelope->type = object.value(QStringLiteral("type")).toString();
    envelope->msgId = object.value(QStringLiteral("_msgId")).toString();
    envelope->content = object.value(QStringLiteral("content")).toObject().toVariantMap();
    const QJsonValue sender = object.value(QStringLiteral("_sender"));
    // Tells an absent sender from one that reads as 0. A `_sender` sent as the text "42" gives
    // hasSender true and sender 0, so onMessage() drops it even when the stamped account is 42.
    envelope->hasSender = !sender.isUndefined();
    envelope->sender = sender.toInt();
    return true;
}

void ZmAgoraMessageManager::onMessage(QString message, QString account)
{
    // The relay stamps `account`: the one sender this client can trust.
    const int stamped = account.toInt();
    if (stamped == ownAccount().toInt())
        return;
    // The limit is applied before parsing, so surplus messages cost no JSON work. A message
    // refused here never reaches the repeat filter, so its id is not remembered and its copy on
    // the live path can still pass.
    if (!admit(m_relayLimit, stamped, "signalling", m_relayLimit))
        return;
    Envelope envelope;
    if (!parseEnvelope(message, &envelope))
        return;
    qCInfo(lcZmAgora).noquote() << "message rcv : " + zmAgoraEscapeForLog(message);
    // An envelope without `_sender` is accepted, because the stamped account is what gets
    // delivered. One that names somebody else is dropped whole.
    if (envelope.hasSender && envelope.sender != stamped) {
        qCWarning(lcZmAgora).noquote() << "message dropped: sender" << envelope.sender
                                       << "is not the account" << zmAgoraEscapeForLog(account);
        return;
    }
    deliver(envelope, stamped, true);
}

// Two limits apply in turn. The first counts the whole path under the fixed sender 0, so it holds
// however often the claimed sender changes; the second, possible only after parsing, keeps one
// claimed sender from using up the path's allowance.
void ZmAgoraMessageManager::onLiveChannelMessage(QString text)
{
    // Checked before the text is read: any sender may be claimed here.
    if (!admit(m_livePathLimit, 0, "live channel", m_livePathLimit))
        return;
    Envelope envelope;
    if (!parseEnvelope(text, &envelope))
        return;
    // Both limits of the path are told in one line.
    if (!admit(m_liveLimit, envelope.sender, "live channel", m_livePathLimit))
        return;
    // Only the envelope's own word names the sender on this path.
    deliver(envelope, envelope.sender, false);
}

bool ZmAgoraMessageManager::admit(ZmSenderRateLimiter &limiter, int sender, const char *path,
                                  ZmSenderRateLimiter &reporter)
{
    if (limiter.allow(sender))
        return true;
    const QString report = reporter.takeDropReport(&limiter);
    if (!report.isEmpty())
        qCWarning(lcZmAgora).noquote() << QStringLiteral("too many messages on the %1 path, dropped: %2")
                                              .arg(QLatin1String(path), report);
    return false;
}

void ZmAgoraMessageManager::deliver(const Envelope &envelope, int sender, bool vouched)
{
    ZmAgoraLiveNotify::SenderTrust trust = ZmAgoraLiveNotify::SenderClaimed;
    // If the live copy comes first, it goes out as SenderClaimed and the signalling copy follows
    // as SenderVouchedLate, for the handlers that skipped the first. If the signalling copy comes
    // first, it goes out as SenderVouched and the live copy is dropped.
    switch (m_filter.check(envelope.msgId, vouched)) {
    case ZmMessageRepeatFilter::Drop:
        return;
    case ZmMessageRepeatFilter::Pass:
        trust = vouched ? ZmAgoraLiveNotify::SenderVouched : ZmAgoraLiveNotify::SenderClaimed;
        break;
    case ZmMessageRepeatFilter::PassVouchedLate:
        trust = ZmAgoraLiveNotify::SenderVouchedLate;
        break;
    }
    ZmAgoraLiveNotify::instance().dispatchMessage(envelope.type, envelope.content, sender, envelope.userId, trust);
}
