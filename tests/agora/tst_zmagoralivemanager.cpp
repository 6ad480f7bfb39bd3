/*
 * Drives the class session singleton against the live engine in test mode and compares the engine
 * calls recorded by the test control with expected texts. Calls go down through m_session and are
 * read back from m_control; device maps and notifications go up from m_control and need turns of
 * the event loop before they arrive. The session, the engine and the saved settings outlive each
 * slot, so the slots depend on their order: noEngineBeforeInit has to run first, because it calls
 * init and sets m_control. Slots that compare whole call lists start with settle(), which empties
 * the record.
 */
#include "zmtestmain.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoravideomanager.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>

#include <QSignalSpy>
#include <QThread>

// Lets the map travel through QVariant, which QTest::addColumn and QFETCH use to store the rows of
// deviceUpdate.
Q_DECLARE_METATYPE(KaLiveDeviceMap)

namespace {

// The own account in each slot; 1002 plays the other participant. The session picks local or
// remote engine calls by comparing a uid with this one.
const int kOwnUid = 1001;

// Only the type varies. The uid stays 1001 for each role, so the join text expected in joinOrder
// holds for teacher, student and supervisor alike. The id comes from integer division: 1001 / 8 =
// 125.
void setUser(int type)
{
    ZmAppUserInfo user;
    user.type = type;
    user.uid = kOwnUid;
    user.id = kOwnUid / 8;
    user.name = QStringLiteral("Test User");
    ZmAppConfig::instance().setUserInfo(user);
}

// The fields are filled by position, so the order matters; the third is the own uid as decimal
// text.
ZmClientInfo clientInfo()
{
    return {QStringLiteral("Test User"), QStringLiteral("WIN32"), QString::number(kOwnUid),
            QStringLiteral("Debian 12"), QString(), QStringLiteral("3.4.3")};
}

// The index is the device kind: 0 speaker, 1 microphone, 2 camera. Other values are out of range
// for at().
QString deviceKey(int kind)
{
    static const QStringList keys{"devices/audio", "devices/micphone", "devices/camera"};
    return keys.at(kind);
}

// Packs kind, id and flag into one text per device, so a single comparison covers order, content
// and selection. A selected camera cam-b gives "2:cam-b*", an unselected one "2:cam-b".
QStringList describe(const QList<ZmLiveDevice> &devices)
{
    QStringList out;
    for (const ZmLiveDevice &d : devices)
        out << QStringLiteral("%1:%2%3").arg(d.kind).arg(d.id, d.selected ? QStringLiteral("*") : QString());
    return out;
}

} // namespace

// The class session over the live engine in its test mode.
class TestZmAgoraLiveManager : public QObject
{
    Q_OBJECT

private:
    ZmAgoraLiveManager &m_session = ZmAgoraLiveManager::instance();
    // Null until noEngineBeforeInit has called init. settle() and the later slots dereference it
    // without a check.
    KaLiveTestControl *m_control = nullptr;

    // Waits until the engine's queued answers are in and forgets the calls.
    void settle()
    {
        // Delivers what the engine has posted before the record is emptied. The clearing comes
        // last, so calls which the session makes in reply to those answers are forgotten too.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        m_control->clearCalls();
    }

private slots:
    void initTestCase()
    {
        // Has to precede the first init, since that call obtains the engine which the slots then
        // observe through testControl().
        KaLiveEngineManager::instance().setTestMode(true);
        setUser(1);
    }

