#pragma once

// The live audio/video engine "Orvel".
//
// Every participant publishes its camera and microphone to the media server
// of the lesson and receives the others. Operations are called from the GUI
// thread. The notifications of KaLiveObject come from the engine's own
// threads as well: connect them queued (or automatic) to objects of the GUI.
//
// The numbers in the comments are the positions of the operations within
// their interface, counted from 0 in declaration order; keep them.

#include "kaliveparams.h"
#include "kalivevideoview.h"
#include "orvel_global.h"

#include <QObject>
#include <QString>
#include <QVariantMap>

// The engine's notifications.
class ORVEL_EXPORT KaLiveObject : public QObject
{
    Q_OBJECT
public:
    explicit KaLiveObject(QObject *parent = nullptr);
    ~KaLiveObject() override;

signals:
    // The engine started (after start()); the text is the engine version.
    void onLiveInvalidated(QString version);
    void onLiveInvalidateFail(QString reason);
    // A device appeared (added) or disappeared.
    void onLiveDeviceChange(QString id, int kind, bool added);
    // The device map was (re)built; read it with IKaLiveDeviceManager::deviceMap.
    void onLiveDeviceUpdate();
    // A participant's device was muted or unmuted (kind 1 microphone, 3 camera).
    void onLiveDeviceMute(QString uid, int kind, bool muted);
    // A participant is in the channel: the own uid once the own join succeeded,
    // then every other participant that publishes.
    void onLiveJoinSuccess(QString uid);
    void onLiveJoinFail(QString reason);
    void onLiveUserLeave(QString uid);
    // The server removed this participant from the channel.
    void onLiveForceOffline();
    // Speaking level 0..100 of a participant; uid "0" is the own microphone.
    void onLiveVolumeChange(QString uid, int volume);
    // 1 excellent .. 6 down, 0 unknown.
    void onLiveNetworkQuality(int quality);
    void onLiveNetworkResume();
    void onLiveNetworkDisconnected();
    // A message of another participant on the message channel (JSON text).
    void onLiveChannelMessage(QString json);
    // "audio_quality" {userId, delay, quality}, "rtc_status" {sendBitRate,
    // recvBitRate, cputotal}, "audio_mix_event" {type}.
    void onLivePrivateSignal(QString name, QVariantMap data);
};

// Audio and video devices. Ids are the ones of deviceMap().
class IKaLiveDeviceManager
{
public:
    virtual KaLiveDeviceList devices(int kind) = 0;                    // 0
    virtual QString deviceName(const QString &id) = 0;                 // 1
    // Rebuilds the device map; onLiveDeviceUpdate follows.
    virtual void enumerateDevices() = 0;                               // 2
    virtual KaLiveDeviceMap deviceMap() = 0;                           // 3
    virtual void setSpeaker(const QString &id) = 0;                    // 4
    virtual QString currentSpeaker() = 0;                              // 5
    virtual void setMicrophone(const QString &id) = 0;                 // 6
    virtual QString currentMicrophone() = 0;                           // 7
    virtual void setCamera(const QString &id) = 0;                     // 8
    virtual QString currentCamera() = 0;                               // 9
    // Camera picture into the own view (set with IKaLiveEngine::setLocalView).
    virtual void cameraTest(bool on) = 0;                              // 10
    // Microphone level as onLiveVolumeChange("0", level).
    virtual void microphoneTest(bool on) = 0;                          // 11
    // Plays a sound file on the current speaker; an empty file with off stops.
    virtual void speakerTest(const QString &soundFile, bool on) = 0;   // 12

protected:
    ~IKaLiveDeviceManager() = default;
};

// Plays a sound file into the own published audio and the local output.
// Each change is announced as "audio_mix_event" {type: "playing", "paused",
// "stopped", "ended"} (and "error" when the file cannot be played).
class IKaLiveAudioMixer
{
public:
    virtual void setMixingVolume(int volume) = 0;                      // 0: 0..100
    // loopback: play locally only, do not publish; replaceMicrophone: the
    // file replaces the microphone instead of being mixed with it; cycles:
    // how often to play (values below 1 loop for ever).
    virtual int start(const char *pathUtf8, bool loopback, int replaceMicrophone, int cycles) = 0; // 1
    virtual void stop() = 0;                                           // 2
    virtual void pause() = 0;                                          // 3
    virtual void resume() = 0;                                         // 4
    virtual int duration() = 0;                                        // 5: ms, 0 unknown
    virtual int position() = 0;                                        // 6: ms

protected:
    ~IKaLiveAudioMixer() = default;
};

