#pragma once

#include "zmlivedevice.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QVariantMap>

class IKaLiveEngine;

// Drives the live audio/video engine for the class session: starts it, joins
// the live channel, keeps the device lists with the user's saved choices and
// turns the engine's notifications into the hub's signals. GUI thread only;
// the engine's notifications may come from its threads and arrive queued.
class ZmAgoraVideoManager : public QObject
{
    Q_OBJECT
public:
    explicit ZmAgoraVideoManager(QObject *parent = nullptr);
    ~ZmAgoraVideoManager() override;

    void init(const QString &appId);
    void joinChannel(const QString &channel, const QString &key, const QString &uid);
    void leaveChannel();
    QString engineString() const;
    QList<ZmLiveDevice> getDevices(int kind) const;
    void selectDevice(int kind, const QString &id);

    // The engine, null before init. Never owned.
    IKaLiveEngine *engine() const { return m_engine; }

public slots:
    void onLiveInvalidated(QString version);
    void onLiveInvalidateFail(QString reason);
    void onLiveDeviceChange(QString id, int kind, bool added);
    void onLiveDeviceUpdate();
    void onLiveDeviceMute(QString uid, int kind, bool muted);
    void onLiveJoinSuccess(QString uid);
    void onLiveJoinFail(QString reason);
    void onLiveUserLeave(QString uid);
    void onLiveForceOffline();
    void onLiveVolumeChange(QString uid, int volume);
    void onLiveNetworkQuality(int quality);
    void onLiveNetworkResume();
    void onLiveNetworkDisconnected();
    void onLiveChannelMessage(QString json);
    void onLivePrivateSignal(QString name, QVariantMap data);

private:
    void updateDevices();

    QString m_appId;
    QString m_engineVersion;
    IKaLiveEngine *m_engine = nullptr;
    QMap<int, QList<ZmLiveDevice>> m_devices;
};