    // Runs first: no engine exists before init.
    void noEngineBeforeInit()
    {
        auto &s = m_session;
        QVERIFY(!s.videoManager()->engine());
        // From here to init each call must return normally with no engine behind it, and each
        // query must give a neutral result: 0, an empty list or an empty device.
        s.setLogFile("/tmp/agora.log");
        s.joinVideoChannel("room", "key");
        s.leaveChannels();
        QVERIFY(!s.isInChannel());
        s.muteAudio(true, kOwnUid);
        s.muteVideo(true, 7);
        s.clearVideoRender(kOwnUid);
        s.startAudioMixing("/tmp/song.mp3", true);
        s.pauseAudioMixing();
        s.resumeAudioMixing();
        s.stopAudioMixing();
        s.setAudioMixingVolume(40);
        QCOMPARE(s.audioMixingPosition(), 0);
        QCOMPARE(s.audioMixingDuration(), 0);
        // The file name is kept by the session itself, so it is remembered even though nothing
        // could play it.
        QCOMPARE(s.audioMixingFile(), QStringLiteral("/tmp/song.mp3"));
        s.setPlaybackVolume(0.5f);
        s.setRecordVolume(0.5f);
        QVERIFY(s.getDevices(ZmLiveDevice::Camera).isEmpty());
        const ZmLiveDevice none = s.getSelectedDevice(ZmLiveDevice::Microphone);
        QVERIFY(none.name.isEmpty() && none.id.isEmpty() && !none.selected);
        s.setDevice(ZmLiveDevice::Camera, "cam");
        // Choosing a device without an engine must leave the saved setting untouched, otherwise a
        // later device update would look for an id that was never selected.
        QVERIFY(!getConfigValue("devices/camera").isValid());
        s.setCaptureMode(2);
        s.enumerateDevices();
        s.startCameraPreview(nullptr);
        s.stopCameraPreview();
        s.startMicrophoneTest();
        s.stopMicrophoneTest();
        s.startSpeakerTest("/tmp/a.wav");
        s.stopSpeakerTest();
        QVERIFY(s.videoManager()->engineString().isEmpty());

        // init obtains the engine: nothing reached it before, and it is
        // initialised, then started.
        s.init("app-1", "secret-token", clientInfo());
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);
        // The exact list also shows that none of the calls above was stored and replayed: a late
        // setLogFile or join would appear here beside the two start-up calls.
        QCOMPARE(m_control->callTexts(), QStringList({"init(app-1,)", "start()"}));
        QCOMPARE(m_control->calls().at(0).position, 15);
        QCOMPARE(m_control->calls().at(1).position, 0);

        // The engine's answer: its version, then the device lists.
        QTRY_VERIFY(s.videoManager()->engineString().startsWith("orvel"));
        // The answers are queued, so this polls while events are processed. The flag can be
        // checked directly afterwards, because the update that fills a list also marks its
        // selected device.
        QTRY_VERIFY(!s.getDevices(ZmLiveDevice::Camera).isEmpty());
        QVERIFY(s.getSelectedDevice(ZmLiveDevice::Camera).selected);