// JSON messages to the other participants of the channel, carried by the
// media broker. A sender does not receive its own messages.
class IKaLiveMessageChannel
{
public:
    virtual bool isOpen() = 0;                                         // 0
    virtual void send(const QString &json, const QString &messageId) = 0; // 1

protected:
    ~IKaLiveMessageChannel() = default;
};

class IKaLiveEngine
{
public:
    // After init: starts the engine's threads; onLiveInvalidated follows.
    virtual int start() = 0;                                           // 0
    // After join: starts capture and publishing.
    virtual int startMedia() = 0;                                      // 1
    virtual int leave() = 0;                                           // 2
    virtual bool isInChannel() = 0;                                    // 3
    virtual QString version() = 0;                                     // 4
    virtual int muteLocalAudio(bool mute) = 0;                         // 5
    virtual int muteLocalVideo(bool mute) = 0;                         // 6
    virtual int setLocalView(IKaLiveVideoView *view) = 0;              // 7
    virtual int setRemoteView(IKaLiveVideoView *view, int uid) = 0;    // 8
    virtual int muteRemoteAudio(int uid, bool mute) = 0;               // 9
    virtual int muteRemoteVideo(int uid, bool mute) = 0;               // 10
    virtual int setRecordVolume(int volume) = 0;                       // 11: 0..100 (level times 100)
    virtual int setPlaybackVolume(int volume) = 0;                     // 12: 0..100
    virtual int setLogFile(const QString &path) = 0;                   // 13
    // 1 audience, 2 host: the teacher's client after joining.
    virtual int setClientRole(int role) = 0;                           // 14
    virtual int init(const KaLiveInitParams &params) = 0;              // 15
    // Joins the channel; onLiveJoinSuccess (own uid) or onLiveJoinFail follows.
    virtual int join(const KaLiveJoinParams &params) = 0;              // 16
    virtual int setCaptureMode(int mode) = 0;                          // 17
    // Size and rate of the published video (defaults 320x240 at 15 fps).
    virtual int setVideoProfile(int width, int height, int fps) = 0;   // 18
    // Interval of onLiveVolumeChange, "audio_quality" and "rtc_status" (default 500 ms).
    virtual int setReportInterval(int ms) = 0;                         // 19
    // Text of the last failure, empty when none.
    virtual QString lastError() = 0;                                   // 20
    virtual IKaLiveDeviceManager *deviceManager() = 0;                 // 21
    virtual IKaLiveAudioMixer *audioMixer() = 0;                       // 22
    // Null when the engine offers none.
    virtual IKaLiveMessageChannel *messageChannel() = 0;               // 23
    virtual KaLiveObject *liveObject() = 0;                            // 24

protected:
    ~IKaLiveEngine() = default;
};

class KaLiveTestControl;

// The process's engine.
//
// Test mode (KaLiveEngineManager::setTestMode(true), or the environment
// variable ORVEL_TEST_MODE=1, before the first getLiveEngine): the engine
// touches no device and no network; it records every call and answers like
// the real one (see KaLiveTestControl).
class ORVEL_EXPORT KaLiveEngineManager
{
public:
    static KaLiveEngineManager &instance();

    // Engine type 1 (the only one). Only the first call counts.
    void setLiveEngineType(int type);
    int liveEngineType() const;

    // Builds the engine on first use; never null. Call from the GUI thread.
    IKaLiveEngine *getLiveEngine();

    void setTestMode(bool on);
    bool testMode() const;
    // The test-mode controls; null outside test mode.
    KaLiveTestControl *testControl();

    KaLiveEngineManager(const KaLiveEngineManager &) = delete;
    KaLiveEngineManager &operator=(const KaLiveEngineManager &) = delete;

private:
    KaLiveEngineManager();
    ~KaLiveEngineManager();

    struct Private;
    Private *d;
};
