/*
 * Passes each operation of a lesson on to one of two helpers: the video manager, which owns the
 * way to the live engine, or the message manager, which handles the signalling. init() comes
 * first, as it stores the identity and brings up the engine that the other calls use. Most calls
 * fetch the engine anew and do nothing while it is null. The user id kept by init() also decides
 * whether a mute or a view concerns the own stream or somebody else's.
 */
#include "zmagoralivemanager.h"

#include "zmagoramessagemanager.h"
#include "zmagoravideomanager.h"

#include <kaliveengine.h>

ZmAgoraLiveManager &ZmAgoraLiveManager::instance()
{
    static ZmAgoraLiveManager manager;
    return manager;
}

// The helpers receive a manager that is still being built: their constructors must not call
// instance(), whose static is not finished yet, nor read the members declared after them.
ZmAgoraLiveManager::ZmAgoraLiveManager()
    : m_video(new ZmAgoraVideoManager(this)), m_messages(new ZmAgoraMessageManager(this))
{
}

ZmAgoraLiveManager::~ZmAgoraLiveManager() = default;

IKaLiveEngine *ZmAgoraLiveManager::engine() const
{
    return m_video->engine();
}

// An id that is empty, as before init(), or not a decimal number gives 0.
int ZmAgoraLiveManager::ownUid() const
{
    return m_clientInfo.userId.toInt();
}

void ZmAgoraLiveManager::init(const QString &appId, const QString &token, const ZmClientInfo &info)
{
    m_appId = appId;
    m_token = token;
    m_clientInfo = info;
    m_video->init(appId);
    // Must follow m_video->init(): before it there is no engine to hand over.
    m_messages->setLiveEngine(engine());
}

void ZmAgoraLiveManager::setLogFile(const QString &path)
{
    if (IKaLiveEngine *e = engine())
        e->setLogFile(path);
}

// Logs in with the app id and token kept by init(), so that has to run first.
void ZmAgoraLiveManager::loginSignalChannel(const QString &channel, const QString &channelKey)
{
    Q_UNUSED(channelKey)
    ZmClientInfo info = m_clientInfo;
    // Only the copy sent with the login gets the engine version; clientInfo() keeps returning what
    // init() was given.
    info.engineVersion = m_video->engineString();
    m_messages->login(m_appId, m_token, channel, info);
}

void ZmAgoraLiveManager::joinVideoChannel(const QString &channel, const QString &channelKey)
{
    m_video->joinChannel(channel, channelKey, m_clientInfo.userId);
}

void ZmAgoraLiveManager::leaveChannels()
{
    if (IKaLiveEngine *e = engine())
        e->leave();
    // Outside the engine check, so the signalling is logged out even when there is no engine.
    m_messages->logout();
}

bool ZmAgoraLiveManager::isInChannel()
{
    IKaLiveEngine *e = engine();
    return e && e->isInChannel();
}

void ZmAgoraLiveManager::muteAudio(bool mute, int uid)
{
    IKaLiveEngine *e = engine();
    if (!e)
        return;
    // With the user id "42", uid 42 mutes what we send, while uid 7 only stops our receiving that
    // user.
    if (uid == ownUid())
        e->muteLocalAudio(mute);
    else
        e->muteRemoteAudio(uid, mute);
}

void ZmAgoraLiveManager::muteVideo(bool mute, int uid)
{
    IKaLiveEngine *e = engine();
    if (!e)
        return;
    if (uid == ownUid())
        e->muteLocalVideo(mute);
    else
        e->muteRemoteVideo(uid, mute);
}

void ZmAgoraLiveManager::setVideoRender(IKaLiveVideoView *view, int uid)
{
    IKaLiveEngine *e = engine();
    if (!e)
        return;
    if (uid == ownUid())
        e->setLocalView(view);
    else
        e->setRemoteView(view, uid);
}

void ZmAgoraLiveManager::clearVideoRender(int uid)
{
    setVideoRender(nullptr, uid);
}

void ZmAgoraLiveManager::startAudioMixing(const QString &file, bool flag)
{
    // Remembered even without an engine and not cleared by stopAudioMixing(), so audioMixingFile()
    // tells the file last asked for, not whether it is playing.
    m_mixingFile = file;
    // The UTF-8 buffer lives only until this statement ends, so the pointer is valid just during
    // start().
    if (IKaLiveEngine *e = engine())
        e->audioMixer()->start(file.toUtf8().constData(), flag, 0, 1);
}

