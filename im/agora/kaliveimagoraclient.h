#pragma once

#include "ikaliveimagoraclient.h"
#include "kaliveimparams.h"
#include "kaliveimpresencelog.h"

#include <agorasignalsdk.h>

#include <QMutex>

#include <functional>
#include <vector>

// The one object of the process that talks to the signalling SDK. Built on
// first use, destroyed at process exit.
class KaLiveImAgoraClient : public IKaLiveImAgoraClient, public agora_sdk_win::ICallBack
{
public:
    static KaLiveImAgoraClient &instance();
    ~KaLiveImAgoraClient() override;

    void initAgora(const QString &appId) override;
    void loginAgora(const KaLiveImParams &params) override;
    void logout() override;
    void joinChannel() override;
    void leaveChannel() override;
    void sendMessage(const QString &message, const QString &msgId) override;
    void sendC2CMessage(const QString &account, const QString &message, const QString &msgId) override;
    void setSelfAtrr(const QString &name, const QString &value) override;
    void getUserAtrr(const QString &account) override;

    // Callbacks of the SDK, on the SDK's thread. Their reports are emitted
    // in this object's thread, in the order the callbacks came.
    void onLoginSuccess(unsigned int uid, int fd) override;
    void onLoginFailed(int code) override;
    void onLogout(int code) override;
    void onChannelJoined(const char *channel, unsigned int channelSize) override;
    void onChannelJoinFailed(const char *channel, unsigned int channelSize, int code) override;
    void onChannelLeaved(const char *channel, unsigned int channelSize, int code) override;
    void onChannelUserJoined(const char *account, unsigned int accountSize, unsigned int uid) override;
    void onChannelUserLeaved(const char *account, unsigned int accountSize, unsigned int uid) override;
    void onMessageSendError(const char *messageId, unsigned int messageIdSize, int code) override;
    void onMessageSent(const char *messageId, unsigned int messageIdSize) override;
    void onPeerMessage(const char *account, unsigned int accountSize, unsigned int uid,
                       const char *message, unsigned int messageSize) override;
    void onChannelMessage(const char *channel, unsigned int channelSize, const char *account,
                          unsigned int accountSize, unsigned int uid, const char *message,
                          unsigned int messageSize) override;
    void onUserAttributes(const char *account, unsigned int accountSize, const char *attributes,
                          unsigned int attributesSize) override;
    void onUserStatus(const char *account, unsigned int accountSize, const char *status,
                      unsigned int statusSize) override;

private:
    KaLiveImAgoraClient();
    QString ownAccount() const;
    QByteArray channel() const;
    // Queues a report for this object's thread. Reports go over in batches:
    // only the one that finds the queue empty wakes the thread, so a burst of
    // messages costs one hand-over, not one each.
    void report(std::function<void()> emission);
    void emitReports();

    QString m_appId;
    // The login parameters and the last queried account are written by the
    // caller's thread and read by the SDK's callbacks: guarded by m_lock.
    KaLiveImParams m_params;
    agora_sdk_win::IAgoraSignal *m_service = nullptr;
    QByteArray m_channel; // the channel of m_params, as UTF-8
    QString m_lastQueriedAccount;
    mutable QMutex m_lock;
    QMutex m_reportLock;
    std::vector<std::function<void()>> m_reports;
    // Joins and leaves of the others: a member's churn must not flood the log.
    KaLiveImPresenceLog m_presenceLog;
};
