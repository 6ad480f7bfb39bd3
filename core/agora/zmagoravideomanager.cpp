/*
 * Drives the live engine of the lesson: sets it up, joins and leaves the channel, keeps the device
 * lists and passes engine events on to the ZmAgoraLiveNotify hub. init() has to come first, since
 * joinChannel(), leaveChannel() and the device methods do nothing without an engine. Device events
 * lead to updateDevices(), which rebuilds m_devices and uses selectDevice() to apply the saved
 * choice of each kind to the list, the settings and the engine together. User ids arrive as text
 * and are announced as numbers, so an id that is not a number becomes 0.
 */
#include "zmagoravideomanager.h"

#include "zmagoralivenotify.h"
#include "zmagoralog.h"

#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"

#include <kaliveengine.h>

namespace {

const char *const kCaptureModeKey = "devices/captureMode";

// Settings key of the saved device of each kind (0 speaker, 1 microphone, 2 camera).
QString deviceKey(int kind)
{
    switch (kind) {
    case ZmLiveDevice::Speaker:
        return QStringLiteral("devices/audio");
    case ZmLiveDevice::Microphone:
        return QStringLiteral("devices/micphone");
    case ZmLiveDevice::Camera:
        return QStringLiteral("devices/camera");
    }
    // The empty key marks a kind without a setting; selectDevice() returns on it before it touches
    // the lists.
    return QString();
}

// Our kind of an engine device kind; -1 for kinds we do not keep.
int kindOfEngineKind(int engineKind)
{
    switch (engineKind) {
    case KaLiveMicrophone:
        return ZmLiveDevice::Microphone;
    case KaLiveSpeaker:
        return ZmLiveDevice::Speaker;
    case KaLiveCamera:
        return ZmLiveDevice::Camera;
    }
    return -1;
}

bool isHiddenDevice(const QString &name)
{
    // The text may stand anywhere in the name, and the channel count is part of it: "Soundflower
    // (16ch)" would still be listed.
    return name.contains(QLatin1String("Soundflower (2ch)")) || name.contains(QLatin1String("Soundflower (64ch)"));
}

} // namespace

ZmAgoraVideoManager::ZmAgoraVideoManager(QObject *parent) : QObject(parent)
{
    // Chosen here so that the type is set before init() asks the same manager for the engine.
    KaLiveEngineManager::instance().setLiveEngineType(1);
}

ZmAgoraVideoManager::~ZmAgoraVideoManager() = default;

void ZmAgoraVideoManager::init(const QString &appId)
{
    m_appId = appId;
    // A repeated call only stores the app id. Connecting again would make every engine event
    // arrive twice.
    if (m_engine)
        return;
    m_engine = KaLiveEngineManager::instance().getLiveEngine();
    KaLiveObject *live = m_engine->liveObject();
    // All signals are connected before init() and start(), so events raised during those calls are
    // not missed.
    connect(live, &KaLiveObject::onLiveInvalidated, this, &ZmAgoraVideoManager::onLiveInvalidated);
    connect(live, &KaLiveObject::onLiveInvalidateFail, this, &ZmAgoraVideoManager::onLiveInvalidateFail);
    connect(live, &KaLiveObject::onLiveDeviceChange, this, &ZmAgoraVideoManager::onLiveDeviceChange);
    connect(live, &KaLiveObject::onLiveDeviceUpdate, this, &ZmAgoraVideoManager::onLiveDeviceUpdate);
    connect(live, &KaLiveObject::onLiveDeviceMute, this, &ZmAgoraVideoManager::onLiveDeviceMute);
    connect(live, &KaLiveObject::onLiveJoinSuccess, this, &ZmAgoraVideoManager::onLiveJoinSuccess);
    connect(live, &KaLiveObject::onLiveJoinFail, this, &ZmAgoraVideoManager::onLiveJoinFail);
    connect(live, &KaLiveObject::onLiveUserLeave, this, &ZmAgoraVideoManager::onLiveUserLeave);
    connect(live, &KaLiveObject::onLiveForceOffline, this, &ZmAgoraVideoManager::onLiveForceOffline);
    connect(live, &KaLiveObject::onLiveVolumeChange, this, &ZmAgoraVideoManager::onLiveVolumeChange);
    connect(live, &KaLiveObject::onLiveNetworkQuality, this, &ZmAgoraVideoManager::onLiveNetworkQuality);
    connect(live, &KaLiveObject::onLiveNetworkResume, this, &ZmAgoraVideoManager::onLiveNetworkResume);
    connect(live, &KaLiveObject::onLiveNetworkDisconnected, this, &ZmAgoraVideoManager::onLiveNetworkDisconnected);
    connect(live, &KaLiveObject::onLiveChannelMessage, this, &ZmAgoraVideoManager::onLiveChannelMessage);
    connect(live, &KaLiveObject::onLivePrivateSignal, this, &ZmAgoraVideoManager::onLivePrivateSignal);

    KaLiveInitParams params;
    params.appId = appId;
    m_engine->init(params);
    m_engine->start();
}

