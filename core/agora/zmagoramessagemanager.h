#pragma once

#include "zmagoralivenotify.h"
#include "zmclientinfo.h"
#include "zmsenderratelimiter.h"

#include <QMap>
#include <QObject>
#include <QString>

#include <functional>

class IKaLiveEngine;
class KaLiveImAgora;
class QTimer;

// Drops repeats of classroom messages by their id. An id is remembered from
// the time it was first seen until a later new id arrives more than 3000 ms
// after it. A copy whose sender the signalling service vouched for is never
// suppressed by an earlier copy with only a claimed sender: it passes once
// more, as a late vouched copy.
class ZmMessageRepeatFilter
{
public:
    enum Verdict { Drop, Pass, PassVouchedLate };

    static constexpr qint64 WindowMs = 3000;

    Verdict check(const QString &msgId, bool senderVouched);

    // Time source in ms since the epoch; an empty function restores the clock.
    void setClock(std::function<qint64()> clock);
    int size() const { return m_recent.size(); }

private:
    struct Seen
    {
        qint64 time = 0;      // first seen, ms since the epoch
        bool vouched = false; // a copy with a vouched sender was dispatched
    };
    QMap<QString, Seen> m_recent;
    std::function<qint64()> m_clock;
};

// The classroom message channel: the signalling login of the lesson, the
// envelope of every classroom message and its two paths (the signalling
// channel and the live engine's message channel), the repeat filter, and the
// reconnect after a lost connection. GUI thread only.
class ZmAgoraMessageManager : public QObject
{
    Q_OBJECT
public:
    static constexpr int ReconnectIntervalMs = 3000;
    // How long a logout may stay unanswered before the login is given up.
    static constexpr int LogoutTimeoutMs = 5000;
    // Longer incoming texts are dropped.
    static constexpr int MaxMessageBytes = 1024 * 1024;
    // Messages a second that one sender may send, after a burst of this many;
    // more are dropped (a person turns pages, draws strokes and chats far
    // slower). The live path also holds all its senders together to a few
    // times that (its senders are only claimed).
    static constexpr int SenderRatePerSecond = 10;
    static constexpr int SenderBurst = 20;
    static constexpr int LivePathRatePerSecond = 40;
    static constexpr int LivePathBurst = 80;

    explicit ZmAgoraMessageManager(QObject *parent = nullptr);
    ~ZmAgoraMessageManager() override;

    // The live engine whose message channel carries the second copy of every
    // message; set by the class session once it holds the engine.
    void setLiveEngine(IKaLiveEngine *engine);

    void login(const QString &appId, const QString &token, const QString &channel, const ZmClientInfo &info);
    void logout();
    void sendMessage(const QString &type, const QString &contentJson, int userId);
    void getUserAttr(int userId);

    // Test seams: the clock of the repeat filter, and the timers (a test
    // fires them through their timeout instead of waiting).
    ZmMessageRepeatFilter &repeatFilter() { return m_filter; }
    ZmSenderRateLimiter &relayRateLimiter() { return m_relayLimit; }
    ZmSenderRateLimiter &liveRateLimiter() { return m_liveLimit; }
    ZmSenderRateLimiter &livePathRateLimiter() { return m_livePathLimit; }
    QTimer *reconnectTimer() const { return m_reconnectTimer; }
    QTimer *logoutTimer() const { return m_logoutTimer; }
    KaLiveImAgora *engine() const { return m_engine; }
    bool isNetworkLost() const { return m_networkLost; }

public slots:
    void onLoginSuccess(QString account);
    void onLoginFail();
    void onLogout();
    void onForceOffline();
    void onMessage(QString message, QString account);
    void onUserAtrr(QString account, QString attrJson);
    void onNetworkDisconnected();
    void onLiveChannelMessage(QString text);
    void onTimer();

private:
    struct Envelope
    {
        QString type;
        QVariantMap content;
        QString msgId;
        int userId = 0;
        int sender = 0;
        bool hasSender = false;
    };
    static bool parseEnvelope(const QString &text, Envelope *envelope);
    void deliver(const Envelope &envelope, int sender, bool vouched);
    // Whether `limiter` lets the message of `sender` pass; a drop is told in
    // the report of `reporter` (the path's, at most one line a second).
    bool admit(ZmSenderRateLimiter &limiter, int sender, const char *path, ZmSenderRateLimiter &reporter);
    // Lets the current engine go: no further notification of it arrives, and
    // it is deleted once control is back in the event loop.
    void discardEngine();
    void onLogoutTimeout();
    QString ownAccount() const;

    KaLiveImAgora *m_engine = nullptr;
    ZmClientInfo m_clientInfo;
    QString m_appId;
    QString m_token;
    QString m_channel;
    QTimer *m_reconnectTimer = nullptr;
    bool m_networkLost = false;
    ZmMessageRepeatFilter m_filter;
    ZmSenderRateLimiter m_relayLimit{SenderRatePerSecond, SenderBurst};
    ZmSenderRateLimiter m_liveLimit{SenderRatePerSecond, SenderBurst};
    ZmSenderRateLimiter m_livePathLimit{LivePathRatePerSecond, LivePathBurst};
    IKaLiveEngine *m_liveEngine = nullptr;
    bool m_liveChannelConnected = false;
    QTimer *m_logoutTimer = nullptr;
};