        // A second init only replaces the application id.
        settle();
        // The record was emptied just before, so device selections caused by the first answer do
        // not count here. An empty list then proves that neither init nor start reached the engine
        // again.
        s.init("app-2", "secret-token", clientInfo());
        QVERIFY(m_control->callTexts().isEmpty());
    }

    // An invalid QVariant stands for no saved setting. The mode column is what must reach the
    // engine: 1 and 2 pass unchanged, while 3, a text and an absent value all become 0.
    void joinOrder_data()
    {
        QTest::addColumn<QVariant>("saved");
        QTest::addColumn<int>("userType");
        QTest::addColumn<int>("mode");
        QTest::newRow("missing, teacher") << QVariant() << 0 << 0;
        QTest::newRow("3 repaired, student") << QVariant(3) << 1 << 0;
        QTest::newRow("2 kept, teacher") << QVariant(2) << 0 << 2;
        QTest::newRow("1 kept, supervisor") << QVariant(1) << 3 << 1;
        QTest::newRow("not a number, student") << QVariant("fast") << 1 << 0;
    }

    void joinOrder()
    {
        QFETCH(QVariant, saved);
        QFETCH(int, userType);
        QFETCH(int, mode);
        // The settings persist between rows, so a row without a saved value has to remove the one
        // which the row before left behind.
        if (saved.isValid())
            setConfigValue("devices/captureMode", saved);
        else
            removeConfigValue("devices/captureMode");
        setUser(userType);
        settle();

        m_session.joinVideoChannel("room-7", "key-7");
        // The capture mode must be set before the join and be repeated in its parameters. The row
        // with a saved 3 expects setCaptureMode(0), then a join with captureMode=0, then
        // startMedia().
        QStringList expected{QStringLiteral("setCaptureMode(%1)").arg(mode),
                             QStringLiteral("join({captureMode=%1,channel=room-7,key=key-7,uid=1001})").arg(mode),
                             "startMedia()"};
        // Runs parallel to expected: entry i belongs to call i, so the extra call of the teacher
        // is appended to both lists.
        QList<int> positions{17, 16, 1};
        // Only user type 0 takes a client role, and only after the media has started. The student
        // and supervisor rows fail if the call appears for them.
        if (userType == 0) {
            expected << "setClientRole(2)";
            positions << 14;
        }
        QCOMPARE(m_control->callTexts(), expected);
        for (int i = 0; i < positions.size(); ++i)
            QCOMPARE(m_control->calls().at(i).position, positions.at(i));
        // A repaired mode is also written back: after the row with 3 the setting itself reads 0.
        QCOMPARE(getConfigValue("devices/captureMode").toInt(), mode);
        QVERIFY(m_session.isInChannel());

        // Leaves the channel so that the next row joins afresh, and puts the user type back to 1
        // for the slots that follow.
        m_session.leaveChannels();
        QVERIFY(m_control->callTexts().contains("leave()"));
        setUser(1);
    }

    // The saved and chosen columns are indexed by kind (speaker, microphone, camera), but lists
    // and engine follow the order microphone, speaker, camera. Keep the two orders apart when
    // adding rows.
    void deviceUpdate_data()
    {
        QTest::addColumn<KaLiveDeviceMap>("map");
        QTest::addColumn<QStringList>("saved");   // speaker, microphone, camera ids ("" none)
        QTest::addColumn<QStringList>("lists");   // kind:id, * when flagged
        QTest::addColumn<QStringList>("chosen");  // saved ids afterwards
        QTest::addColumn<QStringList>("engine");  // device selections reaching the engine

        // The Soundflower entries stand first in their lists on purpose: they must be left out of
        // the session's lists, so picking simply the first engine entry would show up as a wrong
        // choice.
        KaLiveDeviceMap soundflower;
        soundflower[KaLiveMicrophone] = {{"Soundflower (2ch)", "sf2"}, {"USB mic", "usb"}, {"Built-in", "int"}};
        soundflower[KaLiveSpeaker] = {{"Soundflower (64ch)", "sf64"}, {"Headset", "hs"}};
        soundflower[KaLiveCamera] = {{"Front", "cam-a"}, {"Back", "cam-b"}};
        QTest::newRow("saved ids: skipped one falls back, others flag")
            << soundflower << QStringList({"hs", "sf2", "cam-b"})
            << QStringList({"1:usb*", "1:int", "0:hs*", "2:cam-a", "2:cam-b*"})
            << QStringList({"hs", "usb", "cam-b"})
            << QStringList({"setMicrophone(usb)", "setSpeaker(hs)", "setCamera(cam-b)"});
        // With no saved id the first listed device of each kind wins: usb and hs, although hidden
        // entries precede them in the map, and cam-a for the camera. All three ids are then saved.
        QTest::newRow("nothing saved: first engine device, skipped or not")
            << soundflower << QStringList({"", "", ""})
            << QStringList({"1:usb*", "1:int", "0:hs*", "2:cam-a*", "2:cam-b"})
            << QStringList({"hs", "usb", "cam-a"})
            << QStringList({"setMicrophone(usb)", "setSpeaker(hs)", "setCamera(cam-a)"});

        // Separates two ways of ending up with no device. A microphone list holding only a hidden
        // entry still sends setMicrophone() with an empty id, while an empty camera list sends
        // nothing and keeps the saved cam-z. The kind after the camera is ignored, and the unknown
        // speaker id falls back to old.
        KaLiveDeviceMap partial;
        partial[KaLiveMicrophone] = {{"Soundflower (2ch)", "sf2"}};
        partial[KaLiveCamera] = {};
        partial[KaLiveCamera + 1] = {{"Strange", "x"}};
        partial[KaLiveSpeaker] = {{"Gone", "old"}, {"New", "new"}};
        QTest::newRow("only hidden, empty and unknown kinds")
            << partial << QStringList({"missing", "", "cam-z"})
            << QStringList({"0:old*", "0:new"})
            << QStringList({"old", "", "cam-z"})
            << QStringList({"setMicrophone()", "setSpeaker(old)"});
    }

    void deviceUpdate()
    {
        QFETCH(KaLiveDeviceMap, map);
        QFETCH(QStringList, saved);
        QFETCH(QStringList, lists);
        QFETCH(QStringList, chosen);
        QFETCH(QStringList, engine);
        // Saved ids must be in place before the map arrives, because the update reads them to
        // choose. An empty text removes the key, so no id of an earlier row survives.
        for (int kind = 0; kind < 3; ++kind) {
            if (saved.at(kind).isEmpty())
                removeConfigValue(deviceKey(kind));
            else
                setConfigValue(deviceKey(kind), saved.at(kind));
        }
        settle();

        m_control->setDeviceMap(map);
        // The session fetches the map when it handles the update, so this call marks the arrival.
        // settle() has removed earlier ones, which could otherwise end the wait too soon.
        QTRY_VERIFY(m_control->callTexts().contains("deviceMap()"));
        QStringList all;
        // Same kind order as in the lists column, not ascending.
        for (int kind : {1, 0, 2})
            all << describe(m_session.getDevices(kind));
        QCOMPARE(all, lists);
        for (int kind = 0; kind < 3; ++kind)
            QCOMPARE(getConfigValue(deviceKey(kind)).toString(), chosen.at(kind));
        // Drops reads such as deviceMap() and keeps the selections in their order, so a repeated
        // or superfluous selection fails the row.
        QCOMPARE(m_control->callTexts().filter(QRegularExpression("^set(Microphone|Speaker|Camera)")), engine);

        // The selected device is the one really in use.
        for (int kind = 0; kind < 3; ++kind) {
            // A kind without devices must report an empty one even if its setting still holds an
            // id, as with cam-z, so the saved id is compared only where the list has entries.
            const ZmLiveDevice selected = m_session.getSelectedDevice(kind);
            if (m_session.getDevices(kind).isEmpty())
                QVERIFY(selected.id.isEmpty() && selected.name.isEmpty());
            else
                QCOMPARE(selected.id, chosen.at(kind));
        }
    }

    void setDeviceFlagsExactlyOne()
    {
        KaLiveDeviceMap map;
        map[KaLiveCamera] = {{"Front", "cam-a"}, {"Back", "cam-b"}, {"Side", "cam-c"}};
        m_control->setDeviceMap(map);
        // The last deviceUpdate row left no cameras, so a size of three can only come from this
        // map.
        QTRY_COMPARE(m_session.getDevices(ZmLiveDevice::Camera).size(), 3);
        settle();

        m_session.setDevice(ZmLiveDevice::Camera, "cam-c");
        QCOMPARE(describe(m_session.getDevices(ZmLiveDevice::Camera)), QStringList({"2:cam-a", "2:cam-b", "2:cam-c*"}));
        QCOMPARE(m_session.getSelectedDevice(ZmLiveDevice::Camera).name, QStringLiteral("Side"));
        // An id that is not in the list falls back to the first entry. The flag, the setting and
        // the engine must all move to cam-a together, not to the id asked for.
        m_session.setDevice(ZmLiveDevice::Camera, "unplugged");
        QCOMPARE(describe(m_session.getDevices(ZmLiveDevice::Camera)), QStringList({"2:cam-a*", "2:cam-b", "2:cam-c"}));
        QCOMPARE(getConfigValue("devices/camera").toString(), QStringLiteral("cam-a"));
        QCOMPARE(m_control->callTexts().filter("setCamera"), QStringList({"setCamera(cam-c)", "setCamera(cam-a)"}));
        QCOMPARE(m_control->calls().last().position, 8);

        // A device change rebuilds the lists and is logged.
        QTest::ignoreMessage(QtInfoMsg, "devices insert or out cam-d 3 true");
        map[KaLiveCamera].append(qMakePair(QStringLiteral("New"), QStringLiteral("cam-d")));
        // Answers are off while the map is replaced, so the fourth camera has to come in through
        // the device change raised below, not through setDeviceMap itself.
        m_control->setAutoReplies(false);
        m_control->setDeviceMap(map);
        m_control->setAutoReplies(true);
        m_control->raise([](KaLiveObject *o) { emit o->onLiveDeviceChange("cam-d", 3, true); });
        QTRY_COMPARE(m_session.getDevices(ZmLiveDevice::Camera).size(), 4);
        // The fallback above saved cam-a, so the rebuilt list flags index 0 again and does not
        // switch to the camera just added.
        QVERIFY(m_session.getDevices(ZmLiveDevice::Camera).at(0).selected);
    }

    // Notifications raised on an engine thread reach the hub on the GUI
    // thread, with the arguments in the hub's order.
    void notificationsFromEngineThreads()
    {
        ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
        QStringList got;
        QList<Qt::HANDLE> threads;
        // Context of the connections below. It is destroyed before the lists captured by
        // reference, which cuts the connections, so a later slot cannot write into dead locals.
        QObject receiver;
        auto add = [&](const QString &text) {
            got << text;
            threads << QThread::currentThreadId();
        };
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserJoin, &receiver, [&](int u) { add(QString("join:%1").arg(u)); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveUserLeave, &receiver, [&](int u) { add(QString("leave:%1").arg(u)); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveVolumeChanged, &receiver,
                [&](int u, int v) { add(QString("volume:%1:%2").arg(u).arg(v)); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveMicphoneMuted, &receiver,
                [&](int u, bool m) { add(QString("mic:%1:%2").arg(u).arg(m)); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveNetworkQuality, &receiver, [&](int q) { add(QString("quality:%1").arg(q)); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveVoiceQuality, &receiver,
                [&](int q, int d, int u) { add(QString("voice:%1:%2:%3").arg(q).arg(d).arg(u)); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveDisconnected, &receiver, [&] { add("disconnected"); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveResume, &receiver, [&] { add("resume"); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveMixAudioState, &receiver, [&](QString t) { add("mix:" + t); });
        connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveRtcStatus, &receiver,
                [&](int c, int r, int s) { add(QString("rtc:%1:%2:%3").arg(c).arg(r).arg(s)); });

        // Both texts must really be logged: QTest fails the slot if an ignored message does not
        // turn up.
        QTest::ignoreMessage(QtInfoMsg, "video channel resume !");
        QTest::ignoreMessage(QtInfoMsg, "video channel disconnected !");
        // Fifteen notifications go out and ten must arrive. The camera mute, the failed join, the
        // forced offline, the failed validation and the unknown private signal stay silent. Values
        // of private signals are found by key and reordered: userId 1002, delay 80, quality 2
        // becomes voice:2:80:1002.
        m_control->raiseFromThread([](KaLiveObject *o) {
            emit o->onLiveJoinSuccess("1002");
            emit o->onLiveUserLeave("1002");
            emit o->onLiveVolumeChange("1002", 40);
            emit o->onLiveDeviceMute("1002", 1, true);
            emit o->onLiveDeviceMute("1002", 3, true); // camera: not announced
            emit o->onLiveNetworkQuality(3);
            emit o->onLiveNetworkResume();
            emit o->onLiveNetworkDisconnected();
            emit o->onLiveJoinFail("refused");
            emit o->onLiveForceOffline();
            emit o->onLiveInvalidateFail("bad");
            emit o->onLivePrivateSignal("audio_quality", {{"userId", 1002}, {"delay", 80}, {"quality", 2}});
            emit o->onLivePrivateSignal("rtc_status", {{"cputotal", 35}, {"recvBitRate", 800}, {"sendBitRate", 600}});
            emit o->onLivePrivateSignal("audio_mix_event", {{"type", "end"}});
            emit o->onLivePrivateSignal("unknown", {{"type", "x"}});
        });
        const QStringList expected{"join:1002", "leave:1002", "volume:1002:40", "mic:1002:1", "quality:3",
                                   "resume", "disconnected", "voice:2:80:1002", "rtc:35:800:600", "mix:end"};
        QTRY_COMPARE(got.size(), expected.size());
        // Waiting for the size alone would stop at the tenth entry; the pause gives a surplus
        // notification time to show up before the whole list is compared.
        QTest::qWait(20);
        QCOMPARE(got, expected);
        for (Qt::HANDLE t : threads)
            QCOMPARE(t, QThread::currentThreadId());
    }

    void ownAndOtherUids()
    {
        settle();
        KaCpuVideoRender view;
        // The engine sees the view through its interface, whose address may differ from that of
        // the object, so the cast to the interface has to come before the address is printed in
        // hexadecimal.
        const QString viewText = QStringLiteral("view:0x%1")
                                     .arg(reinterpret_cast<quintptr>(static_cast<IKaLiveVideoView *>(&view)), 0, 16);
        // Uid 1001 must end in the local calls, which carry no uid, and 1002 in the remote calls,
        // which do. Clearing a render passes a null view.
        m_session.muteAudio(true, kOwnUid);
        m_session.muteAudio(false, 1002);
        m_session.muteVideo(true, kOwnUid);
        m_session.muteVideo(true, 1002);
        m_session.setVideoRender(&view, kOwnUid);
        m_session.setVideoRender(&view, 1002);
        m_session.clearVideoRender(kOwnUid);
        m_session.clearVideoRender(1002);
        QCOMPARE(m_control->callTexts(),
                 QStringList({"muteLocalAudio(true)", "muteRemoteAudio(1002,false)", "muteLocalVideo(true)",
                              "muteRemoteVideo(1002,true)", "setLocalView(" + viewText + ")",
                              "setRemoteView(" + viewText + ",1002)", "setLocalView(null)", "setRemoteView(null,1002)"}));
    }

    // The float level becomes a percentage by cutting off the fraction: 0.999 gives 99.9 and must
    // pass 99, where rounding would give 100.
    void volumesTruncate_data()
    {
        QTest::addColumn<float>("level");
        QTest::addColumn<int>("passed");
        QTest::newRow("half") << 0.5f << 50;
        QTest::newRow("just below one") << 0.999f << 99;
        QTest::newRow("full") << 1.0f << 100;
        QTest::newRow("silent") << 0.0f << 0;
    }

    void volumesTruncate()
    {
        QFETCH(float, level);
        QFETCH(int, passed);
        settle();
        m_session.setRecordVolume(level);
        m_session.setPlaybackVolume(level);
        QCOMPARE(m_control->callTexts(), QStringList({QStringLiteral("setRecordVolume(%1)").arg(passed),
                                                      QStringLiteral("setPlaybackVolume(%1)").arg(passed)}));
        QCOMPARE(m_control->calls().at(0).position, 11);
        QCOMPARE(m_control->calls().at(1).position, 12);
    }

    void mixingAndDeviceTests()
    {
        settle();
        KaCpuVideoRender preview;
        const QString viewText = QStringLiteral("view:0x%1")
                                     .arg(reinterpret_cast<quintptr>(static_cast<IKaLiveVideoView *>(&preview)), 0, 16);
        // A name outside Latin-1 shows that the path reaches the engine without loss through a
        // narrower encoding.
        const QString file = QString::fromUtf8("/tmp/歌.mp3");
        // The duration comes first and the position second, as the two queries below confirm.
        m_control->setMixerTimes(9000, 1500);
        m_session.startAudioMixing(file, true);
        m_session.pauseAudioMixing();
        m_session.resumeAudioMixing();
        QCOMPARE(m_session.audioMixingPosition(), 1500);
        QCOMPARE(m_session.audioMixingDuration(), 9000);
        m_session.stopAudioMixing();
        // Stopping does not forget the file name.
        QCOMPARE(m_session.audioMixingFile(), file);
        m_session.setAudioMixingVolume(30);
        m_session.setLogFile("/tmp/log/agora.log");
        m_session.setCaptureMode(2);
        m_session.enumerateDevices();
        m_session.startCameraPreview(&preview);
        m_session.stopCameraPreview();
        m_session.startMicrophoneTest();
        m_session.stopMicrophoneTest();
        m_session.startSpeakerTest("/tmp/a.wav");
        m_session.stopSpeakerTest();
        // Removes the lookups of the mixer and device manager objects, so the list holds only the
        // calls made on them and on the engine.
        const QStringList texts = m_control->callTexts().filter(QRegularExpression("^(?!audioMixer|deviceManager)"));
        // One session call can make two engine calls, and their order counts: the preview sets its
        // view before the camera test starts, and clears it before the test ends. Stopping the
        // speaker test sends an empty path with false.
        QCOMPARE(texts, QStringList({"start(" + file + ",true,0,1)", "pause()", "resume()", "position()", "duration()",
                                     "stop()", "setMixingVolume(30)", "setLogFile(/tmp/log/agora.log)",
                                     "setCaptureMode(2)", "enumerateDevices()", "setLocalView(" + viewText + ")",
                                     "cameraTest(true)", "setLocalView(null)", "cameraTest(false)",
                                     "microphoneTest(true)", "microphoneTest(false)", "speakerTest(/tmp/a.wav,true)",
                                     "speakerTest(,false)"}));
        QTRY_VERIFY(!m_session.getDevices(ZmLiveDevice::Camera).isEmpty());
    }
};

ZM_TEST_MAIN(TestZmAgoraLiveManager)
#include "tst_zmagoralivemanager.moc"
