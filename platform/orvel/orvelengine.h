#pragma once

// The engine behind IKaLiveEngine: the state shared by test mode and the real
// media path, the call log of test mode, and the hand-over to the media backend.

#include "kaliveengine.h"
#include "kalivetestcontrol.h"

#include <QHash>
#include <QLoggingCategory>
#include <QMutex>

#include <atomic>
#include <functional>
#include <memory>

Q_DECLARE_LOGGING_CATEGORY(lcOrvel)

class OrvelEngine;

// What the real media path does for the engine. Every call comes from the
// GUI thread; the backend reports through the engine's KaLiveObject.
class OrvelBackend
{
public:
    virtual ~OrvelBackend() = default;
    virtual KaLiveDeviceMap enumerate() = 0;
    virtual bool join(const KaLiveJoinParams &params, const QString &brokerUrl) = 0;
    virtual void startMedia() = 0;
    virtual void leave() = 0;
    virtual bool inChannel() const = 0;
    virtual void applySettings() = 0; // devices, mutes, volumes, views changed
    virtual void cameraTest(bool on) = 0;
    virtual void microphoneTest(bool on) = 0;
    virtual void speakerTest(const QString &file, bool on) = 0;
    virtual bool mixStart(const QString &path, bool loopback, bool replaceMicrophone, int cycles) = 0;
    virtual void mixStop() = 0;
    virtual void mixPause(bool pause) = 0;
    virtual int mixDuration() = 0;
    virtual int mixPosition() = 0;
    virtual void sendMessage(const QString &json, const QString &messageId) = 0;
    virtual bool messageChannelOpen() const = 0;
    // Watches the system's devices; changes come as onLiveDeviceChange and onLiveDeviceUpdate.
    virtual void watchDevices() = 0;
};

// Settings the backend reads (under OrvelEngine::settingsLock()).
struct OrvelSettings
{
    QString speaker, microphone, camera;
    bool muteAudio = false, muteVideo = false;
    int recordVolume = 100, playbackVolume = 100, mixVolume = 100;
    int captureMode = 0, role = 1;
    int width = 640, height = 360, fps = 15; // the live picture sent by default
    int reportIntervalMs = 500;
    QHash<int, bool> remoteAudioMuted, remoteVideoMuted;
    QString logFile;
    QString displayName; // drawn by the test-pattern camera
};

class OrvelDevices final : public IKaLiveDeviceManager
{
public:
    explicit OrvelDevices(OrvelEngine *e) : m_e(e) {}
    KaLiveDeviceList devices(int kind) override;
    QString deviceName(const QString &id) override;
    void enumerateDevices() override;
    KaLiveDeviceMap deviceMap() override;
    void setSpeaker(const QString &id) override;
    QString currentSpeaker() override;
    void setMicrophone(const QString &id) override;
    QString currentMicrophone() override;
    void setCamera(const QString &id) override;
    QString currentCamera() override;
    void cameraTest(bool on) override;
    void microphoneTest(bool on) override;
    void speakerTest(const QString &soundFile, bool on) override;

private:
    OrvelEngine *m_e;
};

class OrvelMixer final : public IKaLiveAudioMixer
{
public:
    explicit OrvelMixer(OrvelEngine *e) : m_e(e) {}
    void setMixingVolume(int volume) override;
    int start(const char *pathUtf8, bool loopback, int replaceMicrophone, int cycles) override;
    void stop() override;
    void pause() override;
    void resume() override;
    int duration() override;
    int position() override;

private:
    OrvelEngine *m_e;
};

class OrvelChannel final : public IKaLiveMessageChannel
{
public:
    explicit OrvelChannel(OrvelEngine *e) : m_e(e) {}
    bool isOpen() override;
    void send(const QString &json, const QString &messageId) override;

private:
    OrvelEngine *m_e;
};

class OrvelEngine final : public IKaLiveEngine
{
public:
    explicit OrvelEngine(bool testMode);
    ~OrvelEngine();

    int start() override;
    int startMedia() override;
    int leave() override;
    bool isInChannel() override;
    QString version() override;
    int muteLocalAudio(bool mute) override;
    int muteLocalVideo(bool mute) override;
    int setLocalView(IKaLiveVideoView *view) override;
    int setRemoteView(IKaLiveVideoView *view, int uid) override;
    int muteRemoteAudio(int uid, bool mute) override;
    int muteRemoteVideo(int uid, bool mute) override;
    int setRecordVolume(int volume) override;
    int setPlaybackVolume(int volume) override;
    int setLogFile(const QString &path) override;
    int setClientRole(int role) override;
    int init(const KaLiveInitParams &params) override;
    int join(const KaLiveJoinParams &params) override;
    int setCaptureMode(int mode) override;
    int setVideoProfile(int width, int height, int fps) override;
    int setReportInterval(int ms) override;
    QString lastError() override;
    IKaLiveDeviceManager *deviceManager() override { return &m_devices; }
    IKaLiveAudioMixer *audioMixer() override { return &m_mixer; }
    IKaLiveMessageChannel *messageChannel() override;
    KaLiveObject *liveObject() override { return m_object; }

    bool testMode() const { return m_test != nullptr; }
    KaLiveTestControl *testControl() const { return m_test.get(); }
    OrvelBackend *backend() const { return m_backend.get(); }

    // Test-mode call log.
    void record(const char *api, int position, const char *name, const QVariantList &args = {});
    QList<KaLiveCall> calls() const;
    void clearCalls();

    // Runs f in the thread of the live object, later.
    void post(std::function<void()> f);

    // The views: frames of uid 0 go to the own view. Delivery holds the lock.
    void deliverFrame(int uid, const KaLiveVideoFrame &frame);
    bool hasView(int uid) const;
    void forgetView(IKaLiveVideoView *view);
    static void forgetViewEverywhere(IKaLiveVideoView *view);

    OrvelSettings settings() const;
    void updateSettings(const std::function<void(OrvelSettings &)> &change);

    KaLiveDeviceMap currentDeviceMap() const;
    void setDeviceMap(const KaLiveDeviceMap &map, bool announce);
    void setError(const QString &text);
    // A line in the engine's own log file (when one was given).
    void logLine(const QString &text);

    // Test-mode state.
    std::atomic<bool> m_autoReplies{true};
    std::atomic<bool> m_channelAvailable{true};
    std::atomic<int> m_testDuration{0}, m_testPosition{0};
    std::atomic<int> m_inChannelOverride{-1};
    std::atomic<bool> m_testJoined{false};

private:
    void setView(int uid, IKaLiveVideoView *view);

    friend class OrvelDevices;
    friend class OrvelMixer;
    friend class OrvelChannel;

    KaLiveObject *m_object;
    std::unique_ptr<KaLiveTestControl> m_test;
    std::unique_ptr<OrvelBackend> m_backend;
    OrvelDevices m_devices{this};
    OrvelMixer m_mixer{this};
    OrvelChannel m_channel{this};
    KaLiveInitParams m_init;
    bool m_started = false;

    mutable QMutex m_logLock;
    QList<KaLiveCall> m_calls;

    mutable QMutex m_viewLock;
    QHash<int, IKaLiveVideoView *> m_views;

    QMutex m_logFileLock;
    mutable QMutex m_stateLock;
    OrvelSettings m_settings;
    KaLiveDeviceMap m_deviceMap;
    QString m_lastError;
};

// Builds the real media backend (null when the media libraries are missing).
std::unique_ptr<OrvelBackend> orvelCreateBackend(OrvelEngine *engine);
KaLiveDeviceMap orvelVirtualDevices();
