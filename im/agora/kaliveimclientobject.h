#pragma once

#include <QObject>
#include <QString>

// The reports of the signalling client. Most are emitted on the signalling
// service's own thread.
class KaLiveImClientObject : public QObject
{
    Q_OBJECT
public:
    explicit KaLiveImClientObject(QObject *parent = nullptr);
    ~KaLiveImClientObject() override;

signals:
    void onAgoraInited();
    void onAgoraLogined(QString uid);
    void onAgoraLoginFail();
    void onAgoraLogout(bool isKicked);
    void onAgoraDisconnected();
    void onAgoraJoined(QString uid);
    void onAgoraJoinFail();
    void onAgoraLeaved(QString uid);
    // targetUid is the sender's account.
    void onAgoraMessage(QString targetUid, QString message);
    void onAgoraMessageSendSuccess(QString messageId);
    void onAgoraUserAtrr(QString account, QString attrJson);
};
