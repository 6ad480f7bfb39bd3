/*
 * Implements the engine and its device manager, mixer and message channel as a thin layer over
 * shared state. A typical call is recorded, changes the settings under m_stateLock, and then tells
 * the backend to read them again. In test mode there is no backend, so calls end in the log and,
 * with m_autoReplies on, in simulated signals. Signals are queued to the live object's thread, so
 * a caller gets its return value before the signal. init() has to come before join() if its broker
 * address is to be used.
 */
#include "orvelengine.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QMetaObject>
#include <QMutexLocker>
#include <QPointer>
#include <QThread>

#include <atomic>

Q_LOGGING_CATEGORY(lcOrvel, "zm.orvel")

namespace KaLiveVirtualDevice {
const char *const TestPatternCamera = "orvel:camera/test-pattern";
const char *const ToneMicrophone = "orvel:microphone/tone";
const char *const SilentMicrophone = "orvel:microphone/silence";
const char *const NullSpeaker = "orvel:speaker/null";
} // namespace KaLiveVirtualDevice

namespace {
const char *const kVersion = "orvel 1.0.0";
// Set last in the constructor and cleared first in the destructor, so that forgetViewEverywhere()
// can find the engine without being handed a pointer. It holds one engine, the one constructed
// latest.
std::atomic<OrvelEngine *> g_engine{nullptr};

// Turns the pointer into text, so the call log can be compared and kept after the view is gone. A
// view at address 0x1f40 becomes "view:0x1f40".
QVariant viewArg(const IKaLiveVideoView *view)
{
    if (!view)
        return QStringLiteral("null");
    return QStringLiteral("view:0x%1").arg(reinterpret_cast<quintptr>(view), 0, 16);
}

// Volume levels are percent of the natural level: the device settings offer up
// to four times (400).
int clampVolume(int v) { return qBound(0, v, 400); }
} // namespace

// These ids need no hardware. enumerateDevices() appends the same lists to the system's devices,
// so each kind has at least one entry even without a backend.
KaLiveDeviceMap orvelVirtualDevices()
{
    KaLiveDeviceMap map;
    map[KaLiveMicrophone] = {{QStringLiteral("Tone microphone"), QString::fromLatin1(KaLiveVirtualDevice::ToneMicrophone)},
                             {QStringLiteral("Silent microphone"), QString::fromLatin1(KaLiveVirtualDevice::SilentMicrophone)}};
    map[KaLiveSpeaker] = {{QStringLiteral("Null speaker"), QString::fromLatin1(KaLiveVirtualDevice::NullSpeaker)}};
    map[KaLiveCamera] = {{QStringLiteral("Test pattern camera"), QString::fromLatin1(KaLiveVirtualDevice::TestPatternCamera)}};
    return map;
}

// ---------------------------------------------------------------------------

OrvelEngine::OrvelEngine(bool testMode)
    : m_object(new KaLiveObject)
{
    // Exactly one path is taken, and testMode() is simply whether m_test is set. The backend
    // receives this before the lines below have run, so settings read during its construction
    // still have empty device ids.
    if (testMode)
        m_test.reset(new KaLiveTestControl(this));
    else
        m_backend = orvelCreateBackend(this);
    // Start with the virtual devices, so that the map and the three selected ids agree before the
    // first enumerateDevices().
    m_deviceMap = orvelVirtualDevices();
    m_settings.speaker = QString::fromLatin1(KaLiveVirtualDevice::NullSpeaker);
    m_settings.microphone = QString::fromLatin1(KaLiveVirtualDevice::ToneMicrophone);
    m_settings.camera = QString::fromLatin1(KaLiveVirtualDevice::TestPatternCamera);
    g_engine.store(this);
}

OrvelEngine::~OrvelEngine()
{
    g_engine.store(nullptr);
    // The backend goes first because it reports through m_object and delivers into m_views; both
    // must outlive it.
    m_backend.reset();
    {
        QMutexLocker lock(&m_viewLock);
        m_views.clear();
    }
    delete m_object;
}

