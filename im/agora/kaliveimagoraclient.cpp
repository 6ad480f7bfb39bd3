/*
 * Wraps the one service object of the process: outgoing calls turn texts into UTF-8 with explicit
 * lengths, and the service's callbacks become Qt signals. Callbacks may come on the service's own
 * thread, so they do not emit directly; report() queues the emission and emitReports() runs it in
 * this object's thread. m_lock guards the account, the channel and the last queried account, which
 * both sides use, while m_reportLock guards the queue. initAgora() has to succeed before the other
 * calls reach the service.
 */
#include "kaliveimagoraclient.h"

#include <QDebug>
#include <QMutexLocker>

namespace {
// A text handed over by the SDK: exactly `size` bytes of UTF-8, which need
// not be followed by a zero byte.
QString sdkText(const char *data, unsigned int size)
{
    // The result is a copy, so it can outlive the callback's buffer. For example, the bytes "abc"
    // with size 2 give "ab".
    if (!data || !size)
        return QString();
    return QString::fromUtf8(data, int(size));
}
} // namespace

// Made on the first call and living in that caller's thread, whose event loop must run for queued
// reports to be emitted.
KaLiveImAgoraClient &KaLiveImAgoraClient::instance()
{
    static KaLiveImAgoraClient client;
    return client;
}

KaLiveImAgoraClient::KaLiveImAgoraClient() = default;

KaLiveImAgoraClient::~KaLiveImAgoraClient()
{
    if (m_service) {
        m_service->release();
        m_service = nullptr;
    }
}

// Returns a copy taken under the lock, since callbacks ask for it while loginAgora() may be
// replacing the parameters.
QString KaLiveImAgoraClient::ownAccount() const
{
    QMutexLocker locker(&m_lock);
    return m_params.account;
}

QByteArray KaLiveImAgoraClient::channel() const
{
    QMutexLocker locker(&m_lock);
    return m_channel;
}

// Queues one emitReports() per batch, not per report. If three reports come before the event loop
// runs, the first finds the queue empty and schedules the call, the other two are only appended,
// and all three are emitted in order.
void KaLiveImAgoraClient::report(std::function<void()> emission)
{
    bool first;
    {
        QMutexLocker locker(&m_reportLock);
        first = m_reports.empty();
        m_reports.push_back(std::move(emission));
    }
    if (first)
        QMetaObject::invokeMethod(this, &KaLiveImAgoraClient::emitReports, Qt::QueuedConnection);
}

void KaLiveImAgoraClient::emitReports()
{
    std::vector<std::function<void()>> batch;
    {
        QMutexLocker locker(&m_reportLock);
        // Emptying the queue under the lock makes the next report() schedule a new call, so
        // nothing added during the emissions is left behind. The lock is released before the slots
        // run, so they do not hold up the service's thread.
        batch.swap(m_reports);
    }
    for (const auto &emission : batch)
        emission();
}

void KaLiveImAgoraClient::initAgora(const QString &appId)
{
    m_appId = appId;
    // The service is made once and kept for later logins, which go straight to onAgoraInited.
    // After a failure the pointer stays null, so the next call tries again.
    if (!m_service) {
        const QByteArray id = appId.toUtf8();
        m_service = getAgoraSDKInstanceWin(id.constData(), size_t(id.size()));
        if (!m_service) {
            qDebug() << "init agora failed !";
            emit onAgoraLoginFail();
            return;
        }
        // Set before onAgoraInited is emitted, because a receiver may log in from within that
        // signal.
        m_service->callbackSet(this);
    }
    emit onAgoraInited();
}

