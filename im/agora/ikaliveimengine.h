/*
 * Abstract engine that hides the steps of a login from its user: setParams() supplies the account
 * and channel, then login() starts. Calls return no outcome; apart from isConnected(), results
 * come as signals of the base class.
 */
#pragma once

#include "kaliveimobject.h"
#include "kaliveimparams.h"

// A messaging engine: one login to one channel of the signalling service.
class SIPRA_EXPORT IKaLiveImEngine : public KaLiveImObject
{
public:
    ~IKaLiveImEngine() override;

    virtual void setParams(const KaLiveImParams &params) = 0;
    virtual void setSelfAtrr(const QString &name, const QString &value) = 0;
    virtual void getUserAtrr(const QString &account) = 0;
    virtual void login() = 0;
    virtual void logout() = 0;
    virtual void sendMessage(const QString &message, const QString &msgId) = 0;
    virtual void sendC2CMessage(const QString &account, const QString &message, const QString &msgId) = 0;
    virtual bool isConnected() = 0;
};
