#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QVector>

class ZmAgoraLiveMessageHandler;

// The live session's notification hub: the engine control and the message
// channel announce their events through its signals, and every incoming
// classroom message is routed from here to the registered handlers, in
// registration order. GUI thread only.
class ZmAgoraLiveNotify : public QObject
{
    Q_OBJECT
public:
    // How far the sender of a dispatched message can be trusted.
    enum SenderTrust {
        // The sender is what the message claims (live engine message channel,
        // or a local caller). Handlers that require a vouched sender for the
        // message do not get it.
        SenderClaimed = 0,
        // The signalling service stamped the sender's account. Every accepting
        // handler gets the message.
        SenderVouched = 1,
        // The vouched copy of a message whose claimed copy was dispatched
        // before: only the handlers that require a vouched sender for it (and
        // so skipped the claimed copy) get it now.
        SenderVouchedLate = 2,
    };
    Q_ENUM(SenderTrust)

    // The process-wide hub, built on first use, destroyed at process exit.
    static ZmAgoraLiveNotify &instance();

    void addMessageHandler(ZmAgoraLiveMessageHandler *handler);
    void removeMessageHandler(ZmAgoraLiveMessageHandler *handler);

    // Routes a message to every accepting handler. A handler may add or
    // remove handlers (itself included) while it handles the message.
    // The four-argument form treats the sender as claimed.
    void dispatchMessage(const QString &type, const QVariantMap &content, int sender, int userId);
    void dispatchMessage(const QString &type, const QVariantMap &content, int sender, int userId,
                         SenderTrust trust);

    // True while a message with a vouched sender is being handled.
    bool isSenderVouched() const;

    // Sends a classroom message through the class session.
    void sendMessage(const QString &type, const QString &contentJson, int userId);

signals:
    void onAgoraLiveUserJoin(int userId);
    void onAgoraLiveUserLeave(int userId);
    void onAgoraLiveVolumeChanged(int userId, int volume);
    void onAgoraLiveMicphoneMuted(int userId, bool muted);
    void onAgoraLiveNetworkQuality(int quality);
    void onAgoraLiveVoiceQuality(int quality, int delay, int userId);
    void onAgoraLiveDisconnected();
    void onAgoraLiveResume();
    void onAgoraLiveMixAudioState(QString type);
    void onAgoraLiveRtcStatus(int cpu, int bytesRcv, int bytesSend);
    void onAgoraLiveSyncQuit(QString message);
    void onAgoraImJoinSuccess();
    void onAgoraImJoinFailed();
    void onAgoraImDisconnected();
    void onAgoraImUserAttr(QString account, QString atrrJson);

private:
    ZmAgoraLiveNotify();
    ~ZmAgoraLiveNotify() override;

    QVector<ZmAgoraLiveMessageHandler *> m_handlers; // registration order, no repeats, not owned
    // Index of the handler each running dispatch is at (innermost last); a
    // removal moves them so that no handler is skipped or served twice.
    QVector<int *> m_walks;
    bool m_senderVouched = false; // of the message being handled
};
