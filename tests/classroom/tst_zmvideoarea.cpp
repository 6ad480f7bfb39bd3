// The video area: tiles of the members, their layout, joins and leaves, the
// room events, the volumes, and the lesson recording's calls into the
// recorder library (in its test mode).
#include "classroomfixture.h"
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "agora/zmagoralivenotify.h"
#include "ui_zmvideocontent.h"
#include "utils/zmcommon.h"
#include "view/classroom/video/zmclasscontrol.h"
#include "view/classroom/video/zmvideocontent.h"
#include "view/classroom/video/zmvideoitem.h"
#include "view/classroom/video/zmvideoviewdelegate.h"

#include <libmedia_test.h>
#include <rmeventdispatcher.h>

#include <QFileInfo>
#include <QJsonDocument>
#include <QPushButton>

using namespace ZmClassroomTest;

namespace {

// Recorder calls logged since init() last cleared the log, in call order and as text with their
// arguments, so a test can compare a whole sequence at once.
QStringList mediaCalls()
{
    QStringList out;
    for (const std::string &c : libmedia_test_calls())
        out << QString::fromStdString(c);
    return out;
}

// QJsonObject keeps its keys sorted, so the compact text is the same whatever order the fields
// were inserted in, and can be compared as a plain string.
QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

// The dispatcher is one instance for the whole process, so an event reaches the area under test
// without the test calling any of its handlers.
void dispatch(const QString &event, const RmAny &payload)
{
    RmEventDispatcher::instance().dispatchEvent(event, payload);
}

// The delegate with its sends recorded (they outlive the delegate).
class SendSpyDelegate : public ZmVideoViewDelegate
{
public:
    using ZmVideoViewDelegate::ZmVideoViewDelegate;
    // The list is shared by all delegates of this class, so a test that looks at a second exchange
    // has to clear it first.
    static QStringList &sent()
    {
        static QStringList s;
        return s;
    }
    // Replaces the real sending, so nothing leaves the process. An entry reads like: classcontrol
    // {"contentType":"kickOff","userId":17} -> 17.
    void send(const QString &type, const QJsonObject &content, int userId) override
    {
        sent() << QStringLiteral("%1 %2 -> %3").arg(type, compact(content)).arg(userId);
    }
};

} // namespace

// Each test enters a lesson in some role, puts a delegate on a fresh room form and drives it
// through hub signals or room events. Results are read from the tiles, the settings, the
// recorder's call log and the engine calls noted by the test control. Much of this state is global
// to the process, which is why init() resets it before each test and each data row.
class TestZmVideoArea : public QObject
{
    Q_OBJECT

private:
    // The test side of the live session: it notes the engine calls, which callTexts() returns and
    // clearCalls() drops. init() fetches it again before each test.
    KaLiveTestControl *m_control = nullptr;
    // The hub is a singleton, so a signal emitted here reaches every delegate that is alive and
    // connected, not only the one created last.
    ZmAgoraLiveNotify &hub() { return ZmAgoraLiveNotify::instance(); }

    // Plays the part of the live engine reporting a member. The tests check the outcome straight
    // after the emit, so they depend on the signal being handled synchronously, without a turn of
    // the event loop.
    void join(int uid) { emit hub().onAgoraLiveUserJoin(uid); }
    void leave(int uid) { emit hub().onAgoraLiveUserLeave(uid); }

    // The lesson's local time as the recordings see it.
    static QDateTime lessonTime() { return QDateTime(QDate(2026, 3, 4), QTime(5, 6, 7)); }

private slots:
    // Test mode has to be on before the first delegate exists, since a student's join is enough to
    // make one call the recorder.
    void initTestCase()
    {
        libmedia_set_test_mode(true);
        m_control = startSession(kTeacher);
    }