void OrvelEngine::record(const char *api, int position, const char *name, const QVariantList &args)
{
    // Outside test mode this does nothing, so callers can record unconditionally. They do so
    // before checking their arguments, which means refused calls show up in the log too.
    if (!m_test)
        return;
    QMutexLocker lock(&m_logLock);
    m_calls.append(KaLiveCall{QString::fromLatin1(api), position, QString::fromLatin1(name), args});
}

QList<KaLiveCall> OrvelEngine::calls() const
{
    QMutexLocker lock(&m_logLock);
    return m_calls;
}

void OrvelEngine::clearCalls()
{
    QMutexLocker lock(&m_logLock);
    m_calls.clear();
}

void OrvelEngine::post(std::function<void()> f)
{
    // The queued connection makes f wait for the event loop even when the caller is already in the
    // object's thread. Calls still pending when the object is deleted are dropped by Qt.
    QMetaObject::invokeMethod(m_object, std::move(f), Qt::QueuedConnection);
}

OrvelSettings OrvelEngine::settings() const
{
    // Returns a copy, so the caller can read several fields that belong together without holding
    // the lock.
    QMutexLocker lock(&m_stateLock);
    return m_settings;
}

void OrvelEngine::updateSettings(const std::function<void(OrvelSettings &)> &change)
{
    {
        // change runs with m_stateLock held, and the mutex is not recursive: it must not call
        // settings(), setError(), lastError() or currentDeviceMap(). The block ends before
        // applySettings(), so the backend is free to call settings() there.
        QMutexLocker lock(&m_stateLock);
        change(m_settings);
    }
    if (m_backend)
        m_backend->applySettings();
}

KaLiveDeviceMap OrvelEngine::currentDeviceMap() const
{
    QMutexLocker lock(&m_stateLock);
    return m_deviceMap;
}

void OrvelEngine::setDeviceMap(const KaLiveDeviceMap &map, bool announce)
{
    {
        QMutexLocker lock(&m_stateLock);
        m_deviceMap = map;
    }
    // The signal carries no map. Since the new map is stored before the signal is queued, a
    // receiver that asks for it then gets this one or a later one.
    if (announce) {
        // The lambda holds a QPointer and not this, so it depends only on whether the live object
        // still exists when it runs.
        QPointer<KaLiveObject> object(m_object);
        post([object] {
            if (object)
                emit object->onLiveDeviceUpdate();
        });
    }
}

void OrvelEngine::setError(const QString &text)
{
    QMutexLocker lock(&m_stateLock);
    m_lastError = text;
}

