#pragma once

#include <QObject>
#include <QString>

// The reports of the signalling client, emitted in this object's thread
// (those of the signalling service's callbacks in the order they came).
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
