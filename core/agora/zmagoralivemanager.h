#pragma once

#include "zmclientinfo.h"
#include "zmlivedevice.h"

#include <QList>
#include <QObject>
#include <QString>

class IKaLiveEngine;
class IKaLiveVideoView;
class ZmAgoraMessageManager;
class ZmAgoraVideoManager;

// The class session: the one entry point through which the program runs a
// live lesson (log-ins to the signalling and the live channel, muting, video
// views, devices and their tests, volumes, audio mixing and messages). What
// happens in return is announced by ZmAgoraLiveNotify. Every operation that
// reaches the engine does nothing, and returns 0, false or an empty value,
// before init(). GUI thread only.
class ZmAgoraLiveManager : public QObject
{
    Q_OBJECT
public:
    // The process-wide session, built on first use, destroyed at process exit.
    static ZmAgoraLiveManager &instance();

    void init(const QString &appId, const QString &token, const ZmClientInfo &info);
    void setLogFile(const QString &path);

    void loginSignalChannel(const QString &channel, const QString &channelKey);
    void joinVideoChannel(const QString &channel, const QString &channelKey);
    void leaveChannels();
    bool isInChannel();

    // For the own uid: stop or resume sending; for another: receiving.
    void muteAudio(bool mute, int uid);
    void muteVideo(bool mute, int uid);
    void setVideoRender(IKaLiveVideoView *view, int uid);
    void clearVideoRender(int uid);

    void startAudioMixing(const QString &file, bool flag);
    void stopAudioMixing();
    void pauseAudioMixing();
    void resumeAudioMixing();
    void setAudioMixingVolume(int volume);
    int audioMixingDuration();
    int audioMixingPosition();
    QString audioMixingFile() const;

    // Levels 0.0 .. 1.0.
    void setPlaybackVolume(float level);
    void setRecordVolume(float level);

    // Devices of a kind (0 speaker, 1 microphone, 2 camera).
    QList<ZmLiveDevice> getDevices(int kind) const;
    // The first flagged device of the kind; empty name and id when none.
    ZmLiveDevice getSelectedDevice(int kind) const;
    void setDevice(int kind, const QString &deviceId);
    void setCaptureMode(int mode);
    void enumerateDevices();
    void startCameraPreview(IKaLiveVideoView *view);
    void stopCameraPreview();
    void startMicrophoneTest();
    void stopMicrophoneTest();
    void startSpeakerTest(const QString &file);
    void stopSpeakerTest();

    // The answer arrives as ZmAgoraLiveNotify::onAgoraImUserAttr.
    void getUserAttr(int userId);
    // Sends a classroom message to `userId` (0: everybody).
    void sendMessage(const QString &type, const QString &contentJson, int userId);

    ZmAgoraVideoManager *videoManager() const { return m_video; }
    ZmAgoraMessageManager *messageManager() const { return m_messages; }
    ZmClientInfo clientInfo() const { return m_clientInfo; }

private:
    ZmAgoraLiveManager();
    ~ZmAgoraLiveManager() override;

    IKaLiveEngine *engine() const;
    int ownUid() const;

    ZmAgoraVideoManager *m_video = nullptr;
    ZmAgoraMessageManager *m_messages = nullptr;
    QString m_appId;
    QString m_token;
    QString m_mixingFile;
    ZmClientInfo m_clientInfo;
};
