/*
 * Turns the shared client's separate steps into one login and translates its reports into the
 * engine's own signals. login() leads to onAgoraInited(), which logs in; onAgoraLogined() sends
 * the own attributes and joins the channel; onAgoraJoined() then reports success. m_state records
 * how far this has come, and the account in m_params tells this engine's own reports from those
 * about other users.
 */
#include "kaliveimagora.h"

#include "kaliveimagoraclient.h"

KaLiveImAgora::KaLiveImAgora() : m_client(&KaLiveImAgoraClient::instance())
{
    // Reports made during login() arrive directly; those from the service's
    // thread arrive queued in this object's thread.
    connect(m_client, &KaLiveImClientObject::onAgoraInited, this, &KaLiveImAgora::onAgoraInited);
    connect(m_client, &KaLiveImClientObject::onAgoraLogined, this, &KaLiveImAgora::onAgoraLogined);
    connect(m_client, &KaLiveImClientObject::onAgoraLoginFail, this, &KaLiveImAgora::onAgoraLoginFail);
    connect(m_client, &KaLiveImClientObject::onAgoraJoined, this, &KaLiveImAgora::onAgoraJoined);
    connect(m_client, &KaLiveImClientObject::onAgoraJoinFail, this, &KaLiveImAgora::onAgoraJoinFail);
    connect(m_client, &KaLiveImClientObject::onAgoraLeaved, this, &KaLiveImAgora::onAgoraLeaved);
    connect(m_client, &KaLiveImClientObject::onAgoraMessage, this, &KaLiveImAgora::onAgoraMessage);
    connect(m_client, &KaLiveImClientObject::onAgoraLogout, this, &KaLiveImAgora::onAgoraLogout);
    connect(m_client, &KaLiveImClientObject::onAgoraMessageSendSuccess, this,
            &KaLiveImAgora::onAgoraMessageSendSuccess);
    connect(m_client, &KaLiveImClientObject::onAgoraUserAtrr, this, &KaLiveImObject::onUserAtrr);
    connect(m_client, &KaLiveImClientObject::onAgoraDisconnected, this, &KaLiveImAgora::onAgoraDisconnected);
}

// The client is not owned and no logout is sent here; a caller that wants the session ended calls
// logout() first.
KaLiveImAgora::~KaLiveImAgora() = default;

// Takes effect at the next login(), but the account is also compared with the uid of every later
// login, join and leave report.
void KaLiveImAgora::setParams(const KaLiveImParams &params)
{
    m_params = params;
}

void KaLiveImAgora::setSelfAtrr(const QString &name, const QString &value)
{
    m_client->setSelfAtrr(name, value);
}

void KaLiveImAgora::getUserAtrr(const QString &account)
{
    m_client->getUserAtrr(account);
}

void KaLiveImAgora::login()
{
    // Set before the call, because initAgora() can report back before it returns and
    // onAgoraInited() drops the report in any other state.
    m_state = LoginRequested;
    m_client->initAgora(m_params.appId);
}

void KaLiveImAgora::logout()
{
    m_client->logout();
}

void KaLiveImAgora::sendMessage(const QString &message, const QString &msgId)
{
    m_client->sendMessage(message, msgId);
}

void KaLiveImAgora::sendC2CMessage(const QString &account, const QString &message, const QString &msgId)
{
    m_client->sendC2CMessage(account, message, msgId);
}

// Being logged in is not enough: this turns true when the join of the own account is reported.
bool KaLiveImAgora::isConnected()
{
    return m_state == InChannel;
}

void KaLiveImAgora::onAgoraInited()
{
    // The client is shared by every engine of the process: only the engine
    // that asked for this login goes on with it, not one let go earlier.
    if (m_state != LoginRequested)
        return;
    m_client->loginAgora(m_params);
}

void KaLiveImAgora::onAgoraLogined(const QString &uid)
{
    if (uid != m_params.account)
        return;
    m_state = LoggedIn;
    // The attributes are sent ahead of the join request, and each value goes out as text.
    for (auto it = m_params.selfAttrs.cbegin(); it != m_params.selfAttrs.cend(); ++it)
        setSelfAtrr(it.key(), it.value().toString());
    m_client->joinChannel();
}

void KaLiveImAgora::onAgoraLoginFail()
{
    m_state = LoginFailed;
    emit onLoginFail();
}

// Runs for the own join and for each other user's. Only the own one changes the state, but
// onLoginSuccess goes out for both, so receivers have to look at the uid.
void KaLiveImAgora::onAgoraJoined(const QString &uid)
{
    if (uid == m_params.account)
        m_state = InChannel;
    emit onLoginSuccess(uid);
}

void KaLiveImAgora::onAgoraJoinFail()
{
    m_state = JoinFailed;
    emit onLoginFail();
}

void KaLiveImAgora::onAgoraLeaved(const QString &uid)
{
    // Leaving the channel oneself also ends the login; the state returns to Idle when
    // onAgoraLogout() reports that.
    if (uid == m_params.account)
        m_client->logout();
    emit onUserLeave(uid);
}

void KaLiveImAgora::onAgoraMessage(const QString &targetUid, const QString &message)
{
    // The client passes the sender first, so targetUid is the sender here. The outgoing signal
    // takes the text first; both are strings, so the compiler would not notice a swap.
    emit onMessage(message, targetUid);
}

void KaLiveImAgora::onAgoraLogout(bool isKicked)
{
    m_state = Idle;
    if (isKicked)
        emit onForceOffline();
    else
        emit onLogout();
}

void KaLiveImAgora::onAgoraMessageSendSuccess(const QString &messageId)
{
    emit onMessageSend(messageId);
}

void KaLiveImAgora::onAgoraDisconnected()
{
    emit onNetworkDisconnected();
}