void ZmAgoraVideoManager::joinChannel(const QString &channel, const QString &key, const QString &uid)
{
    if (!m_engine)
        return;
    KaLiveJoinParams params;
    params.uid = uid;
    params.channel = channel;
    params.key = key;
    params.captureMode = -1;

    // A missing or unusable capture mode is repaired to 0.
    const QVariant saved = getConfigValue(QLatin1String(kCaptureModeKey));
    // `ok` catches saved values that are not numbers: "abc" and 3 are both replaced by 0, while 2
    // is kept.
    bool ok = false;
    const int savedMode = saved.toInt(&ok);
    if (!saved.isValid() || !ok || savedMode < 0 || savedMode > 2)
        setConfigValue(QLatin1String(kCaptureModeKey), 0);
    // Read again after the repair, so the engine gets the value that is now in the settings.
    params.captureMode = getConfigValue(QLatin1String(kCaptureModeKey)).toInt();

    m_engine->setCaptureMode(params.captureMode);
    m_engine->join(params);
    m_engine->startMedia();
    // Only users of type 0 have their role set here; for others the engine's role is left alone.
    if (ZmAppConfig::instance().userInfo().type == 0)
        m_engine->setClientRole(2);
}

void ZmAgoraVideoManager::leaveChannel()
{
    if (m_engine)
        m_engine->leave();
}

QString ZmAgoraVideoManager::engineString() const
{
    return m_engineVersion;
}

QList<ZmLiveDevice> ZmAgoraVideoManager::getDevices(int kind) const
{
    // For a kind without a list this returns an empty one and adds no entry to m_devices.
    return m_devices.value(kind);
}

void ZmAgoraVideoManager::selectDevice(int kind, const QString &id)
{
    if (!m_engine)
        return;
    const QString key = deviceKey(kind);
    if (key.isEmpty())
        return;
    QList<ZmLiveDevice> &devices = m_devices[kind];
    bool matched = false;
    for (ZmLiveDevice &device : devices) {
        // Every flag is rewritten, not just the matching one, so the previous choice loses its
        // mark.
        device.selected = device.id == id;
        matched = matched || device.selected;
    }
    QString chosen = matched ? id : QString();
    if (!matched && !devices.isEmpty()) {
        // The saved device is gone: the first one is used, and flagged so
        // that everybody sees the device really in use.
        devices.first().selected = true;
        chosen = devices.first().id;
    }
    // The fallback is saved too. With devices A and B and a saved C, A is flagged, stored and set,
    // and C is not chosen again when it returns. With an empty list, the empty id is stored and
    // passed to the engine.
    setConfigValue(key, chosen);
    IKaLiveDeviceManager *manager = m_engine->deviceManager();
    // deviceKey() has ruled out other kinds above, so the last branch is the speaker.
    if (kind == ZmLiveDevice::Camera)
        manager->setCamera(chosen);
    else if (kind == ZmLiveDevice::Microphone)
        manager->setMicrophone(chosen);
    else
        manager->setSpeaker(chosen);
}

void ZmAgoraVideoManager::updateDevices()
{
    if (!m_engine)
        return;
    const KaLiveDeviceMap map = m_engine->deviceManager()->deviceMap();
    // Emptied first, so a kind that the engine no longer reports ends up without devices instead
    // of keeping its old list.
    m_devices.clear();
    for (auto it = map.cbegin(); it != map.cend(); ++it) {
        const int kind = kindOfEngineKind(it.key());
        // A kind with no devices at all is skipped before selectDevice(), which leaves its saved
        // choice in the settings for when a device returns.
        if (kind < 0 || it.value().isEmpty())
            continue; // other engine kinds are not kept
        QList<ZmLiveDevice> &devices = m_devices[kind];
        for (const auto &pair : it.value()) {
            if (isHiddenDevice(pair.first))
                continue;
            // Added unselected; the flag is set by selectDevice() below, which therefore has to
            // run after the list is filled.
            devices.append({kind, pair.first, pair.second, false});
        }
        const QString saved = getConfigValue(deviceKey(kind)).toString();
        // The engine's first device may be a hidden one. With a hidden H before M and nothing
        // saved, H is passed, matches nothing in the filtered list, and selectDevice() falls back
        // to M.
        selectDevice(kind, saved.isEmpty() ? it.value().first().second : saved);
    }
}

