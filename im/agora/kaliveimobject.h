#pragma once

#include "sipra_global.h"

#include <QObject>
#include <QString>

// The notifications of a messaging engine. All of them are emitted in the
// thread that created the engine.
class SIPRA_EXPORT KaLiveImObject : public QObject
{
    Q_OBJECT
public:
    explicit KaLiveImObject(QObject *parent = nullptr);
    ~KaLiveImObject() override;

signals:
    // An account joined the channel: the own one once its login and join are
    // complete, and every other account that joins later.
    void onLoginSuccess(QString uid);
    void onUserLeave(QString uid);
    void onLoginFail();
    void onLogout();
    void onForceOffline();
    void onNetworkDisconnected();
    void onMessage(QString message, QString account);
    void onMessageSend(QString uuid);
    // Attributes of a user as JSON text; empty when the user is not online.
    void onUserAtrr(QString userId, QString atrrJson);
};