    // Puts the global state back to a teacher in the default lesson. Tests that need another role
    // or other members call enter() themselves, before they create the delegate.
    void init()
    {
        enter(kTeacher);
        m_control = startSession(kTeacher);
        libmedia_test_clear_calls();
        // An observer left over from an earlier test would hold a reference to a local variable of
        // that test; the same goes for the question callback reset below.
        libmedia_test_set_observer({});
        // 1 lets the recorder's start-up succeed; recordingOnlyOnTheTeachersClient() sets 0 to
        // make it fail.
        libmedia_test_set_startup_result(1);
        ZmTest::answerQuestions({});
        SendSpyDelegate::sent().clear();
    }

    // One hidden tile per member, in the column, keyed by uid.
    void tilesOfTheMembers()
    {
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        // The keys are compared in uid order, whereas the layout below is checked for the order of
        // the member list, so the two must not be mixed up.
        QCOMPARE(area.items().keys(), QList<int>({kStudent17, kStudent33, kTeacher}));
        QCOMPARE(room.form.leftLayout->count(), 3);
        QCOMPARE(room.form.leftLayout->itemAt(0)->widget(), area.items().value(kTeacher)); // member order
        QCOMPARE(room.form.leftLayout->alignment(), Qt::AlignTop);
        for (ZmVideoItem *tile : area.items()) {
            QCOMPARE(tile->parentWidget(), room.form.widgetLeft);
            QVERIFY(tile->isHidden() && tile->content()->isHidden());
        }
        // A tile deleted with the window leaves no dangling entry behind.
        delete area.items().value(kStudent33);
        // The delegate has to notice that a tile was destroyed from outside. The layout call and
        // the join that follow would otherwise reach a deleted widget.
        QCOMPARE(area.items().keys(), QList<int>({kStudent17, kTeacher}));
        area.layoutItems(1000, 600);
        join(kStudent33);
    }