void ZmAgoraLiveManager::stopAudioMixing()
{
    if (IKaLiveEngine *e = engine())
        e->audioMixer()->stop();
}

void ZmAgoraLiveManager::pauseAudioMixing()
{
    if (IKaLiveEngine *e = engine())
        e->audioMixer()->pause();
}

void ZmAgoraLiveManager::resumeAudioMixing()
{
    if (IKaLiveEngine *e = engine())
        e->audioMixer()->resume();
}

void ZmAgoraLiveManager::setAudioMixingVolume(int volume)
{
    if (IKaLiveEngine *e = engine())
        e->audioMixer()->setMixingVolume(volume);
}

int ZmAgoraLiveManager::audioMixingDuration()
{
    IKaLiveEngine *e = engine();
    return e ? e->audioMixer()->duration() : 0;
}

int ZmAgoraLiveManager::audioMixingPosition()
{
    IKaLiveEngine *e = engine();
    return e ? e->audioMixer()->position() : 0;
}

QString ZmAgoraLiveManager::audioMixingFile() const
{
    return m_mixingFile;
}

void ZmAgoraLiveManager::setPlaybackVolume(float level)
{
    // Turns the level into a percentage, cutting off fractions: 0.555 becomes 55. Nothing is
    // clamped, so 1.5 would pass 150.
    if (IKaLiveEngine *e = engine())
        e->setPlaybackVolume(static_cast<int>(level * 100));
}

void ZmAgoraLiveManager::setRecordVolume(float level)
{
    if (IKaLiveEngine *e = engine())
        e->setRecordVolume(static_cast<int>(level * 100));
}

QList<ZmLiveDevice> ZmAgoraLiveManager::getDevices(int kind) const
{
    return m_video->getDevices(kind);
}

ZmLiveDevice ZmAgoraLiveManager::getSelectedDevice(int kind) const
{
    const QList<ZmLiveDevice> devices = m_video->getDevices(kind);
    for (const ZmLiveDevice &device : devices) {
        if (device.selected)
            return device;
    }
    // `kind` is filled in so that the caller can still tell which sort of device is missing.
    ZmLiveDevice none;
    none.kind = kind;
    return none;
}

void ZmAgoraLiveManager::setDevice(int kind, const QString &deviceId)
{
    m_video->selectDevice(kind, deviceId);
}

void ZmAgoraLiveManager::setCaptureMode(int mode)
{
    if (IKaLiveEngine *e = engine())
        e->setCaptureMode(mode);
}

void ZmAgoraLiveManager::enumerateDevices()
{
    if (IKaLiveEngine *e = engine())
        e->deviceManager()->enumerateDevices();
}

void ZmAgoraLiveManager::startCameraPreview(IKaLiveVideoView *view)
{
    if (IKaLiveEngine *e = engine()) {
        // This is the same view that setVideoRender() sets for the own uid, so a preview during a
        // lesson replaces it.
        e->setLocalView(view);
        e->deviceManager()->cameraTest(true);
    }
}

void ZmAgoraLiveManager::stopCameraPreview()
{
    if (IKaLiveEngine *e = engine()) {
        // Clears the own view altogether; a lesson still running needs setVideoRender() again to
        // show the own picture.
        e->setLocalView(nullptr);
        e->deviceManager()->cameraTest(false);
    }
}

void ZmAgoraLiveManager::startMicrophoneTest()
{
    if (IKaLiveEngine *e = engine())
        e->deviceManager()->microphoneTest(true);
}

void ZmAgoraLiveManager::stopMicrophoneTest()
{
    if (IKaLiveEngine *e = engine())
        e->deviceManager()->microphoneTest(false);
}

void ZmAgoraLiveManager::startSpeakerTest(const QString &file)
{
    if (IKaLiveEngine *e = engine())
        e->deviceManager()->speakerTest(file, true);
}

void ZmAgoraLiveManager::stopSpeakerTest()
{
    if (IKaLiveEngine *e = engine())
        e->deviceManager()->speakerTest(QString(), false);
}

// Needs no engine check here, like sendMessage(), because it goes through the message manager.
void ZmAgoraLiveManager::getUserAttr(int userId)
{
    m_messages->getUserAttr(userId);
}

void ZmAgoraLiveManager::sendMessage(const QString &type, const QString &contentJson, int userId)
{
    m_messages->sendMessage(type, contentJson, userId);
}
