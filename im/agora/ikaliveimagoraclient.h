/*
 * Abstract signalling client that an engine drives: initAgora(), loginAgora() and joinChannel()
 * are separate steps, and none returns a result. Outcomes arrive as signals of the base class, so
 * a caller connects before its first call.
 */
#pragma once

#include "kaliveimclientobject.h"

class KaLiveImParams;

class IKaLiveImAgoraClient : public KaLiveImClientObject
{
public:
    ~IKaLiveImAgoraClient() override;

    virtual void initAgora(const QString &appId) = 0;
    virtual void loginAgora(const KaLiveImParams &params) = 0;
    virtual void logout() = 0;
    virtual void joinChannel() = 0;
    virtual void leaveChannel() = 0;
    virtual void sendMessage(const QString &message, const QString &msgId) = 0;
    virtual void sendC2CMessage(const QString &account, const QString &message, const QString &msgId) = 0;
    virtual void setSelfAtrr(const QString &name, const QString &value) = 0;
    virtual void getUserAtrr(const QString &account) = 0;
};