void ZmAgoraVideoManager::onLiveInvalidated(QString version)
{
    m_engineVersion = version;
    // This only asks the engine to look for devices; m_devices is filled when a device event calls
    // updateDevices().
    if (m_engine)
        m_engine->deviceManager()->enumerateDevices();
}

void ZmAgoraVideoManager::onLiveInvalidateFail(QString)
{
}

void ZmAgoraVideoManager::onLiveDeviceChange(QString id, int kind, bool added)
{
    // The id comes from outside the program, so it is escaped to keep the entry on one line.
    qCInfo(lcZmAgora).noquote() << QStringLiteral("devices insert or out %1 %2 %3")
                                       .arg(zmAgoraEscapeForLog(id))
                                       .arg(kind)
                                       .arg(added ? QLatin1String("true") : QLatin1String("false"));
    updateDevices();
}

void ZmAgoraVideoManager::onLiveDeviceUpdate()
{
    updateDevices();
}

void ZmAgoraVideoManager::onLiveDeviceMute(QString uid, int kind, bool muted)
{
    // Kind 1 is announced as a microphone mute; changes of other kinds end here unannounced.
    if (kind == 1)
        emit ZmAgoraLiveNotify::instance().onAgoraLiveMicphoneMuted(uid.toInt(), muted);
}

void ZmAgoraVideoManager::onLiveJoinSuccess(QString uid)
{
    emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(uid.toInt());
}

void ZmAgoraVideoManager::onLiveJoinFail(QString)
{
}

void ZmAgoraVideoManager::onLiveUserLeave(QString uid)
{
    emit ZmAgoraLiveNotify::instance().onAgoraLiveUserLeave(uid.toInt());
}

void ZmAgoraVideoManager::onLiveForceOffline()
{
}

void ZmAgoraVideoManager::onLiveVolumeChange(QString uid, int volume)
{
    emit ZmAgoraLiveNotify::instance().onAgoraLiveVolumeChanged(uid.toInt(), volume);
}

void ZmAgoraVideoManager::onLiveNetworkQuality(int quality)
{
    emit ZmAgoraLiveNotify::instance().onAgoraLiveNetworkQuality(quality);
}

void ZmAgoraVideoManager::onLiveNetworkResume()
{
    qCInfo(lcZmAgora) << "video channel resume !";
    emit ZmAgoraLiveNotify::instance().onAgoraLiveResume();
}

void ZmAgoraVideoManager::onLiveNetworkDisconnected()
{
    qCInfo(lcZmAgora) << "video channel disconnected !";
    // Only announces the loss: this class does not rejoin, and the signalling channel reports its
    // own loss through onAgoraImDisconnected.
    emit ZmAgoraLiveNotify::instance().onAgoraLiveDisconnected();
}

void ZmAgoraVideoManager::onLiveChannelMessage(QString)
{
    // The message channel has a connection of its own.
}

void ZmAgoraVideoManager::onLivePrivateSignal(QString name, QVariantMap data)
{
    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    // Signals with other names are ignored. A key missing from `data` reads as 0 or as empty text,
    // so listeners cannot tell it from a real 0.
    if (name == QLatin1String("audio_quality")) {
        emit hub.onAgoraLiveVoiceQuality(data.value(QStringLiteral("quality")).toInt(),
                                         data.value(QStringLiteral("delay")).toInt(),
                                         data.value(QStringLiteral("userId")).toInt());
    } else if (name == QLatin1String("rtc_status")) {
        emit hub.onAgoraLiveRtcStatus(data.value(QStringLiteral("cputotal")).toInt(),
                                      data.value(QStringLiteral("recvBitRate")).toInt(),
                                      data.value(QStringLiteral("sendBitRate")).toInt());
    } else if (name == QLatin1String("audio_mix_event")) {
        emit hub.onAgoraLiveMixAudioState(data.value(QStringLiteral("type")).toString());
    }
}