    // A member listed twice gets one tile.
    void memberListedTwice()
    {
        ZmClassRoomInfo c = lesson();
        // The list now has four entries for three members, the second one appearing twice.
        c.members.append(c.members.at(1));
        enter(kTeacher, c);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        QCOMPARE(area.items().size(), 3);
        // Looking at the map alone is not enough: a second tile under the same uid would replace
        // the first there, yet both would remain as children of the column.
        QCOMPARE(room.form.widgetLeft->findChildren<ZmVideoItem *>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
        QCOMPARE(room.form.leftLayout->count(), 3);
    }

    // Restored class state shows on the tiles.
    void classStateOnTheTiles()
    {
        ZmClassRoomInfo c = lesson();
        c.prize = {{kStudent17, 2}, {kStudent33, 0}};
        c.paintEnaList = {kStudent33};
        c.micDisList = {kStudent17};
        enter(kStudent17, c);
        startSession(kStudent17);
        // The hand-up flag comes from the settings of the same room.
        setConfigValue(QStringLiteral("class/roomId"), c.roomId);
        for (const char *key : {"class/micDisList", "class/paintEnaList", "class/prize"})
            setConfigValue(QLatin1String(key), QString());
        // Stored before the delegate is created, because the tiles are expected to show the
        // restored state right after construction, with no event in between.
        setConfigValue(QStringLiteral("class/handup"), QStringLiteral("TRUE"));
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        // Fetches the tile's form by uid at each use. The uid must belong to a member, since the
        // tile pointer is followed unchecked.
        const auto form = [&](int uid) { return area.items().value(uid)->content()->form(); };
        QCOMPARE(form(kStudent17)->labelReward->text(), QStringLiteral("X2"));
        // A stored count of zero is still written out as X0 and does not leave the label blank.
        QCOMPARE(form(kStudent33)->labelReward->text(), QStringLiteral("X0"));
        QVERIFY(form(kStudent33)->btnPenColor->isChecked());
        // An unchecked voice button stands for a muted microphone, so the member on the disabled
        // list must have it off.
        QVERIFY(!form(kStudent17)->btnVoiceQuality->isChecked());
        QVERIFY(area.items().value(kStudent17)->content()->handUp());
        QVERIFY(!area.items().value(kTeacher)->content()->handUp());
        // The muted member is the own user here, so the restored state must reach the engine as
        // well and not just the button.
        QVERIFY(m_control->callTexts().contains(QStringLiteral("muteLocalAudio(true)")));
    }

    // Tiles are 4:3 with fractions dropped. In the first row the height decides: 280 high gives
    // 280 * 4 / 3 = 373 wide. In the second the width decides: 300 wide gives 300 * 3 / 4 = 225
    // high. The third row's name puts the height first, but its values are width 730 and height
    // 970; 293 high gives 390 wide.
    void layout_data()
    {
        QTest::addColumn<int>("members");
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<QSize>("tile"); // invalid: nothing laid out
        QTest::newRow("2 tiles, 600 high") << 2 << 1000 << 600 << QSize(373, 280);
        QTest::newRow("2 tiles, 300 wide") << 2 << 300 << 600 << QSize(300, 225);
        QTest::newRow("3 tiles, 970 x 730") << 3 << 730 << 970 << QSize(390, 293);
        QTest::newRow("no tile") << 0 << 730 << 970 << QSize();
        QTest::newRow("too low") << 2 << 1000 << 40 << QSize();
        QTest::newRow("negative width") << 2 << -5 << 600 << QSize();
        QTest::newRow("negative height") << 3 << 730 << -970 << QSize();
    }

    void layout()
    {
        QFETCH(int, members);
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(QSize, tile);
        ZmClassRoomInfo c = lesson();
        // Keeps the first members of the lesson; 0 leaves the area without a tile.
        c.members.resize(members);
        enter(kTeacher, c);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        QCOMPARE(room.form.leftLayout->spacing(), 10);
        // Remembered because a size that cannot be laid out must leave the column's width as it
        // was, not set it to zero or a negative value.
        const int widthBefore = room.form.widgetLeft->maximumWidth();
        area.layoutItems(width, height);
        if (!tile.isValid()) {
            QCOMPARE(room.form.widgetLeft->maximumWidth(), widthBefore);
            // QWIDGETSIZE_MAX is Qt's default for a widget without a limit, so this proves that no
            // fixed size was applied to the tiles.
            for (ZmVideoItem *t : area.items())
                QCOMPARE(t->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
            return;
        }
        // Equal minimum and maximum make the size fixed, so the layout can neither stretch nor
        // squeeze a tile afterwards. The column is pinned to the tile width in the same way.
        for (ZmVideoItem *t : area.items()) {
            QCOMPARE(t->size(), tile);
            QCOMPARE(t->minimumSize(), tile);
            QCOMPARE(t->maximumSize(), tile);
        }
        QCOMPARE(room.form.widgetLeft->minimumWidth(), tile.width());
        QCOMPARE(room.form.widgetLeft->maximumWidth(), tile.width());
    }

    // Joins show tiles, leaves hide them; while minimised a join only marks
    // the member online, and the restore shows the online members.
    void joinsLeavesAndMinimised()
    {
        RoomWindow room;
        // isVisible() is true only when all parents are shown too, so the window must be open for
        // the checks on the contents. isHidden() looks at the widget's own flag alone.
        room.window->show();
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        ZmVideoItem *s17 = area.items().value(kStudent17);
        ZmVideoItem *s33 = area.items().value(kStudent33);
        join(kStudent17);
        QVERIFY(!s17->isHidden() && s17->content()->isVisible());
        QVERIFY(ZmAppConfig::instance().memberInfo(kStudent17).online);
        leave(kStudent17);
        QVERIFY(s17->isHidden() && s17->content()->isHidden());
        QVERIFY(!ZmAppConfig::instance().memberInfo(kStudent17).online);

        // The payload is the new state: true for minimised, false for restored.
        dispatch(QStringLiteral("EVT_ROOMSIZE_CHANGED"), RmAny(true));
        QVERIFY(area.isMinimised());
        join(kStudent17);
        join(kStudent33);
        // This member comes and goes while minimised, so the restore must go by who is online at
        // that moment, not by who joined in the meantime.
        leave(kStudent33);
        QVERIFY(s17->isHidden() && s33->isHidden());
        QVERIFY(ZmAppConfig::instance().memberInfo(kStudent17).online);
        dispatch(QStringLiteral("EVT_ROOMSIZE_CHANGED"), RmAny(false));
        QVERIFY(!area.isMinimised());
        QVERIFY(!s17->isHidden() && s17->content()->isVisible());
        QVERIFY(s33->isHidden()); // left before the restore

        // Reports about a uid without a tile change nothing.
        join(4242);
        leave(4242);
    }

    void roomEvents()
    {
        // The hand-up event carries no uid and applies to the own user's tile, so the test enters
        // as a student who has one.
        enter(kStudent17);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        dispatch(QStringLiteral("EVT_RCV_COLOR"), RmAny(QVariantMap{{"sender", kStudent33}, {"color", "#ff00ff00"}}));
        QCOMPARE(area.items().value(kStudent33)->content()->form()->widgetColor->styleSheet(),
                 QStringLiteral("background-color : #ff00ff00;border-radius : 5px;"));
        // No tile belongs to this sender; the event has to be dropped without following a missing
        // entry.
        dispatch(QStringLiteral("EVT_RCV_COLOR"), RmAny(QVariantMap{{"sender", 4242}, {"color", "#ff000000"}}));
        dispatch(QStringLiteral("EVT_SHOW_HANDUP"), RmAny(true));
        QVERIFY(area.items().value(kStudent17)->content()->handUp());
        dispatch(QStringLiteral("EVT_SHOW_HANDUP"), RmAny(false));
        QVERIFY(!area.items().value(kStudent17)->content()->handUp());

        // A supervisor has no tile of its own: nothing happens.
        enter(kSupervisor);
        // A second window and delegate are needed because the first area was built for the
        // student. Only the new area's tiles are checked below.
        RoomWindow room2;
        ZmVideoViewDelegate supervisorArea(&room2.form, &lessonTime);
        dispatch(QStringLiteral("EVT_SHOW_HANDUP"), RmAny(true));
        for (ZmVideoItem *t : supervisorArea.items())
            QVERIFY(!t->content()->handUp());
    }

    void supervisorJoinMutes()
    {
        enter(kSupervisor);
        startSession(kSupervisor);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        // Creating the delegate already sets the volumes on the engine; those calls are dropped so
        // that the lists below hold only what the joins cause.
        m_control->clearCalls();
        join(kStudent17);
        QVERIFY(m_control->callTexts().isEmpty());
        // Only the supervisor's own join mutes the outgoing sound and picture; the student's join
        // before it left the engine alone.
        join(kSupervisor);
        QCOMPARE(m_control->callTexts(), QStringList({"muteLocalAudio(true)", "muteLocalVideo(true)"}));
        QVERIFY(mediaCalls().isEmpty());
    }

    // An invalid QVariant means the setting is absent. The engine takes percent, so a stored 0.5
    // becomes 50 and 3 becomes 300. A record volume of 0 is replaced by 2, and a missing playback
    // volume by 1.
    void volumes_data()
    {
        QTest::addColumn<QVariant>("storedRecord");
        QTest::addColumn<QVariant>("storedPlayback");
        QTest::addColumn<QString>("record");
        QTest::addColumn<QString>("playback");
        QTest::addColumn<QStringList>("engine");
        QTest::newRow("0 and missing") << QVariant("0") << QVariant() << "2" << "1"
                                       << QStringList({"setRecordVolume(200)", "setPlaybackVolume(100)"});
        QTest::newRow("kept") << QVariant("0.5") << QVariant("3") << "0.5" << "3"
                              << QStringList({"setRecordVolume(50)", "setPlaybackVolume(300)"});
    }

    void volumes()
    {
        QFETCH(QVariant, storedRecord);
        QFETCH(QVariant, storedPlayback);
        QFETCH(QString, record);
        QFETCH(QString, playback);
        QFETCH(QStringList, engine);
        // Settings outlive a data row, so both are removed first; otherwise the missing case would
        // find the value of an earlier row.
        removeConfigValue(QStringLiteral("devices/recordVolume"));
        removeConfigValue(QStringLiteral("devices/playbackVolume"));
        if (storedRecord.isValid())
            setConfigValue(QStringLiteral("devices/recordVolume"), storedRecord);
        if (storedPlayback.isValid())
            setConfigValue(QStringLiteral("devices/playbackVolume"), storedPlayback);
        RoomWindow room;
        m_control->clearCalls();
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        // The replaced values are also written back to the settings, not just used for this
        // lesson.
        QCOMPARE(getConfigValue(QStringLiteral("devices/recordVolume")).toString(), record);
        QCOMPARE(getConfigValue(QStringLiteral("devices/playbackVolume")).toString(), playback);
        QCOMPARE(QString::number(area.recordVolume()), record);
        QStringList volumeCalls;
        for (const QString &c : m_control->callTexts()) {
            // Keeps the comparison to the volume calls, so other engine calls made during
            // construction do not matter.
            if (c.contains(QStringLiteral("Volume")))
                volumeCalls << c;
        }
        QCOMPARE(volumeCalls, engine);
    }

    // The name is the start time followed by the room id: 2026-03-04 05:06:07 in room 812 gives
    // 2026-03-04-05-06-07-812. A trial lesson adds -exp.
    void recordingPath_data()
    {
        QTest::addColumn<bool>("trial");
        QTest::addColumn<QString>("name");
        QTest::newRow("regular") << false << "2026-03-04-05-06-07-812.mp4";
        QTest::newRow("trial") << true << "2026-03-04-05-06-07-812-exp.mp4";
    }

    // The teacher's first student join starts one recording, into the
    // recordings folder, named by the start time and the room.
    void recordingPath()
    {
        QFETCH(bool, trial);
        QFETCH(QString, name);
        ZmClassRoomInfo c = lesson();
        c.isExperience = trial;
        enter(kTeacher, c);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        // Neither the teacher's own join nor a supervisor's counts as the start of the lesson.
        join(kTeacher);
        join(kSupervisor);
        QVERIFY(mediaCalls().isEmpty());
        join(kStudent17);
        // A second student, a student coming back and an explicit start must all leave the running
        // recording alone; the exact call list below would show a second start.
        join(kStudent33);
        leave(kStudent17);
        join(kStudent17);
        area.startRecord();
        const QString file = getRecordPath() + QStringLiteral("/tch_57/812/") + name;
        QCOMPARE(mediaCalls(), QStringList({"libmedia_startup()", "libmedia_set_audioin(Tone microphone)",
                                            "libmedia_set_record_window_titile(Zemiko Live Room)",
                                            QStringLiteral("libmedia_start_record(%1,15,0)").arg(file)}));
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY(area.isRecording() && area.isMediaStarted());
        QCOMPARE(area.recordFile(), file);
        area.closeRoom();
        // Skips the four calls of the start, leaving what closing the room added.
        QCOMPARE(mediaCalls().mid(4), QStringList({"libmedia_stop_record(1)"}));
        QVERIFY(area.items().isEmpty());
        join(kStudent33); // the map is empty: nothing shows, nothing starts
        // Four calls from the start and one stop; the late join added none.
        QCOMPARE(mediaCalls().size(), 5);
    }

    // Students' and supervisors' clients never record; a failed start-up is
    // tried again at the next start; a start the recorder refuses leaves
    // nothing to stop.
    void recordingOnlyOnTheTeachersClient()
    {
        enter(kStudent17);
        {
            // The inner block destroys the student's area before the teacher enters, so it is no
            // longer there to receive later signals.
            RoomWindow room;
            ZmVideoViewDelegate area(&room.form, &lessonTime);
            join(kStudent33);
            join(kTeacher);
        }
        QVERIFY(mediaCalls().isEmpty());

        enter(kTeacher);
        RoomWindow room;
        ZmVideoViewDelegate first(&room.form, &lessonTime);
        libmedia_test_set_startup_result(0);
        first.startRecord();
        QVERIFY(!first.isMediaStarted());
        // Start-up and recording are tracked apart: the start itself was accepted although the
        // start-up reported failure.
        QVERIFY(first.isRecording());
        libmedia_test_set_startup_result(1);
        RoomWindow room2;
        ZmVideoViewDelegate second(&room2.form, &lessonTime);
        // Both areas use the same lesson time and room, so they arrive at the same file name.
        // Clearing up after the refused start must therefore not remove the file the first area is
        // recording to.
        second.startRecord(); // the recorder refuses: one runs already
        QVERIFY(!second.isRecording());
        QVERIFY(QFileInfo::exists(first.recordFile())); // the running one's file stays
        QCOMPARE(mediaCalls().filter("libmedia_startup").size(), 2);
        // A refused start at another time leaves no empty file behind.
        RoomWindow room3;
        // Three minutes later, so that this refused start has a file name of its own and its
        // clean-up can be seen.
        ZmVideoViewDelegate third(&room3.form, [] { return QDateTime(QDate(2026, 3, 4), QTime(5, 9, 7)); });
        third.startRecord();
        QVERIFY(!third.isRecording());
        QVERIFY(third.recordFile() != first.recordFile());
        QVERIFY(!QFileInfo::exists(third.recordFile()));
        // Closing an area whose start was refused must not stop the recording that belongs to the
        // first one.
        second.closeRoom();
        QVERIFY(mediaCalls().filter("stop").isEmpty());
        first.stopRecord();
        // A repeated stop does nothing, so the log holds a single stop call.
        first.stopRecord();
        QCOMPARE(mediaCalls().filter("stop"), QStringList({"libmedia_stop_record(1)"}));
    }

    // Room ids and teacher ids that are not plain numbers never become a path.
    void unsafeIdsRefused_data()
    {
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<int>("teacherId");
        QTest::newRow("dot dot") << "../812" << kTeacherId;
        QTest::newRow("slash") << "8/12" << kTeacherId;
        QTest::newRow("semicolon") << "812;x" << kTeacherId;
        QTest::newRow("empty") << "" << kTeacherId;
        // The room id is valid in this row, so the refusal can only come from the teacher's id.
        QTest::newRow("negative teacher") << "812" << -3;
    }

    void unsafeIdsRefused()
    {
        QFETCH(QString, roomId);
        QFETCH(int, teacherId);
        enter(kTeacher, lesson(roomId));
        ZmAppUserInfo own = ZmAppConfig::instance().userInfo();
        // Changed after enter(), which sets up the user, and before the delegate is created.
        own.id = teacherId;
        ZmAppConfig::instance().setUserInfo(own);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        // Taken before the join that would start a recording. An id such as ../812 below the
        // teacher's folder would end up as a new 812 entry directly in the recordings folder, and
        // the comparison would show it.
        const QStringList before = QDir(getRecordPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        join(kStudent17);
        QVERIFY(!area.isRecording());
        QVERIFY(mediaCalls().isEmpty());
        QCOMPARE(QDir(getRecordPath()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(!QFileInfo::exists(getRecordPath() + QStringLiteral("/../812")));
    }

    // Close order: the tiles go first, then the recording stops - also when
    // the area is deleted with a recording running.
    void tilesGoBeforeTheRecorderStops()
    {
        QStringList order;
        // The observer notes the stop while the call is being made, so its place among the
        // destroyed tiles is the real order. The call log alone could not tell that.
        libmedia_test_set_observer([&order](const std::string &call) {
            if (call.find("stop") != std::string::npos)
                order << QStringLiteral("stop");
        });
        RoomWindow room;
        // Created with new so that the test decides when the area goes, while the window is still
        // there.
        auto *area = new ZmVideoViewDelegate(&room.form);
        for (ZmVideoItem *t : area->items())
            connect(t, &QObject::destroyed, this, [&order] { order << QStringLiteral("tile"); });
        join(kStudent17);
        QVERIFY(area->isRecording());
        delete area;
        QCOMPARE(order, QStringList({"tile", "tile", "tile", "stop"}));
        // The observer refers to the local list, so it is removed before the list goes out of
        // scope.
        libmedia_test_set_observer({});

        // Without a recording the area leaves the tiles to the window.
        auto *idle = new ZmVideoViewDelegate(&room.form);
        // Collected beforehand, because the map goes away with the delegate while the tiles live
        // on as children of the column.
        const QList<ZmVideoItem *> tiles = idle->items().values();
        delete idle;
        QCOMPARE(room.form.widgetLeft->findChildren<ZmVideoItem *>(QString(), Qt::FindDirectChildrenOnly).size(), 3);
        // Deleting a child widget also takes it out of its parent, so the window does not delete
        // the tiles a second time.
        qDeleteAll(tiles);
    }

    // A supervisor's kick-off of the own user ends the recording at once;
    // the same message unvouched, from another role or for another user
    // does not. So does the lesson's forced end.
    void kickOffAndForcedEndStopTheRecording_data()
    {
        // Only the first row meets all the conditions; each of the others breaks exactly one of
        // them: the vouching, the sender's role or the target.
        QTest::addColumn<int>("sender");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<bool>("stops");
        QTest::newRow("supervisor") << kSupervisor << kTeacher << true << true;
        QTest::newRow("supervisor, claimed only") << kSupervisor << kTeacher << false << false;
        QTest::newRow("student") << kStudent17 << kTeacher << true << false;
        QTest::newRow("another user") << kSupervisor << kStudent17 << true << false;
    }

    void kickOffAndForcedEndStopTheRecording()
    {
        QFETCH(int, sender);
        QFETCH(int, target);
        QFETCH(bool, vouched);
        QFETCH(bool, stops);
        RoomWindow room;
        ZmVideoViewDelegate area(&room.form, &lessonTime);
        join(kStudent17);
        QVERIFY(area.isRecording());
        // The target is named in the content as well as being the receiver of the message, so the
        // row for another user differs in both.
        const QVariantMap content = ZmClassControl::kickOff(target).toVariantMap();
        if (vouched)
            hub().dispatchMessage("classcontrol", content, sender, target, ZmAgoraLiveNotify::SenderVouched);
        else
            hub().dispatchMessage("classcontrol", content, sender, target);
        QCOMPARE(!area.isRecording(), stops);
        QCOMPARE(mediaCalls().filter("stop").size(), stops ? 1 : 0);
        // The forced end stops the recording in the rows where the kick-off did not. In the first
        // row it is already stopped, so the count stays at one stop in every case.
        emit hub().onAgoraLiveSyncQuit(QStringLiteral("ended"));
        QVERIFY(!area.isRecording());
        QCOMPARE(mediaCalls().filter("stop").size(), 1);
    }

    // The kick question: Yes sends kickOff to the member; a classroom deleted
    // while the question was open sends nothing.
    void kickQuestion()
    {
        enter(kSupervisor);
        startSession(kSupervisor);
        RoomWindow room;
        // Created with new because the second question deletes it in the middle of its own signal
        // handling.
        auto *area = new SendSpyDelegate(&room.form);
        QString asked;
        ZmTest::answerQuestions([&asked](const QString &text) {
            asked = text;
            // true answers the question with Yes.
            return true;
        });
        area->items().value(kStudent17)->content()->form()->btnKickOff->click();
        QCOMPARE(asked, QString::fromUtf8("是否将\"Anna\"踢出教室？"));
        QCOMPARE(SendSpyDelegate::sent(),
                 QStringList({"classcontrol {\"contentType\":\"kickOff\",\"userId\":17} -> 17"}));

        SendSpyDelegate::sent().clear();
        ZmTest::answerQuestions([&area](const QString &) {
            // The area is captured by reference, so the test's own pointer is cleared as well and
            // is not used again after the delete.
            delete area; // the own user was removed meanwhile: the classroom went
            area = nullptr;
            return true;
        });
        // Fetched while the area still exists; the callback has set the pointer to null by the
        // time the emit returns.
        ZmVideoContent *tile = area->items().value(kStudent33)->content();
        QPointer<ZmVideoContent> guard(tile);
        // Control comes back from the question into a handler whose delegate is gone. The handler
        // has to detect that before it uses any member or sends the message.
        emit tile->onKickOffUser(kStudent33);
        QVERIFY(SendSpyDelegate::sent().isEmpty());
        QVERIFY(guard); // the window keeps its tiles
        // Drops the callback that refers to the local pointer.
        ZmTest::answerQuestions({});
    }

    // The expected texts list the keys alphabetically, as QJsonObject stores them. Flags travel as
    // the numbers 0 and 1, except for a device's active field, which is a JSON boolean.
    void classControlContents_data()
    {
        QTest::addColumn<QJsonObject>("content");
        QTest::addColumn<QString>("text");
        // The leading number of a device is not sent; only its id, name and active flag appear in
        // the DeviceInfo text.
        ZmLiveDevice mic{1, "Mic A", "m1", true};
        ZmLiveDevice cam{2, "Cam", "c1", false};
        using namespace ZmClassControl;
        QTest::newRow("OpenVolume") << openVolume(17, false) << R"({"contentType":"OpenVolume","open":0,"userId":17})";
        QTest::newRow("CanDoodle") << canDoodle(33, true) << R"({"contentType":"CanDoodle","open":1,"userId":33})";
        QTest::newRow("kickOff") << kickOff(17) << R"({"contentType":"kickOff","userId":17})";
        QTest::newRow("QueryDevice") << queryDevice(17, 75)
                                     << R"({"contentType":"QueryDevice","queryId":75,"userId":17})";
        // The groups come in the order audio, microphone, camera. An empty group is still sent as
        // an empty list, not left out.
        QTest::newRow("DeviceInfo")
            << deviceInfo(17, 75, 1.5, 2, {}, {mic}, {cam})
            << R"({"audioVolume":1.5,"contentType":"DeviceInfo","devices":{"audio":[],"camera":[{"active":false,"id":"c1","name":"Cam"}],"micphone":[{"active":true,"id":"m1","name":"Mic A"}]},"micVolume":2,"queryId":75,"userId":17})";
        QTest::newRow("SetDevice id") << setDevice(17, setMicphone(), "m2")
                                      << R"({"contentType":"SetDevice","deviceId":"m2","type":"setMicphone","userId":17})";
        // Shares the content type with the row above, but carries a number under volume in place
        // of a deviceId; the type field tells the two apart.
        QTest::newRow("SetDevice volume") << setDeviceVolume(17, micphoneVolume(), 0.25)
                                          << R"({"contentType":"SetDevice","type":"micphoneVolume","userId":17,"volume":0.25})";
        QTest::newRow("GiveAward") << giveAward(17, 2) << R"({"contentType":"GiveAward","number":2,"open":1,"userId":17})";
        QTest::newRow("HandUp") << handUp(17, true) << R"({"contentType":"HandUp","open":1,"userId":17})";
    }

    void classControlContents()
    {
        QFETCH(QJsonObject, content);
        QFETCH(QString, text);
        QCOMPARE(compact(content), text);
        // These names are not used by any row, so they are checked here on their own.
        QCOMPARE(ZmClassControl::setAudio(), QStringLiteral("setAudio"));
        QCOMPARE(ZmClassControl::setCamera(), QStringLiteral("setCamera"));
        QCOMPARE(ZmClassControl::audioVolume(), QStringLiteral("audioVolume"));
    }
};

// The class with Q_OBJECT is defined in a source file, so its generated meta-object code has to be
// included after it; without the include the test would not link.
ZM_TEST_MAIN(TestZmVideoArea)
#include "tst_zmvideoarea.moc"