void KaLiveImAgoraClient::loginAgora(const KaLiveImParams &params)
{
    {
        // Stored before the login request, because its callbacks read the account and channel. The
        // lock ends with this block, so it is not held during the call into the service.
        QMutexLocker locker(&m_lock);
        m_params = params;
        m_channel = params.channel.toUtf8();
    }
    qDebug().noquote() << "login agora account :" << params.account;
    if (!m_service)
        return;
    const QByteArray appId = params.appId.toUtf8();
    const QByteArray account = params.account.toUtf8();
    const QByteArray token = params.token.toUtf8();
    m_service->login(appId.constData(), size_t(appId.size()), account.constData(), size_t(account.size()),
                     token.constData(), size_t(token.size()), 0, "", 0, 30, 5);
}

void KaLiveImAgoraClient::logout()
{
    if (m_service)
        m_service->logout();
}

// Joins the channel stored by the last loginAgora(), so that has to come first. Without a service
// it returns and no report follows.
void KaLiveImAgoraClient::joinChannel()
{
    if (!m_service)
        return;
    const QByteArray c = channel();
    m_service->channelJoin(c.constData(), size_t(c.size()));
}

void KaLiveImAgoraClient::leaveChannel()
{
    if (!m_service)
        return;
    const QByteArray c = channel();
    m_service->channelLeave(c.constData(), size_t(c.size()));
}

void KaLiveImAgoraClient::sendMessage(const QString &message, const QString &msgId)
{
    if (!m_service)
        return;
    // These local arrays own the bytes that the raw pointers refer to, so they have to live until
    // the call returns.
    const QByteArray c = channel();
    const QByteArray m = message.toUtf8();
    const QByteArray id = msgId.toUtf8();
    m_service->channelSendMessage(c.constData(), size_t(c.size()), m.constData(), size_t(m.size()),
                                  id.constData(), size_t(id.size()));
}

void KaLiveImAgoraClient::sendC2CMessage(const QString &account, const QString &message, const QString &msgId)
{
    if (!m_service)
        return;
    const QByteArray a = account.toUtf8();
    const QByteArray m = message.toUtf8();
    const QByteArray id = msgId.toUtf8();
    m_service->peerSendMessage(a.constData(), size_t(a.size()), 0, m.constData(), size_t(m.size()),
                               id.constData(), size_t(id.size()));
}

void KaLiveImAgoraClient::setSelfAtrr(const QString &name, const QString &value)
{
    if (!m_service)
        return;
    const QByteArray n = name.toUtf8();
    const QByteArray v = value.toUtf8();
    m_service->setAttribute(n.constData(), size_t(n.size()), v.constData(), size_t(v.size()));
}

// First half of a two-step query: it asks for the user's status, and onUserStatus() then fetches
// the attributes if the status is 1. The answer comes as onAgoraUserAtrr.
void KaLiveImAgoraClient::getUserAtrr(const QString &account)
{
    qDebug().noquote() << "call getUserAttrAll " + account;
    {
        QMutexLocker locker(&m_lock);
        // Remembered before the request goes out, because onUserStatus() takes the account from
        // here.
        m_lastQueriedAccount = account;
    }
    if (!m_service)
        return;
    const QByteArray a = account.toUtf8();
    m_service->queryUserStatus(a.constData(), size_t(a.size()));
}

void KaLiveImAgoraClient::onLoginSuccess(unsigned int, int)
{
    qInfo() << "agora im login success !";
    // The account is read now, not when the signal is emitted, so a later loginAgora() cannot
    // change whom this report names.
    report([this, me = ownAccount()] { emit onAgoraLogined(me); });
}

void KaLiveImAgoraClient::onLoginFailed(int)
{
    qInfo() << "agora im login fail !";
    report([this] { emit onAgoraLoginFail(); });
}

// Sorts the end of a session into three reports: an orderly logout, a logout because of a login
// elsewhere (true, which the engine reports as forced offline), and a lost connection for every
// other code.
void KaLiveImAgoraClient::onLogout(int code)
{
    m_presenceLog.flush();
    qInfo() << "agora im logout !";
    if (code == agora_sdk_win::LogoutOrderly)
        report([this] { emit onAgoraLogout(false); });
    else if (code == agora_sdk_win::LogoutElsewhere)
        report([this] { emit onAgoraLogout(true); });
    else
        report([this] { emit onAgoraDisconnected(); });
}

