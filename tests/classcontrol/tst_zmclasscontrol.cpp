/*
 * Checks class control in the video area from both sides: tile buttons clicked as a user would,
 * and messages handed in as if another client had sent them. A test signs a user in, opens a Room,
 * acts, and compares the recorded messages, the stored settings, the class record, the widgets and
 * the engine's call log. Signing in comes before the Room, because opening the Room restores or
 * resets the class state. Settings, class record and engine outlive a single test, so init() puts
 * the settings and call log back. Dialogs run modally inside the click or dispatch that opens
 * them, so a timer drives them from within.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "classcontrolfixture.h"

#include "agora/zmagoralivenotify.h"
#include "ui_zmvideocontent.h"
#include "ui_zmvideosetting.h"
#include "utils/zmcommon.h"
#include "view/classroom/video/zmvideocontent.h"
#include "view/classroom/video/zmvideoitem.h"

#include <QComboBox>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSet>

using namespace ZmClassControlTest;

namespace {

// The type under which dispatch() hands over its messages; the contentType inside the content
// tells them apart.
const QString kClassControl = QStringLiteral("classcontrol");

// The tile is not checked: Room::tile() gives null for a uid without a tile, so call this for uids
// that have one.
Ui::ZmVideoContent *tileForm(ZmVideoItem *tile)
{
    return tile->content()->form();
}

// Delivers a message on the calling thread, and the tests compare results right after it returns.
// When the message opens a dialog, this call returns once that dialog has closed. The sender
// counts as vouched unless a test says otherwise.
void dispatch(const QVariantMap &content, int sender,
              ZmAgoraLiveNotify::SenderTrust trust = ZmAgoraLiveNotify::SenderVouched)
{
    ZmAgoraLiveNotify::instance().dispatchMessage(kClassControl, content, sender, 0, trust);
}

// Builds a SetDevice message for `uid`. The end of the type picks the key of the value:
// "micphoneVolume" with 3 gives volume: 3, while "setCamera" with "cam-b" gives deviceId: "cam-b".
QVariantMap setDevice(int uid, const QString &type, const QVariant &value)
{
    QVariantMap c{{"contentType", "SetDevice"}, {"userId", uid}, {"type", type}};
    c.insert(type.endsWith("Volume") ? "volume" : "deviceId", value);
    return c;
}

// Class state of room `roomId` in the settings.
void storeClassState(const QString &roomId, const QString &mics, const QString &paint, const QString &prize,
                     const QString &handup)
{
    // The room id decides what a new Room does with the other four: the id of the current class
    // restores them, another one clears them.
    setConfigValue("class/roomId", roomId);
    setConfigValue("class/micDisList", mics);
    setConfigValue("class/paintEnaList", paint);
    setConfigValue("class/prize", prize);
    setConfigValue("class/handup", handup);
}

// The same five settings in the argument order of storeClassState(), so a test can compare them as
// one list.
QStringList classState()
{
    QStringList out;
    for (const char *key : {"class/roomId", "class/micDisList", "class/paintEnaList", "class/prize", "class/handup"})
        out << getConfigValue(key).toString();
    return out;
}

// The expected text of a recorded OpenVolume message with target 0. The keys stand in alphabetical
// order because QJsonObject sorts them. openVolume(17, 0) gives
// 0:{"contentType":"OpenVolume","open":0,"userId":17}.
QString openVolume(int uid, int open)
{
    return QStringLiteral("0:{\"contentType\":\"OpenVolume\",\"open\":%1,\"userId\":%2}").arg(open).arg(uid);
}

} // namespace

// Class control of the video area: tile buttons, received messages, class
// state between windows, and the modal runs a kick-off may cut short.
class TestZmClassControl : public QObject
{
    Q_OBJECT

private:
    // Test control of the live engine, not owned here; set in initTestCase() and used by the tests
    // after it.
    KaLiveTestControl *m_control = nullptr;
    // Timer from whenDialogRuns(), owned here. Tests that open a dialog set it once, and cleanup()
    // deletes it, so it goes away even when a check ends the test early.
    QTimer *m_driver = nullptr;

    // The pattern may match anywhere in a call's text, so callers anchor it with ^: "^mute" keeps
    // "muteLocalAudio(true)" and leaves out calls that merely contain the word.
    QStringList engineCalls(const QString &pattern)
    {
        return m_control->callTexts().filter(QRegularExpression(pattern));
    }

private slots:
    // The session has to be started first: giveDevices() waits until the live manager lists the
    // two cameras.
    void initTestCase()
    {
        signIn(kStudent17);
        giveDevices();
        m_control = KaLiveEngineManager::instance().testControl();
    }

    // Gives each test and data row an empty class state for room 812, the room of classLesson().
    // With the volume settings removed the defaults apply, 2 for the microphone and 1 for the
    // speaker, which many expected values below count on.
    void init()
    {
        storeClassState("812", "", "", "", "");
        removeConfigValue("devices/recordVolume");
        removeConfigValue("devices/playbackVolume");
        m_control->clearCalls();
    }

    // Also runs after a failed check. The dialog timer and the question handler may hold
    // references to locals of the test that just ended, so both are replaced before another test
    // starts. Sending the deferred deletes finishes off closed dialogs, and the last check catches
    // one still running modally.
    void cleanup()
    {
        delete m_driver;
        m_driver = nullptr;
        ZmTest::answerQuestions({});
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!QApplication::activeModalWidget());
    }

    // The same room continues where it stopped; the next award counts on.
    void restoreSameRoom()
    {
        // Damaged lists on purpose. In "17,,x" the empty and the non-numeric piece each become 0
        // and keep their place, giving 17, 0, 0. In the prizes "bogus" has no uid@count form and
        // is dropped, leaving 9 with 2 and 17 with 1.
        storeClassState("812", "33", "17,,x", "9@2,bogus,17@1", "TRUE");
        signIn(kTeacher);
        Room room;
        const ZmClassRoomInfo c = ZmAppConfig::instance().classInfo();
        QCOMPARE(c.micDisList, QVector<int>({33}));
        QCOMPARE(c.paintEnaList, QVector<int>({17, 0, 0}));
        QCOMPARE(c.prize, (QMap<int, int>{{9, 2}, {17, 1}}));
        QVERIFY(c.handUp);
        QCOMPARE(tileForm(room.tile(kStudent9))->labelReward->text(), QStringLiteral("X2"));
        QCOMPARE(tileForm(room.tile(kStudent17))->labelReward->text(), QStringLiteral("X1"));
        QCOMPARE(tileForm(room.tile(kStudent33))->labelReward->text(), QStringLiteral("X0"));
        // The two buttons read opposite kinds of list: 33 is in the list of muted microphones, so
        // its voice button is off, while 17 is in the list of those allowed to draw, so its pen
        // button is on.
        QVERIFY(!tileForm(room.tile(kStudent33))->btnVoiceQuality->isChecked());
        QVERIFY(tileForm(room.tile(kStudent17))->btnPenColor->isChecked());

        // Student 17 starts with the one award restored above, so the click makes it 2. The
        // message carries that new total, and the settings, the class record and the tile all have
        // to agree with it.
        tileForm(room.tile(kStudent17))->btnReward->click();
        QCOMPARE(room.sent, QStringList("0:{\"contentType\":\"GiveAward\",\"number\":2,\"open\":1,\"userId\":17}"));
        QCOMPARE(getConfigValue("class/prize").toString(), QStringLiteral("9@2,17@2"));
        QCOMPARE(ZmAppConfig::instance().classInfo().prize.value(kStudent17), 2);
        QCOMPARE(tileForm(room.tile(kStudent17))->labelReward->text(), QStringLiteral("X2"));
        QVERIFY(room.tile(kStudent17)->prizeWidget());

        // No tile, no award.
        room.sent.clear();
        room.delegate->onPrizeUser(kSupervisor);
        QVERIFY(room.sent.isEmpty());
        QCOMPARE(getConfigValue("class/prize").toString(), QStringLiteral("9@2,17@2"));
    }

    // Another room throws the stored state away; the class record keeps its own.
    void resetForAnotherRoom()
    {
        // Stored for room 700 while the class is 812, so none of these values may reach the room
        // opened below.
        storeClassState("700", "33", "17", "9@5", "TRUE");
        ZmClassRoomInfo c = classLesson("812");
        c.micDisList = {9};
        c.prize = {{9, 4}};
        c.handUp = true;
        signIn(kStudent9, c);
        Room room;
        QCOMPARE(classState(), QStringList({"812", "", "", "", ""}));
        // The raised hand is the exception in the record: it came in as true and is cleared, while
        // the muted list {9} and the four awards of student 9 stay.
        const ZmClassRoomInfo now = ZmAppConfig::instance().classInfo();
        QVERIFY(!now.handUp);
        QCOMPARE(now.micDisList, QVector<int>({9}));
        QVERIFY(now.paintEnaList.isEmpty());
        QCOMPARE(now.prize, (QMap<int, int>{{9, 4}}));
        QCOMPARE(tileForm(room.tile(kStudent9))->labelReward->text(), QStringLiteral("X4"));
        QVERIFY(!room.tile(kStudent9)->content()->handUp());
    }

    // The teacher's audio button: the muted list, the own microphone, the message.
    void teacherAudioButton()
    {
        signIn(kTeacher);
        Room room;
        // Drops calls logged while signing in and opening the room, so the checks below see what
        // the buttons cause.
        m_control->clearCalls();
        tileForm(room.tile(kStudent17))->btnVoiceQuality->click(); // checked -> off
        QCOMPARE(getConfigValue("class/micDisList").toString(), QStringLiteral("17"));
        QCOMPARE(ZmAppConfig::instance().classInfo().micDisList, QVector<int>({kStudent17}));
        // Muting a student leaves the teacher's own microphone alone; the student's client acts on
        // the message.
        QVERIFY(engineCalls("^mute").isEmpty());
        // The teacher's own uid goes the same way but also mutes the local microphone. The list
        // then holds 17 and the teacher, and switching 17 on again leaves the teacher alone in it.
        room.delegate->onEnableAudio(false, kTeacher);
        room.delegate->onEnableAudio(true, kStudent17);
        QCOMPARE(room.sent, QStringList({openVolume(kStudent17, 0), openVolume(kTeacher, 0), openVolume(kStudent17, 1)}));
        QCOMPARE(getConfigValue("class/micDisList").toString(), QString::number(kTeacher));
        QCOMPARE(engineCalls("^mute"), QStringList("muteLocalAudio(true)"));

        // Another role only sends.
        signIn(kSupervisor);
        // The room opened as teacher stays open while the user changes, so the role counts at the
        // moment of the button, not when the window was made. Student 33 therefore does not enter
        // the stored list.
        room.sent.clear();
        room.delegate->onEnableAudio(false, kStudent33);
        QCOMPARE(room.sent, QStringList(openVolume(kStudent33, 0)));
        QCOMPARE(getConfigValue("class/micDisList").toString(), QString::number(kTeacher));
    }

    // Allowing 17 and 33 and then taking 17 back leaves 33, in the settings and the class record
    // alike.
    void drawingButton()
    {
        signIn(kTeacher);
        Room room;
        room.delegate->onEnablePaint(true, kStudent17);
        room.delegate->onEnablePaint(true, kStudent33);
        room.delegate->onEnablePaint(false, kStudent17);
        QCOMPARE(getConfigValue("class/paintEnaList").toString(), QStringLiteral("33"));
        QCOMPARE(ZmAppConfig::instance().classInfo().paintEnaList, QVector<int>({33}));
        QCOMPARE(room.sent.last(), QStringLiteral("0:{\"contentType\":\"CanDoodle\",\"open\":0,\"userId\":17}"));
    }

    // Columns: the signed-in user, the sender and how far its identity is vouched for, the
    // microphone meant and its new state; then the expected engine calls, the voice button of that
    // tile and the stored muted list. The button starts checked, so a refused mute shows as true.
    void receivedOpenVolume_data()
    {
        QTest::addColumn<int>("own");
        QTest::addColumn<int>("sender");
        QTest::addColumn<ZmAgoraLiveNotify::SenderTrust>("trust");
        QTest::addColumn<int>("uid");
        QTest::addColumn<int>("open");
        QTest::addColumn<QStringList>("mutes");
        QTest::addColumn<bool>("shownOn");
        QTest::addColumn<QString>("mutedList");

        const auto vouched = ZmAgoraLiveNotify::SenderVouched;
        const auto claimed = ZmAgoraLiveNotify::SenderClaimed;
        QTest::newRow("own mic, teacher mutes")
            << kStudent17 << kTeacher << vouched << kStudent17 << 0 << QStringList("muteLocalAudio(true)") << false << "";
        // The button is already on here, yet the engine call is still expected.
        QTest::newRow("own mic, supervisor unmutes")
            << kStudent17 << kSupervisor << vouched << kStudent17 << 1 << QStringList("muteLocalAudio(false)") << true
            << "";
        QTest::newRow("own mic, a student's mute")
            << kStudent17 << kStudent33 << vouched << kStudent17 << 0 << QStringList() << true << "";
        QTest::newRow("own mic, teacher's word unvouched")
            << kStudent17 << kTeacher << claimed << kStudent17 << 0 << QStringList() << true << "";
        QTest::newRow("another's mic is shown off")
            << kStudent33 << kTeacher << vouched << kStudent17 << 0 << QStringList() << false << "";
        QTest::newRow("another's mic, teacher's word unvouched")
            << kStudent33 << kTeacher << claimed << kStudent17 << 0 << QStringList() << true << "";
        QTest::newRow("a student's word on another's mic")
            << kStudent33 << kStudent9 << vouched << kStudent17 << 0 << QStringList() << true << "";
        // A student may speak for its own microphone: sender and uid are both 17, unlike the row
        // before, where 9 speaks about 17 and is ignored.
        QTest::newRow("a student reports its own mic off")
            << kStudent33 << kStudent17 << vouched << kStudent17 << 0 << QStringList() << false << "";
        // The rows with the teacher signed in are the ones that can fill the list. Here the
        // supervisor's mute of 33 is both shown and stored.
        QTest::newRow("teacher keeps a supervisor's mute")
            << kTeacher << kSupervisor << vouched << kStudent33 << 0 << QStringList() << false << "33";
        QTest::newRow("teacher keeps no student's mute")
            << kTeacher << kStudent9 << vouched << kStudent33 << 0 << QStringList() << true << "";
        QTest::newRow("teacher takes no unvouched mute")
            << kTeacher << kSupervisor << claimed << kStudent33 << 0 << QStringList() << true << "";
    }

    // Only a vouched teacher or supervisor switches the own microphone; only
    // their word enters the teacher's muted list (which is re-sent to joiners).
    void receivedOpenVolume()
    {
        QFETCH(int, own);
        QFETCH(int, sender);
        QFETCH(ZmAgoraLiveNotify::SenderTrust, trust);
        QFETCH(int, uid);
        QFETCH(int, open);
        QFETCH(QStringList, mutes);
        QFETCH(bool, shownOn);
        QFETCH(QString, mutedList);
        signIn(own);
        Room room;
        // From here on a mute call can come from the received message alone.
        m_control->clearCalls();
        dispatch({{"contentType", "OpenVolume"}, {"userId", uid}, {"open", open}}, sender, trust);
        QCOMPARE(engineCalls("^mute"), mutes);
        QCOMPARE(tileForm(room.tile(uid))->btnVoiceQuality->isChecked(), shownOn);
        QCOMPARE(getConfigValue("class/micDisList").toString(), mutedList);
    }

    // Seen from student 33, who is neither the sender nor the subject of these messages. The award
    // for 1234 has no tile to go to and must pass without effect.
    void receivedTileMessages()
    {
        signIn(kStudent33);
        Room room;
        dispatch({{"contentType", "CanDoodle"}, {"userId", kStudent17}, {"open", 1}}, kTeacher);
        dispatch({{"contentType", "GiveAward"}, {"userId", kStudent17}, {"number", 5}, {"open", 1}}, kTeacher);
        dispatch({{"contentType", "HandUp"}, {"userId", kStudent9}, {"open", 1}}, kStudent9);
        dispatch({{"contentType", "GiveAward"}, {"userId", 1234}, {"number", 7}}, kTeacher); // no tile
        QVERIFY(tileForm(room.tile(kStudent17))->btnPenColor->isChecked());
        // The number in the message is the total and is shown as it is, here X5.
        QCOMPARE(tileForm(room.tile(kStudent17))->labelReward->text(), QStringLiteral("X5"));
        QVERIFY(room.tile(kStudent17)->prizeWidget());
        QVERIFY(room.tile(kStudent9)->content()->handUp());
        // A received award is the tile's only.
        QCOMPARE(getConfigValue("class/prize").toString(), QString());
        // The class record and the settings stay as they were and nothing is sent back: in this
        // client a received award changes the display, not the count.
        QVERIFY(ZmAppConfig::instance().classInfo().prize.isEmpty());
        QVERIFY(room.sent.isEmpty());
    }

    // A join hears the muted list, then the drawing list, then the own hand.
    void resendOnJoin()
    {
        // Muted 17 and 33, drawing allowed for 33, and the own hand of student 9 raised.
        storeClassState("812", "17,33", "33", "", "TRUE");
        signIn(kStudent9);
        Room room;
        QVERIFY(room.tile(kStudent9)->content()->handUp());
        emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(kStudent33);
        // One message for each list entry, with target 0 rather than the joining user as target.
        // The order is part of the check.
        QCOMPARE(room.sent, QStringList({openVolume(kStudent17, 0), openVolume(kStudent33, 0),
                                         "0:{\"contentType\":\"CanDoodle\",\"open\":1,\"userId\":33}",
                                         "0:{\"contentType\":\"HandUp\",\"open\":1,\"userId\":9}"}));
        room.sent.clear();
        // The own join is no newcomer, so nothing is repeated.
        emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(kStudent9);
        QVERIFY(room.sent.isEmpty());
    }

    // The volumes column lists both settings even where one changes, so each row also shows that
    // the other keeps its default: "2" for the microphone, "1" for the speaker.
    void setDeviceWithoutDialog_data()
    {
        QTest::addColumn<QVariantMap>("content");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<QStringList>("volumes"); // devices/recordVolume, devices/playbackVolume

        // The engine takes the volume times 100: 3 becomes 300 here, and 0.5 becomes 50 in the
        // next row.
        QTest::newRow("microphone volume 3")
            << setDevice(kStudent17, "micphoneVolume", 3) << QStringList("setRecordVolume(300)")
            << QStringList({"3", "1"});
        QTest::newRow("speaker volume 0.5")
            << setDevice(kStudent17, "audioVolume", 0.5) << QStringList("setPlaybackVolume(50)")
            << QStringList({"2", "0.5"});
        // 1e30 is refused as a whole, not cut down to a limit: no engine call, and the setting
        // stays at 1.
        QTest::newRow("volume out of range")
            << setDevice(kStudent17, "audioVolume", 1e30) << QStringList() << QStringList({"2", "1"});
        QTest::newRow("camera") << setDevice(kStudent17, "setCamera", "cam-b") << QStringList("setCamera(cam-b)")
                                << QStringList({"2", "1"});
        QTest::newRow("speaker") << setDevice(kStudent17, "setAudio", "spk-out")
                                 << QStringList("setSpeaker(spk-out)") << QStringList({"2", "1"});
        // "gone" is not among the ids in devices(), so the request ends before the engine.
        QTest::newRow("unknown microphone") << setDevice(kStudent17, "setMicphone", "gone") << QStringList()
                                            << QStringList({"2", "1"});
        QTest::newRow("unknown type") << setDevice(kStudent17, "setPrinter", "p1") << QStringList()
                                      << QStringList({"2", "1"});
        QTest::newRow("another participant's devices")
            << setDevice(kStudent33, "micphoneVolume", 3) << QStringList() << QStringList({"2", "1"});
    }

    // A supervisor's SetDevice for the own user, with no dialog open.
    void setDeviceWithoutDialog()
    {
        QFETCH(QVariantMap, content);
        QFETCH(QStringList, calls);
        QFETCH(QStringList, volumes);
        signIn(kStudent17);
        Room room;
        m_control->clearCalls();
        dispatch(content, kSupervisor);
        // The pattern picks out the volume and device setters and leaves aside other calls the
        // engine logs.
        QCOMPARE(engineCalls("^set(RecordVolume|PlaybackVolume|Camera|Speaker|Microphone)\\("), calls);
        QCOMPARE(QStringList({getConfigValue("devices/recordVolume").toString(),
                              getConfigValue("devices/playbackVolume").toString()}),
                 volumes);
        // The area holds the microphone volume itself as well, and it has to follow the setting.
        QCOMPARE(room.delegate->recordVolume(), volumes.at(0).toFloat());
        QVERIFY(room.sent.isEmpty());
    }

    // Unlike OpenVolume, SetDevice is not open to the teacher: even a vouched teacher is refused
    // here.
    void setDeviceRefused_data()
    {
        QTest::addColumn<int>("sender");
        QTest::addColumn<ZmAgoraLiveNotify::SenderTrust>("trust");
        QTest::newRow("from a student") << kStudent33 << ZmAgoraLiveNotify::SenderVouched;
        QTest::newRow("from the teacher") << kTeacher << ZmAgoraLiveNotify::SenderVouched;
        QTest::newRow("supervisor unvouched") << kSupervisor << ZmAgoraLiveNotify::SenderClaimed;
    }

    void setDeviceRefused()
    {
        QFETCH(int, sender);
        QFETCH(ZmAgoraLiveNotify::SenderTrust, trust);
        signIn(kStudent17);
        Room room;
        m_control->clearCalls();
        dispatch(setDevice(kStudent17, "micphoneVolume", 3), sender, trust);
        dispatch(setDevice(kStudent17, "setCamera", "cam-b"), sender, trust);
        // The whole call list is checked without a filter, so neither the volume nor the camera
        // request may reach the engine in any form.
        QVERIFY(m_control->callTexts().isEmpty());
        QCOMPARE(getConfigValue("devices/recordVolume").toString(), QStringLiteral("2"));
        QCOMPARE(room.delegate->recordVolume(), 2.0f);
    }

    // The own dialog shows the area's volumes; SetDevice messages that arrive
    // while it runs go through it; its volumes come back when it closes.
    void setDeviceWithDialogOpen()
    {
        signIn(kStudent17);
        Room room;
        // Starts from cam-a so that the later cam-b is a real change. It comes before clearCalls()
        // to keep its own engine call out of the comparison.
        ZmAgoraLiveManager::instance().setDevice(ZmLiveDevice::Camera, "cam-a");
        m_control->clearCalls();
        QPointer<ZmVideoSetting> seen;
        QStringList shown;
        // Runs inside the dialog's event loop, while the click() below is still waiting. What it
        // finds goes into `shown` and is compared after the dialog has closed.
        m_driver = whenDialogRuns([&](ZmVideoSetting *dialog) {
            seen = dialog;
            Ui::ZmVideoSetting *f = dialog->form();
            shown << f->labelMicVolume->text() << f->labelPlayerVolume->text();
            shown << QString::number(room.delegate->openSetting() == dialog);
            dispatch(setDevice(kStudent17, "micphoneVolume", 3), kSupervisor);
            dispatch(setDevice(kStudent17, "setCamera", "cam-b"), kSupervisor);
            // An unknown id must leave the camera box where it is, so the line below still reads
            // cam-b. The box is compared by id because both cameras have the name "Webcam".
            dispatch(setDevice(kStudent17, "setCamera", "gone"), kSupervisor);
            shown << f->labelMicVolume->text() << f->cameraBox->currentData().toString();
        });
        tileForm(room.tile(kStudent17))->btnSetting->click();
        QVERIFY(seen);
        QCOMPARE(shown, QStringList({"x2", "x1", "1", "x3", "cam-b"}));
        // Exactly one engine call for each accepted message: with the dialog open, the request
        // must not be carried out by both the dialog and the area.
        QCOMPARE(m_control->callTexts(), QStringList({"setRecordVolume(300)", "setCamera(cam-b)"}));
        QCOMPARE(getConfigValue("devices/recordVolume").toString(), QStringLiteral("3"));
        QCOMPARE(room.delegate->recordVolume(), 3.0f);
        QVERIFY(!room.delegate->openSetting());
        // The closed dialog is deleted through the event loop, so the pointer turns null once the
        // deferred deletes have been sent.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!seen);
    }

    // The volumes the user chose in the own dialog are the area's afterwards.
    void ownDialogVolumesTakenBack()
    {
        // One press on the plus label raises the speaker volume from 1 to 2. The driver then
        // closes the dialog with reject(), so the chosen volume has to be kept on that way out
        // too.
        signIn(kStudent17);
        Room room;
        m_driver = whenDialogRuns([](ZmVideoSetting *dialog) {
            QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), Qt::LeftButton, Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(dialog->form()->labelPlayerPlus, &press);
        });
        room.delegate->onOpenVideoSetting(kStudent17);
        QCOMPARE(room.delegate->playbackVolume(), 2.0f);
        QCOMPARE(getConfigValue("devices/playbackVolume").toString(), QStringLiteral("2"));
    }

    // The supervisor asks for a participant's devices; that client answers;
    // only the asking client opens the remote dialog on the answer.
    void remoteDevices()
    {
        // The inner scope closes the supervisor's room before the student signs in. Both would
        // listen to the same ZmAgoraLiveNotify, so two open rooms would each react to a message
        // meant for one client.
        signIn(kSupervisor);
        {
            Room supervisor;
            tileForm(supervisor.tile(kStudent17))->btnSetting->click();
            // userId names the participant asked, queryId the one asking, here the supervisor with
            // uid 75. The answer carries both back.
            QCOMPARE(supervisor.sent,
                     QStringList("0:{\"contentType\":\"QueryDevice\",\"queryId\":75,\"userId\":17}"));
        }

        signIn(kStudent17);
        // Selects the second microphone, so the active flag in the answer has to follow the device
        // in use and not simply the first in the list.
        ZmAgoraLiveManager::instance().setDevice(ZmLiveDevice::Microphone, "mic-int");
        Room student;
        dispatch({{"contentType", "QueryDevice"}, {"userId", kStudent33}, {"queryId", kSupervisor}}, kSupervisor);
        QVERIFY(student.sent.isEmpty());
        // Only a vouched supervisor (or teacher) asking for itself is answered.
        dispatch({{"contentType", "QueryDevice"}, {"userId", kStudent17}, {"queryId", kSupervisor}}, kSupervisor,
                 ZmAgoraLiveNotify::SenderClaimed);
        // First a student asks in the supervisor's name, then the supervisor asks on behalf of a
        // student. Both fail because sender and queryId must be the same permitted user.
        dispatch({{"contentType", "QueryDevice"}, {"userId", kStudent17}, {"queryId", kSupervisor}}, kStudent33);
        dispatch({{"contentType", "QueryDevice"}, {"userId", kStudent17}, {"queryId", kStudent33}}, kSupervisor);
        QVERIFY(student.sent.isEmpty());
        dispatch({{"contentType", "QueryDevice"}, {"userId", kStudent17}, {"queryId", kSupervisor}}, kSupervisor);
        QCOMPARE(student.sent.size(), 1);
        QVERIFY(student.sent.first().startsWith("0:"));
        // Cuts off the "0:" that sentText() puts in front, leaving plain JSON to parse.
        const QVariantMap answer = QJsonDocument::fromJson(student.sent.first().mid(2).toUtf8()).object().toVariantMap();
        QCOMPARE(answer.value("contentType").toString(), QStringLiteral("DeviceInfo"));
        QCOMPARE(answer.value("userId").toInt(), kStudent17);
        QCOMPARE(answer.value("queryId").toInt(), kSupervisor);
        QCOMPARE(answer.value("micVolume").toDouble(), 2.0);
        QCOMPARE(answer.value("audioVolume").toDouble(), 1.0);
        const QVariantList mics = answer.value("devices").toMap().value("micphone").toList();
        QCOMPARE(mics, QVariantList({QVariantMap{{"name", "USB mic"}, {"id", "mic-usb"}, {"active", false}},
                                     QVariantMap{{"name", "Built-in"}, {"id", "mic-int"}, {"active", true}}}));
        QCOMPARE(answer.value("devices").toMap().value("camera").toList().size(), 2);
        QCOMPARE(answer.value("devices").toMap().value("audio").toList().size(), 2);
        student.close(); // one client per room from here on

        signIn(kSupervisor);
        Room supervisor;
        int opened = 0;
        QStringList shown;
        m_driver = whenDialogRuns([&](ZmVideoSetting *dialog) {
            ++opened;
            shown << QString::number(dialog->isRemote()) << QString::number(dialog->userId())
                  << dialog->form()->micphoneBox->currentData().toString();
        });
        // The same answer addressed to another asker, 99, must open nothing on this client.
        QVariantMap notMine = answer;
        notMine["queryId"] = 99;
        dispatch(notMine, kStudent17);
        QCOMPARE(opened, 0);
        // Not asked: no window.
        dispatch(answer, kStudent17);
        QCOMPARE(opened, 0);
        tileForm(supervisor.tile(kStudent17))->btnSetting->click();
        supervisor.sent.clear();
        // Asked: only the participant asked answers, and only once.
        dispatch(answer, kStudent33);
        // The refused answers must not use up the query: the vouched one from student 17 just
        // after them still opens the dialog.
        dispatch(answer, kStudent17, ZmAgoraLiveNotify::SenderClaimed);
        QCOMPARE(opened, 0);
        dispatch(answer, kStudent17);
        QCOMPARE(opened, 1);
        // The query was used up by the first accepted answer, so repeating that answer opens
        // nothing.
        dispatch(answer, kStudent17);
        QCOMPARE(opened, 1);
        // Remote mode, the participant's uid, and the microphone marked active in the answer,
        // although it stands second in the list.
        QCOMPARE(shown, QStringList({"1", "17", "mic-int"}));
        QVERIFY(!supervisor.delegate->openSetting());
        // Opening and closing the remote dialog without a change sends the participant nothing.
        QVERIFY(supervisor.sent.isEmpty());
    }

    // An answer arriving while a participant's devices are shown opens no
    // second window inside the first (answers in a row would nest modal loops
    // without end).
    void oneRemoteDialogAtATime()
    {
        signIn(kSupervisor);
        Room room;
        // Names no devices or volumes; that is enough to open the dialog.
        const QVariantMap answer{{"contentType", "DeviceInfo"}, {"userId", kStudent17}, {"queryId", kSupervisor}};
        // Each answer answers a query of its own.
        const auto ask = [&] { tileForm(room.tile(kStudent17))->btnSetting->click(); };
        // Addresses of the dialogs met, for counting; they are compared and never followed. Two
        // entries would mean that a second window opened inside the first.
        QSet<QWidget *> seen;
        bool again = false;
        // Two timers share the work: `second` sends another answer while the first dialog is open,
        // and `closer` waits for that and then closes whatever dialog is on top.
        QTimer second;
        second.setInterval(5);
        connect(&second, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<ZmVideoSetting *>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // Stopping comes first, since a nested dialog would run its own event loop and fire
            // this timer again. `again` is set before the dispatch for the same reason: `closer`
            // must be able to end a dialog that the dispatch opens.
            second.stop();
            seen.insert(dialog);
            again = true;
            ask();
            dispatch(answer, kStudent17);
        });
        QTimer closer;
        closer.setInterval(5);
        connect(&closer, &QTimer::timeout, this, [&] {
            auto *dialog = qobject_cast<ZmVideoSetting *>(QApplication::activeModalWidget());
            if (!again || !dialog)
                return;
            // Keeps running after a close, so a nested window would be recorded and closed on one
            // tick and the outer one on a later tick, and the test would fail by count instead of
            // hanging.
            seen.insert(dialog);
            dialog->reject();
        });
        second.start();
        closer.start();
        ask();
        dispatch(answer, kStudent17);
        QVERIFY(again);
        QCOMPARE(seen.size(), 1);
        // Closed, the next answer opens one again.
        again = false;
        // With `again` back to false, `closer` leaves the next dialog open until `second` has sent
        // its answer into it.
        seen.clear();
        second.start();
        ask();
        dispatch(answer, kStudent17);
        QVERIFY(again);
        QCOMPARE(seen.size(), 1);
    }

    // No sends nothing; a kick for a uid without a member record asks with an
    // empty name.
    void kickQuestion()
    {
        signIn(kSupervisor);
        Room room;
        QStringList questions;
        bool answer = false;
        // The handler reads `answer` by reference, so setting it to true further down turns the
        // next reply from No to Yes.
        ZmTest::answerQuestions([&](const QString &text) {
            questions << text;
            return answer;
        });
        tileForm(room.tile(kStudent17))->btnKickOff->click();
        QVERIFY(room.sent.isEmpty());
        answer = true;
        // Called directly, since 1234 has no tile and so no button to click.
        room.delegate->onKickOffUser(1234);
        QCOMPARE(questions, QStringList({"是否将\"Anna\"踢出教室？", "是否将\"\"踢出教室？"}));
        // The message goes to the one kicked out, 1234, and not to target 0 like the other
        // messages in these tests.
        QCOMPARE(room.sent, QStringList("1234:{\"contentType\":\"kickOff\",\"userId\":1234}"));
    }

    // A kick-off of the own user deletes the window and its video area while
    // a device dialog runs; nothing of them is touched afterwards.
    void kickOffDuringOwnDialog()
    {
        signIn(kStudent17);
        Room room;
        QPointer<ZmVideoSetting> seen;
        m_driver = whenDialogRuns([&](ZmVideoSetting *dialog) {
            seen = dialog;
            // Deletes the video area and the window while the click() that opened the dialog is
            // still on the call stack. When the dialog's loop ends, the code that opened it goes
            // on and must not use its members or the button.
            room.close();
            QVERIFY(!dialog->isVisible()); // the dialog ends with the classroom
        });
        // Fetched before the click because room.tile() goes through the delegate, which is null
        // afterwards. The button is gone by then too, so the pointer must not be used again.
        QPushButton *button = tileForm(room.tile(kStudent17))->btnSetting;
        button->click();
        QVERIFY(!room.delegate);
        // The dialog object still exists right after the classroom is gone; it goes with the
        // deferred deletes sent next.
        QVERIFY(seen);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(!seen);
    }

    // The same cut, but here the dialog is opened by a received answer, so it is the message
    // handler under dispatch() that resumes after its video area was deleted.
    void kickOffDuringRemoteDialog()
    {
        signIn(kSupervisor);
        Room room;
        bool ran = false;
        m_driver = whenDialogRuns([&](ZmVideoSetting *) {
            ran = true;
            room.close();
        });
        // Sends the query first; without it the answer below would be ignored and no dialog would
        // open.
        tileForm(room.tile(kStudent17))->btnSetting->click();
        dispatch({{"contentType", "DeviceInfo"}, {"userId", kStudent17}, {"queryId", kSupervisor}}, kStudent17);
        QVERIFY(ran);
        QVERIFY(!room.delegate);
    }
};

// These tests need widgets and modal dialogs, hence not the guiless main. The moc file is included
// below because the Q_OBJECT class is declared in this .cpp.
ZM_TEST_MAIN(TestZmClassControl)
#include "tst_zmclasscontrol.moc"
