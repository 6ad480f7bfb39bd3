/*
 * Declares the engine that runs a whole login over the shared client. Its protected handlers are
 * connected to the client's signals in the constructor and move m_state along as reports come in.
 */
#pragma once

#include "ikaliveimengine.h"

class IKaLiveImAgoraClient;

// The messaging engine over the process-wide signalling client. Chains a
// login: service object, login, own attributes, channel join.
class SIPRA_EXPORT KaLiveImAgora : public IKaLiveImEngine
{
public:
    KaLiveImAgora();
    ~KaLiveImAgora() override;

    void setParams(const KaLiveImParams &params) override;
    void setSelfAtrr(const QString &name, const QString &value) override;
    void getUserAtrr(const QString &account) override;
    void login() override;
    void logout() override;
    void sendMessage(const QString &message, const QString &msgId) override;
    void sendC2CMessage(const QString &account, const QString &message, const QString &msgId) override;
    bool isConnected() override;

protected:
    void onAgoraInited();
    void onAgoraLogined(const QString &uid);
    void onAgoraLoginFail();
    void onAgoraJoined(const QString &uid);
    void onAgoraJoinFail();
    void onAgoraLeaved(const QString &uid);
    void onAgoraMessage(const QString &targetUid, const QString &message);
    void onAgoraLogout(bool isKicked);
    void onAgoraMessageSendSuccess(const QString &messageId);
    void onAgoraDisconnected();

private:
    // The usual path is Idle, LoginRequested, LoggedIn, InChannel; a failure ends in LoginFailed
    // or JoinFailed until login() is called again or a logout is reported.
    enum State {
        Idle = 0,
        LoginRequested = 1,
        LoginFailed = 2,
        LoggedIn = 3,
        JoinFailed = 4,
        InChannel = 5,
    };

    KaLiveImParams m_params;
    // Borrowed: the process-wide instance, shared with other engines and not deleted here.
    IKaLiveImAgoraClient *m_client = nullptr;
    int m_state = Idle;
};