// Reports the own join; other users come through onChannelUserJoined(). Both use onAgoraJoined,
// and the uid tells them apart.
void KaLiveImAgoraClient::onChannelJoined(const char *, unsigned int)
{
    qInfo() << "agora im channel join !";
    report([this, me = ownAccount()] { emit onAgoraJoined(me); });
}

void KaLiveImAgoraClient::onChannelJoinFailed(const char *, unsigned int, int)
{
    qInfo() << "agora im channel join fail !";
    report([this] { emit onAgoraJoinFail(); });
}

void KaLiveImAgoraClient::onChannelLeaved(const char *, unsigned int, int)
{
    m_presenceLog.flush();
    qInfo() << "agora im channel leave !";
    report([this, me = ownAccount()] { emit onAgoraLeaved(me); });
}

void KaLiveImAgoraClient::onChannelUserJoined(const char *account, unsigned int accountSize, unsigned int)
{
    const QString who = sdkText(account, accountSize);
    m_presenceLog.joined(QString::fromUtf8(channel()), who);
    report([this, who] { emit onAgoraJoined(who); });
}

void KaLiveImAgoraClient::onChannelUserLeaved(const char *account, unsigned int accountSize, unsigned int)
{
    const QString who = sdkText(account, accountSize);
    m_presenceLog.left(QString::fromUtf8(channel()), who);
    report([this, who] { emit onAgoraLeaved(who); });
}

// A failed message is only logged; onAgoraMessageSendSuccess goes out just for those reported to
// onMessageSent().
void KaLiveImAgoraClient::onMessageSendError(const char *, unsigned int, int)
{
    qInfo() << "agora im message send fail ";
}

void KaLiveImAgoraClient::onMessageSent(const char *messageId, unsigned int messageIdSize)
{
    report([this, id = sdkText(messageId, messageIdSize)] { emit onAgoraMessageSendSuccess(id); });
}

// Private and channel messages end in the same signal, sender first, so a receiver cannot tell
// from it which way a message came.
void KaLiveImAgoraClient::onPeerMessage(const char *account, unsigned int accountSize, unsigned int,
                                        const char *message, unsigned int messageSize)
{
    report([this, from = sdkText(account, accountSize), text = sdkText(message, messageSize)] {
        emit onAgoraMessage(from, text);
    });
}

void KaLiveImAgoraClient::onChannelMessage(const char *, unsigned int, const char *account,
                                           unsigned int accountSize, unsigned int, const char *message,
                                           unsigned int messageSize)
{
    report([this, from = sdkText(account, accountSize), text = sdkText(message, messageSize)] {
        emit onAgoraMessage(from, text);
    });
}

void KaLiveImAgoraClient::onUserAttributes(const char *account, unsigned int accountSize,
                                           const char *attributes, unsigned int attributesSize)
{
    report([this, who = sdkText(account, accountSize), json = sdkText(attributes, attributesSize)] {
        emit onAgoraUserAtrr(who, json);
    });
}

void KaLiveImAgoraClient::onUserStatus(const char *, unsigned int, const char *status, unsigned int statusSize)
{
    QString queried;
    {
        QMutexLocker locker(&m_lock);
        queried = m_lastQueriedAccount;
    }
    if (queried.isEmpty())
        return;
    // A status of "1" leads to the attribute request, answered in onUserAttributes(). Any other
    // text, such as "0" or one that is not a number (toInt() gives 0), reports the account with an
    // empty string, so the query still gets an answer.
    if (sdkText(status, statusSize).trimmed().toInt() == 1) {
        const QByteArray a = queried.toUtf8();
        m_service->getUserAttributes(a.constData(), size_t(a.size()));
    } else {
        report([this, queried] { emit onAgoraUserAtrr(queried, QString()); });
    }
}