void OrvelEngine::logLine(const QString &text)
{
    // settings() takes and releases m_stateLock before m_logFileLock is taken, so the two are not
    // held together here. Do not call logLine() from inside an updateSettings() change. The file
    // is opened for each line, so a new path applies from the next line on, and a file that cannot
    // be opened loses the line silently.
    const QString path = settings().logFile;
    if (path.isEmpty())
        return;
    QMutexLocker lock(&m_logFileLock);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    f.write((QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz ")) + text + QLatin1Char('\n')).toUtf8());
}

// --- views -----------------------------------------------------------------

void OrvelEngine::setView(int uid, IKaLiveVideoView *view)
{
    // A null view removes the entry for the uid, so hasView() is true only for uids with a real
    // view.
    IKaLiveVideoView *old = nullptr;
    {
        QMutexLocker lock(&m_viewLock);
        old = m_views.value(uid);
        if (view)
            m_views.insert(uid, view);
        else
            m_views.remove(uid);
    }
    // Clear the replaced view so it does not keep showing its last picture; setting the same view
    // again leaves the picture alone. This runs after the lock is released, so clearFrame() may
    // call back into the view methods.
    if (old && old != view)
        old->clearFrame();
    if (m_backend)
        m_backend->applySettings();
}

void OrvelEngine::deliverFrame(int uid, const KaLiveVideoFrame &frame)
{
    // Holding the lock during presentVideoFrame() makes forgetView() wait for a frame in progress;
    // once that returns, the view gets no more frames unless it is set again. In turn,
    // presentVideoFrame() must not call setView(), hasView() or forgetView() on the same thread,
    // or it deadlocks.
    QMutexLocker lock(&m_viewLock);
    if (IKaLiveVideoView *view = m_views.value(uid))
        view->presentVideoFrame(frame);
}

bool OrvelEngine::hasView(int uid) const
{
    QMutexLocker lock(&m_viewLock);
    return m_views.contains(uid);
}

void OrvelEngine::forgetView(IKaLiveVideoView *view)
{
    QMutexLocker lock(&m_viewLock);
    // The map is keyed by uid and one view may be set for several uids, so the whole map is
    // searched. erase() returns the next valid iterator, hence no increment in that branch.
    for (auto it = m_views.begin(); it != m_views.end();) {
        if (it.value() == view)
            it = m_views.erase(it);
        else
            ++it;
    }
}

void OrvelEngine::forgetViewEverywhere(IKaLiveVideoView *view)
{
    if (OrvelEngine *e = g_engine.load())
        e->forgetView(view);
}

// --- IKaLiveEngine ---------------------------------------------------------

int OrvelEngine::start()
{
    record("engine", 0, "start");
    m_started = true;
    if (m_backend)
        m_backend->watchDevices();
    logLine(QStringLiteral("started ") + QString::fromLatin1(kVersion));
    // With automatic replies off, the test itself has to emit the signal that answers start().
    if (m_test && !m_autoReplies)
        return 0;
    QPointer<KaLiveObject> object(m_object);
    // A missing backend is reported twice: by the return value -1 at once and by a queued signal
    // with the reason, which lastError() also gives.
    if (!m_test && !m_backend) {
        // Without a media path nothing can be sent or received: say so.
        const QString reason = QStringLiteral("media path not available");
        setError(reason);
        logLine(reason);
        post([object, reason] {
            if (object)
                emit object->onLiveInvalidateFail(reason);
        });
        return -1;
    }
    post([object] {
        if (object)
            emit object->onLiveInvalidated(QString::fromLatin1(kVersion));
    });
    return 0;
}

int OrvelEngine::startMedia()
{
    record("engine", 1, "startMedia");
    if (m_backend)
        m_backend->startMedia();
    return 0;
}

int OrvelEngine::leave()
{
    record("engine", 2, "leave");
    m_testJoined = false;
    if (m_backend)
        m_backend->leave();
    return 0;
}

bool OrvelEngine::isInChannel()
{
    record("engine", 3, "isInChannel");
    // In test mode an override of -1 means none, so the state follows join() and leave(). 1 forces
    // true, and 0 or any other non-negative value forces false.
    if (m_test)
        return m_inChannelOverride >= 0 ? m_inChannelOverride == 1 : m_testJoined.load();
    return m_backend && m_backend->inChannel();
}

QString OrvelEngine::version()
{
    record("engine", 4, "version");
    return QString::fromLatin1(kVersion);
}

int OrvelEngine::muteLocalAudio(bool mute)
{
    record("engine", 5, "muteLocalAudio", {mute});
    updateSettings([mute](OrvelSettings &s) { s.muteAudio = mute; });
    return 0;
}

int OrvelEngine::muteLocalVideo(bool mute)
{
    record("engine", 6, "muteLocalVideo", {mute});
    updateSettings([mute](OrvelSettings &s) { s.muteVideo = mute; });
    return 0;
}

int OrvelEngine::setLocalView(IKaLiveVideoView *view)
{
    record("engine", 7, "setLocalView", {viewArg(view)});
    setView(0, view);
    return 0;
}

int OrvelEngine::setRemoteView(IKaLiveVideoView *view, int uid)
{
    record("engine", 8, "setRemoteView", {viewArg(view), uid});
    if (uid == 0)
        return -1; // uid 0 is the own picture
    setView(uid, view);
    return 0;
}

int OrvelEngine::muteRemoteAudio(int uid, bool mute)
{
    record("engine", 9, "muteRemoteAudio", {uid, mute});
    // The entry is kept per uid whether or not that user is present, and unmuting stores false
    // instead of removing it.
    updateSettings([uid, mute](OrvelSettings &s) { s.remoteAudioMuted[uid] = mute; });
    return 0;
}

int OrvelEngine::muteRemoteVideo(int uid, bool mute)
{
    record("engine", 10, "muteRemoteVideo", {uid, mute});
    updateSettings([uid, mute](OrvelSettings &s) { s.remoteVideoMuted[uid] = mute; });
    return 0;
}

int OrvelEngine::setRecordVolume(int volume)
{
    record("engine", 11, "setRecordVolume", {volume});
    // The log keeps the value as given while the setting is limited: 500 is recorded as 500 but
    // stored as 400, and -5 is stored as 0.
    updateSettings([volume](OrvelSettings &s) { s.recordVolume = clampVolume(volume); });
    return 0;
}

int OrvelEngine::setPlaybackVolume(int volume)
{
    record("engine", 12, "setPlaybackVolume", {volume});
    updateSettings([volume](OrvelSettings &s) { s.playbackVolume = clampVolume(volume); });
    return 0;
}

int OrvelEngine::setLogFile(const QString &path)
{
    record("engine", 13, "setLogFile", {path});
    updateSettings([path](OrvelSettings &s) { s.logFile = path; });
    return 0;
}

int OrvelEngine::setClientRole(int role)
{
    record("engine", 14, "setClientRole", {role});
    updateSettings([role](OrvelSettings &s) { s.role = role; });
    return 0;
}

int OrvelEngine::init(const KaLiveInitParams &params)
{
    record("engine", 15, "init", {params.appId, params.brokerUrl});
    // Only stored here; join() reads the broker address from it later.
    m_init = params;
    return 0;
}

int OrvelEngine::join(const KaLiveJoinParams &params)
{
    QVariantMap p{{QStringLiteral("uid"), params.uid},
                  {QStringLiteral("channel"), params.channel},
                  {QStringLiteral("key"), params.key},
                  {QStringLiteral("captureMode"), params.captureMode}};
    record("engine", 16, "join", {p});
    // A negative capture mode means keep the current one. Capturing params by reference is fine
    // because updateSettings() runs the change before it returns.
    if (params.captureMode >= 0)
        updateSettings([&params](OrvelSettings &s) { s.captureMode = params.captureMode; });
    QPointer<KaLiveObject> object(m_object);
    if (m_test) {
        m_testJoined = true;
        if (m_autoReplies) {
            // Copied because the queued lambda runs after join() has returned, when params may no
            // longer exist.
            const QString uid = params.uid;
            post([object, uid] {
                if (object)
                    emit object->onLiveJoinSuccess(uid);
            });
        }
        return 0;
    }
    // The environment variable is only a fallback for an empty address from init(), and m_init
    // itself stays unchanged.
    QString broker = m_init.brokerUrl;
    if (broker.isEmpty())
        broker = qEnvironmentVariable("ZM_LIVE_BROKER_URL");
    // The order matters: the backend is asked to join only if it exists and there is an address.
    // The reason below repeats the first two tests in the same order, so lastError() is used only
    // when the backend itself refused, and the text is useful only if the backend called
    // setError() first.
    if (!m_backend || broker.isEmpty() || !m_backend->join(params, broker)) {
        const QString reason = !m_backend ? QStringLiteral("media path not available")
                               : broker.isEmpty() ? QStringLiteral("no media broker address")
                                                  : lastError();
        setError(reason);
        qCWarning(lcOrvel) << "join refused locally:" << reason;
        post([object, reason] {
            if (object)
                emit object->onLiveJoinFail(reason);
        });
        return -1;
    }
    return 0;
}

int OrvelEngine::setCaptureMode(int mode)
{
    record("engine", 17, "setCaptureMode", {mode});
    if (mode < 0 || mode > 2)
        return -1;
    updateSettings([mode](OrvelSettings &s) { s.captureMode = mode; });
    return 0;
}

int OrvelEngine::setVideoProfile(int width, int height, int fps)
{
    record("engine", 18, "setVideoProfile", {width, height, fps});
    // Values out of range are refused and not clamped, so the previous profile stays in force.
    if (width < 16 || height < 16 || width > 1920 || height > 1080 || fps < 1 || fps > 60)
        return -1;
    updateSettings([=](OrvelSettings &s) {
        // Clearing the lowest bit rounds down to an even size: 641 becomes 640. As the lower limit
        // of 16 is even, rounding cannot go below it.
        s.width = width & ~1;
        s.height = height & ~1;
        s.fps = fps;
    });
    return 0;
}

int OrvelEngine::setReportInterval(int ms)
{
    record("engine", 19, "setReportInterval", {ms});
    // Limited, not refused: 50 becomes 100 and 20000 becomes 10000, and the call still returns 0.
    updateSettings([ms](OrvelSettings &s) { s.reportIntervalMs = qBound(100, ms, 10000); });
    return 0;
}

QString OrvelEngine::lastError()
{
    record("engine", 20, "lastError");
    QMutexLocker lock(&m_stateLock);
    return m_lastError;
}

IKaLiveMessageChannel *OrvelEngine::messageChannel()
{
    record("engine", 23, "messageChannel");
    if (m_test && !m_channelAvailable)
        return nullptr;
    // Points to a member of the engine, so callers must not delete it or use it after the engine
    // is gone.
    return &m_channel;
}

// --- device manager --------------------------------------------------------

KaLiveDeviceList OrvelDevices::devices(int kind)
{
    m_e->record("devices", 0, "devices", {kind});
    // An unknown kind gives an empty list.
    return m_e->currentDeviceMap().value(kind);
}

QString OrvelDevices::deviceName(const QString &id)
{
    m_e->record("devices", 1, "deviceName", {id});
    // Searching a copy keeps m_stateLock free meanwhile. All kinds are searched, the first match
    // wins, and an unknown id gives an empty string.
    const KaLiveDeviceMap map = m_e->currentDeviceMap();
    for (const KaLiveDeviceList &list : map) {
        for (const auto &pair : list) {
            if (pair.second == id)
                return pair.first;
        }
    }
    return {};
}

void OrvelDevices::enumerateDevices()
{
    m_e->record("devices", 2, "enumerateDevices");
    // Test mode announces the map it already has, so a map placed there with setDeviceMap() is not
    // replaced by real devices.
    if (m_e->testMode()) {
        if (m_e->m_autoReplies)
            m_e->setDeviceMap(m_e->currentDeviceMap(), true);
        return;
    }
    KaLiveDeviceMap map = m_e->backend() ? m_e->backend()->enumerate() : KaLiveDeviceMap();
    const KaLiveDeviceMap virtuals = orvelVirtualDevices();
    // Virtual devices are appended after the system's, and map[] creates the list for a kind with
    // no real device.
    for (auto it = virtuals.begin(); it != virtuals.end(); ++it)
        map[it.key()] += it.value();
    m_e->setDeviceMap(map, true);
}

KaLiveDeviceMap OrvelDevices::deviceMap()
{
    m_e->record("devices", 3, "deviceMap");
    return m_e->currentDeviceMap();
}

void OrvelDevices::setSpeaker(const QString &id)
{
    m_e->record("devices", 4, "setSpeaker", {id});
    // The id is stored without checking it against the device map; the same goes for the
    // microphone and the camera.
    m_e->updateSettings([&id](OrvelSettings &s) { s.speaker = id; });
}

QString OrvelDevices::currentSpeaker()
{
    m_e->record("devices", 5, "currentSpeaker");
    return m_e->settings().speaker;
}

void OrvelDevices::setMicrophone(const QString &id)
{
    m_e->record("devices", 6, "setMicrophone", {id});
    m_e->updateSettings([&id](OrvelSettings &s) { s.microphone = id; });
}

QString OrvelDevices::currentMicrophone()
{
    m_e->record("devices", 7, "currentMicrophone");
    return m_e->settings().microphone;
}

void OrvelDevices::setCamera(const QString &id)
{
    m_e->record("devices", 8, "setCamera", {id});
    m_e->updateSettings([&id](OrvelSettings &s) { s.camera = id; });
}

QString OrvelDevices::currentCamera()
{
    m_e->record("devices", 9, "currentCamera");
    return m_e->settings().camera;
}

void OrvelDevices::cameraTest(bool on)
{
    m_e->record("devices", 10, "cameraTest", {on});
    // In test mode backend() is null, so the three device tests leave only their log entry.
    if (m_e->backend())
        m_e->backend()->cameraTest(on);
}

void OrvelDevices::microphoneTest(bool on)
{
    m_e->record("devices", 11, "microphoneTest", {on});
    if (m_e->backend())
        m_e->backend()->microphoneTest(on);
}

void OrvelDevices::speakerTest(const QString &soundFile, bool on)
{
    m_e->record("devices", 12, "speakerTest", {soundFile, on});
    if (m_e->backend())
        m_e->backend()->speakerTest(soundFile, on);
}

// --- audio mixer -----------------------------------------------------------

namespace {
void mixEvent(OrvelEngine *e, const char *type)
{
    // Builds the same kind of queued signal for all mixer states in test mode; the type text tells
    // them apart, and resume() sends "playing" just as start() does.
    QPointer<KaLiveObject> object(e->liveObject());
    const QString t = QString::fromLatin1(type);
    e->post([object, t] {
        if (object)
            emit object->onLivePrivateSignal(QStringLiteral("audio_mix_event"), {{QStringLiteral("type"), t}});
    });
}
} // namespace

void OrvelMixer::setMixingVolume(int volume)
{
    m_e->record("mixer", 0, "setMixingVolume", {volume});
    m_e->updateSettings([volume](OrvelSettings &s) { s.mixVolume = clampVolume(volume); });
}

int OrvelMixer::start(const char *pathUtf8, bool loopback, int replaceMicrophone, int cycles)
{
    const QString path = pathUtf8 ? QString::fromUtf8(pathUtf8) : QString();
    m_e->record("mixer", 1, "start", {path, loopback, replaceMicrophone, cycles});
    // Test mode answers before the path is checked, so an empty path returns 0 here but -1 with
    // the real backend. A null path counts as empty.
    if (m_e->testMode()) {
        if (m_e->m_autoReplies)
            mixEvent(m_e, "playing");
        return 0;
    }
    if (!m_e->backend() || path.isEmpty())
        return -1;
    return m_e->backend()->mixStart(path, loopback, replaceMicrophone != 0, cycles) ? 0 : -1;
}

void OrvelMixer::stop()
{
    m_e->record("mixer", 2, "stop");
    if (m_e->testMode()) {
        if (m_e->m_autoReplies)
            mixEvent(m_e, "stopped");
    } else if (m_e->backend()) {
        m_e->backend()->mixStop();
    }
}

void OrvelMixer::pause()
{
    m_e->record("mixer", 3, "pause");
    if (m_e->testMode()) {
        if (m_e->m_autoReplies)
            mixEvent(m_e, "paused");
    } else if (m_e->backend()) {
        m_e->backend()->mixPause(true);
    }
}

void OrvelMixer::resume()
{
    m_e->record("mixer", 4, "resume");
    if (m_e->testMode()) {
        if (m_e->m_autoReplies)
            mixEvent(m_e, "playing");
    } else if (m_e->backend()) {
        m_e->backend()->mixPause(false);
    }
}

int OrvelMixer::duration()
{
    m_e->record("mixer", 5, "duration");
    if (m_e->testMode())
        return m_e->m_testDuration;
    // Without a backend the length is 0, as is the position below.
    return m_e->backend() ? m_e->backend()->mixDuration() : 0;
}

int OrvelMixer::position()
{
    m_e->record("mixer", 6, "position");
    if (m_e->testMode())
        return m_e->m_testPosition;
    return m_e->backend() ? m_e->backend()->mixPosition() : 0;
}

// --- message channel -------------------------------------------------------

bool OrvelChannel::isOpen()
{
    m_e->record("channel", 0, "isOpen");
    // Follows m_testJoined and ignores m_inChannelOverride: with the override at 1 and no join(),
    // isInChannel() is true while this is false.
    if (m_e->testMode())
        return m_e->m_testJoined.load();
    return m_e->backend() && m_e->backend()->messageChannelOpen();
}

void OrvelChannel::send(const QString &json, const QString &messageId)
{
    m_e->record("channel", 1, "send", {json, messageId});
    // There is no return value, so without a backend the message is dropped without notice to the
    // caller.
    if (m_e->backend())
        m_e->backend()->sendMessage(json, messageId);
}
