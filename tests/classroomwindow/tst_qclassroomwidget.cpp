/*
 * Opens a real classroom window against a local school server and an engine in test mode, then
 * checks its labels, the events it puts on the bus and the requests the server receives.
 * initTestCase starts the server, signs in, prepares the engine and subscribes two bus handlers. A
 * test that needs a window calls openWindow, then clicks a button, sends a window event or feeds a
 * message into ZmAgoraLiveNotify. The room event handler records the payload and deletes the
 * window, so a null m_window is how a test sees that the lesson ended. Recorded events and sizes
 * are emptied before a test and a surviving window is deleted after it.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"
#include "../http/zmtestschool.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "devschoolapi.h"
#include "ui_zmclassroomview.h"
#include "view/classroom/room/qclassroomwidget.h"
#include "view/classroom/video/zmvideoviewdelegate.h"
#include "view/classroom/zmroomevents.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QPointer>
#include <QTimer>
#include <QWindowStateChangeEvent>

namespace {
// A member has both an id and a uid, and they differ. Kick-offs and the leave report name a person
// by uid, so mixing up 25 and 200 would make those tests aim at nobody.
const int kTeacherUid = 200;    // teacher id 25
const int kStudentUid = 209;    // student id 26
// lesson() does not list this uid among its members, yet the first kickOff row expects its message
// to be obeyed.
const int kSupervisorUid = 243; // supervisor id 30
// Every scheme of the help page rows: an address opened with any of them is seen.
const char *const kPageSchemes[] = {"http", "https", "file", "javascript", "smb"};
} // namespace

// The classroom window: head bar indicators, layout, and the three ways a
// lesson ends, against the local school services and the engine's test mode.
class TestClassRoomWidget : public QObject
{
    Q_OBJECT

public:
    // Bus handlers: what the window sends to its creator.
    void onRoomEvent(const QString &, const RmAny &data)
    {
        // Stored before the delete, so a test can read the payload after the window is gone. A
        // second event would find m_window null, where delete does nothing, but it would still be
        // counted.
        m_roomEvents << data.value<QString>();
        // The creator deletes the window inside the dispatch, as the main window does.
        delete m_window;
    }
    // true stands for a window that was minimised and false for one that came back, in the order
    // of dispatch.
    void onRoomSize(const QString &, const RmAny &data) { m_sizes << data.value<bool>(); }

private:
    // Has to be started before the first API call. Its request log is what leaveReports() counts.
    ZmTestSchool m_school;
    // Fetched once test mode is on and never deleted here. openWindow empties its call log, so a
    // later look for "leave()" sees just what happened after opening.
    KaLiveTestControl *m_control = nullptr;
    // A QPointer turns null by itself when onRoomEvent deletes the window, so tests can ask
    // !m_window without touching freed memory.
    QPointer<QClassRoomWidget> m_window;
    QStringList m_roomEvents;
    QStringList m_openedPages;
    QList<bool> m_sizes;

    // Two members give two video tiles, and the checks on items().size() depend on that number.
    static ZmClassRoomInfo lesson(const QString &roomId)
    {
        ZmClassRoomInfo room;
        room.roomId = roomId;
        room.lessonName = QStringLiteral("Phonics lesson 1");
        room.channelKey = QStringLiteral("key");
        ZmAppUserInfo teacher;
        teacher.type = 0;
        teacher.id = 25;
        teacher.uid = kTeacherUid;
        teacher.name = QStringLiteral("Emma");
        ZmAppUserInfo student;
        student.type = 1;
        student.id = 26;
        student.uid = kStudentUid;
        student.name = QStringLiteral("Leo");
        room.members = {teacher, student};
        return room;
    }

    // The lesson goes into ZmAppConfig before the window is built, because nothing passes it to
    // the window afterwards.
    void openWindow(const QString &roomId = QStringLiteral("812"))
    {
        ZmAppConfig::instance().setClassInfo(lesson(roomId));
        m_window = new QClassRoomWidget;
        m_window->showOnScreen(0);
        QVERIFY(m_window->isVisible());
        // Lets events posted while opening run first, so that calls they cause are wiped with the
        // log on the next line and are not taken for the test's own.
        QCoreApplication::processEvents();
        m_control->clearCalls();
    }

    // Hands the message straight to the hub with no network between. The target goes in twice, as
    // userId in the content and as its own argument. The test slot of the same name takes no
    // arguments, so the two overloads do not collide.
    void kickOff(int sender, int target, ZmAgoraLiveNotify::SenderTrust trust)
    {
        ZmAgoraLiveNotify::instance().dispatchMessage(
            QStringLiteral("classcontrol"), {{"contentType", "kickOff"}, {"userId", target}}, sender, target, trust);
    }

    // Counts over the whole run, since nothing here empties the server's log. Callers take the
    // number before they act and expect that number, or one more.
    int leaveReports()
    {
        return m_school.state().requests(QStringLiteral("/api/course/lesson/agoraLeave.json")).size();
    }

public slots:
    // The desktop's handler of the schemes a help page may have.
    void openPage(const QUrl &url) { m_openedPages << url.toString(); }

private slots:
    void initTestCase()
    {
        // If a check fails in initTestCase, Qt Test runs none of the test functions, so the tests
        // may rely on the server, the session and the control being there.
        QVERIFY(m_school.start());
        // Signed in as the teacher: the leave report needs a session.
        const QString key = m_school.school->module<DevSchoolApi>()->appKey(QStringLiteral("teacher"));
        // zmWatch receives the address of this object, so it must stay alive until deleted turns
        // true; the body is read after that.
        ZmOutcome out;
        zmWatch(apiAuthLogin(QStringLiteral("teacher"), md5Hex(QStringLiteral("teacher123")), key,
                             QStringLiteral("teacher"), QStringLiteral("mac")), &out);
        QTRY_VERIFY_WITH_TIMEOUT(out.deleted, 60000);
        // The token sits inside the "data" object. A reply without it reads as an empty string,
        // because missing JSON keys give empty values, and would surface later as a missing leave
        // report.
        const QJsonObject login = QJsonDocument::fromJson(out.body.toUtf8()).object();
        setApiToken(login.value("data").toObject().value("token").toString());

        // Same id and uid as the teacher in lesson(), so a kick-off aimed at kTeacherUid is aimed
        // at this client.
        ZmAppUserInfo user;
        user.type = 0;
        user.id = 25;
        user.uid = kTeacherUid;
        user.name = QStringLiteral("Emma");
        ZmAppConfig::instance().setUserInfo(user);

        // Test mode is switched on ahead of init(), so the live manager starts up with the engine
        // already in that mode.
        KaLiveEngineManager::instance().setTestMode(true);
        ZmAgoraLiveManager::instance().init(QStringLiteral("app"), QString(),
                                            {"Emma", "WIN32", QString::number(kTeacherUid), "Debian", "", "3.4.3"});
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);

        // Removing a handler takes the same event name, method and object. closeAnsweredYes uses
        // this to swap the first handler for a probe and put it back.
        RmEventDispatcher::instance().registEvent(ZmRoomEvents::roomEvent(), &TestClassRoomWidget::onRoomEvent, this);
        RmEventDispatcher::instance().registEvent(ZmRoomEvents::roomSizeChanged(), &TestClassRoomWidget::onRoomSize, this);
    }

    void cleanupTestCase()
    {
        // The dispatcher is a shared instance, so it must not keep handlers bound to this object
        // once the object is destroyed.
        RmEventDispatcher::instance().removeEvent(ZmRoomEvents::roomEvent(), &TestClassRoomWidget::onRoomEvent, this);
        RmEventDispatcher::instance().removeEvent(ZmRoomEvents::roomSizeChanged(), &TestClassRoomWidget::onRoomSize, this);
    }

    void init()
    {
        // Runs before every data row too, so counts start from zero in each. m_openedPages is not
        // emptied here but in helpPages.
        m_roomEvents.clear();
        m_sizes.clear();
    }

    void cleanup()
    {
        // Some answerers capture locals of their test by reference. Dropping the answerer here
        // keeps it from being called after those locals are gone, also when the test failed
        // halfway.
        ZmTest::answerQuestions(nullptr);
        for (const char *scheme : kPageSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
        // Does nothing if the lesson ended, since the pointer is null by then. Windows that a test
        // left open are destroyed here.
        delete m_window;
    }

    void lessonClock_data()
    {
        QTest::addColumn<qint64>("now");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<QString>("text");
        // Milliseconds since the epoch. The other rows are offsets from this value: 90 * 60000 is
        // ninety minutes.
        const qint64 start = 1760000000000LL;
        // With now at 0 the difference to the start is hugely negative; in the next row it is
        // -60000. Both have to show zero and not a negative time.
        QTest::newRow("server time unknown") << qint64(0) << start << "00:00:00";
        QTest::newRow("start in the future") << start - 60000 << start << "00:00:00";
        QTest::newRow("at the start") << start << start << "00:00:00";
        QTest::newRow("90 minutes in") << start + 90 * 60000 << start << "01:30:00";
        // 3723000 is 3600000 + 2 * 60000 + 3 * 1000, which gives one hour, two minutes and three
        // seconds.
        QTest::newRow("seconds") << start + 3723000 << start << "01:02:03";
        // 25 hours are one day and one hour, and the text drops the day.
        QTest::newRow("wraps after a day") << start + 25 * 3600000LL << start << "01:00:00";
    }
    void lessonClock()
    {
        QFETCH(qint64, now);
        QFETCH(qint64, start);
        QFETCH(QString, text);
        QCOMPARE(QClassRoomWidget::clockText(now, start), text);
    }

    void layoutFromTheScreen()
    {
        // 1920 x 1080 with a task bar: 1040 pixels available, head bar 50.
        ZmClassRoomLayout wide = QClassRoomWidget::layoutFor(QRect(0, 0, 1920, 1040), QRect(0, 0, 1920, 1080), 50);
        // 1040 available, less 50 for the head bar, less 20 more. The second screen gives 984 - 50
        // - 20 = 914 by the same sum.
        QCOMPARE(wide.height, 970);
        // 1920 / 1080 is 1.77777..., so the ratio comes from the full screen. The available area
        // would give 1920 / 1040, about 1.846.
        QVERIFY(wide.ratio > 1.7777f && wide.ratio < 1.7778f);
        QCOMPARE(wide.coursewareWidth, 1160);
        // The two columns add up to 1890, 30 less than the available width. The next case keeps
        // the same 30: 853 + 397 = 1250.
        QCOMPARE(wide.videoWidth, 730);

        // 1280 x 1024 (ratio 1.25): two thirds of the available width.
        ZmClassRoomLayout square = QClassRoomWidget::layoutFor(QRect(0, 0, 1280, 984), QRect(0, 0, 1280, 1024), 50);
        QCOMPARE(square.height, 914);
        QCOMPARE(square.coursewareWidth, 853);
        QCOMPARE(square.videoWidth, 397);

        // Exactly 4:3 is not above the threshold.
        ZmClassRoomLayout four = QClassRoomWidget::layoutFor(QRect(0, 0, 1024, 728), QRect(0, 0, 1024, 768), 50);
        // Two thirds of 1024 is 682.67, so the result is cut and not rounded, and the two-thirds
        // rule still holds at a ratio of exactly 4:3.
        QCOMPARE(four.coursewareWidth, 682);
    }

    void windowBuiltFromTheForm()
    {
        openWindow();
        Ui::ZmClassRoomView *ui = m_window->form();
        QCOMPARE(m_window->objectName(), QStringLiteral("ZmClassRoomView"));
        QCOMPARE(m_window->windowTitle(), QStringLiteral("Zemiko Live Room"));
        QCOMPARE(m_window->windowFlags() & Qt::FramelessWindowHint, Qt::FramelessWindowHint);
        QVERIFY(m_window->testAttribute(Qt::WA_QuitOnClose));
        QCOMPARE(ui->labelTitle->text(), QStringLiteral("Phonics lesson 1"));
        QCOMPARE(ui->labelTimer->text(), QStringLiteral("00:00:00"));
        QCOMPARE(ui->btnOver->text(), QStringLiteral("Close"));
        // The layout ran for the screen: the courseware column has its fixed width.
        QScreen *screen = QGuiApplication::primaryScreen();
        // Uses the same function that layoutFromTheScreen checks with fixed numbers, so this test
        // holds on whatever screen it runs.
        const ZmClassRoomLayout l =
            QClassRoomWidget::layoutFor(screen->availableGeometry(), screen->geometry(), ui->widgetHead->height());
        // Polled because a layout may reach its widgets on a later turn of the event loop.
        QTRY_COMPARE(ui->widgetRight->width(), l.coursewareWidth);
        QCOMPARE(m_window->videoViewDelegate()->items().size(), 2);

        m_window->onRtcStatus(37, 1000, 2000);
        QCOMPARE(ui->labelCpu->text(), QStringLiteral("37%"));
    }

    void networkIndicator_data()
    {
        // The qualities are sent in order on one window. The last one decides icon and word, while
        // the colour may be left over from an earlier one.
        QTest::addColumn<QList<int>>("qualities");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<QString>("word");
        QTest::addColumn<QString>("colour");
        const QString four = "border-image: url(://image/img_signal_4.png);";
        QTest::newRow("2") << QList<int>{2} << "border-image: url(://image/img_signal_3.png);" << "Good" << "color:green";
        QTest::newRow("4") << QList<int>{4} << "border-image: url(://image/img_signal_3.png);" << "Good" << "color:green";
        QTest::newRow("5") << QList<int>{5} << "border-image: url(://image/img_signal_2.png);" << "Normal" << "color:yellow";
        // The 2 turns the label green first, so the red must come from the 6.
        QTest::newRow("6 after 2") << QList<int>{2, 6} << "border-image: url(://image/img_signal_1.png);" << "Bad" << "color:red";
        // The 5 turns the label yellow. The 0 then changes icon and word but not the colour, so
        // "Good" stands in yellow.
        QTest::newRow("0 keeps the colour") << QList<int>{5, 0} << four << "Good" << "color:yellow";
        QTest::newRow("1 keeps the colour") << QList<int>{6, 1} << four << "Good" << "color:red";
        // No report has set a colour yet, so the label keeps the style it opened with. Its
        // spelling, with spaces and a semicolon, differs from the "color:green" that a report
        // writes.
        QTest::newRow("7 at first") << QList<int>{7} << four << "Good" << "color : green;";
    }
    void networkIndicator()
    {
        QFETCH(QList<int>, qualities);
        QFETCH(QString, icon);
        QFETCH(QString, word);
        QFETCH(QString, colour);
        openWindow();
        // Through the hub, as the engine's reports arrive.
        for (int q : qualities)
            emit ZmAgoraLiveNotify::instance().onAgoraLiveNetworkQuality(q);
        // Compared as exact text: the icon rule follows the transparent background with nothing
        // between.
        QCOMPARE(m_window->form()->widgetNet->styleSheet(), "background-color:transparent;" + icon);
        QCOMPARE(m_window->form()->labelNet->text(), word);
        QCOMPARE(m_window->form()->labelNet->styleSheet(), colour);
    }

    void closePayload_data()
    {
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<QString>("payload");
        // A plain integer is sent as a JSON number, with exactly these spaces. The other rows
        // become a quoted string in the compact spelling.
        QTest::newRow("integer") << "812" << "{ \"action\":\"close\", \"id\":812}";
        QTest::newRow("empty") << "" << "{\"action\":\"close\",\"id\":\"\"}";
        QTest::newRow("not a number") << "abc" << "{\"action\":\"close\",\"id\":\"abc\"}";
        // Unescaped, this id would close its own string and add a key "x" to the object. With the
        // quotes escaped it stays one value.
        QTest::newRow("quote and brace") << "1\",\"x\":{" << "{\"action\":\"close\",\"id\":\"1\\\",\\\"x\\\":{\"}";
        // JSON allows no number with a leading zero, so these digits must be quoted although they
        // are all numeric.
        QTest::newRow("leading zero") << "0812" << "{\"action\":\"close\",\"id\":\"0812\"}";
    }
    void closePayload()
    {
        QFETCH(QString, roomId);
        QFETCH(QString, payload);
        const QString text = QClassRoomWidget::closePayload(roomId);
        QCOMPARE(text, payload);
        QJsonParseError error;
        // Parsing the text after the exact comparison proves that the expected string of the row
        // is itself valid JSON.
        const QJsonObject event = QJsonDocument::fromJson(text.toUtf8(), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(event.value("action").toString(), QStringLiteral("close"));
    }

    void closeAnsweredNo()
    {
        openWindow();
        QStringList questions;
        // Takes the place of the user: it gets the text of the question and its return value is
        // the answer, so click() comes back without anybody at the screen.
        ZmTest::answerQuestions([&](const QString &text) {
            questions << text;
            return false;
        });
        m_window->form()->btnOver->click();
        // Comparing the whole list also shows that the question was asked once.
        QCOMPARE(questions, QStringList{"Do u want to quit the class room ?"});
        QVERIFY(m_window && m_window->isVisible());
        QVERIFY(!m_control->callTexts().contains("leave()"));
        QCOMPARE(m_window->videoViewDelegate()->items().size(), 2);
        QCOMPARE(ZmAppConfig::instance().classInfo().roomId, QStringLiteral("812"));
        QVERIFY(m_roomEvents.isEmpty());
    }

    void closeAnsweredYes()
    {
        openWindow();
        const int reportsBefore = leaveReports();
        ZmTest::answerQuestions([](const QString &) { return true; });
        // Taken now because m_window is null after the click. The probe may use this pointer just
        // until the window is deleted.
        ZmVideoViewDelegate *delegate = m_window->videoViewDelegate();
        bool tilesGoneBeforeEvent = false;
        bool hiddenBeforeEvent = false;
        // Look at the window just before the creator deletes it.
        RmEventDispatcher::instance().removeEvent(ZmRoomEvents::roomEvent(), &TestClassRoomWidget::onRoomEvent, this);
        // A local class cannot reach the locals of its function, so the probe gets pointers to the
        // two results. It may still read the private m_window, having the same access as the
        // function around it.
        struct Probe
        {
            TestClassRoomWidget *test;
            ZmVideoViewDelegate *delegate;
            bool *tiles;
            bool *hidden;
            void onEvent(const QString &name, const RmAny &data)
            {
                *tiles = delegate->items().isEmpty() && !delegate->isRecording();
                *hidden = test->m_window && !test->m_window->isVisible();
                // Has to come last, since it deletes the window that the lines above look at.
                test->onRoomEvent(name, data);
            }
        } probe{this, delegate, &tilesGoneBeforeEvent, &hiddenBeforeEvent};
        RmEventDispatcher::instance().registEvent(ZmRoomEvents::roomEvent(), &Probe::onEvent, &probe);

        m_window->form()->btnOver->click();

        // Swapped back before the first check: a failing QCOMPARE returns at once and would leave
        // the bus pointing at a probe that no longer exists.
        RmEventDispatcher::instance().removeEvent(ZmRoomEvents::roomEvent(), &Probe::onEvent, &probe);
        RmEventDispatcher::instance().registEvent(ZmRoomEvents::roomEvent(), &TestClassRoomWidget::onRoomEvent, this);

        QCOMPARE(m_roomEvents, QStringList{"{ \"action\":\"close\", \"id\":812}"});
        QVERIFY(!m_window); // the creator deleted it; nothing touched it after
        QVERIFY(tilesGoneBeforeEvent);
        QVERIFY(hiddenBeforeEvent);
        QVERIFY(m_control->callTexts().contains("leave()"));
        QVERIFY(ZmAppConfig::instance().classInfo().roomId.isEmpty());
        QVERIFY(ZmAppConfig::instance().classInfo().members.isEmpty());

        // The services hear the leave report with the own uid and the room id.
        QTRY_COMPARE_WITH_TIMEOUT(leaveReports(), reportsBefore + 1, 60000);
        // The count rose by exactly one, so the last entry is the report of this close.
        const QJsonObject body = QJsonDocument::fromJson(
            m_school.state().requests(QStringLiteral("/api/course/lesson/agoraLeave.json")).last().body).object();
        // Going through QVariant accepts both 200 and "200", so the test does not fix how the
        // numbers are written in JSON.
        QCOMPARE(body.value("uid").toVariant().toInt(), kTeacherUid);
        QCOMPARE(body.value("id").toVariant().toString(), QStringLiteral("812"));

        // The event loop goes on.
        bool ran = false;
        QTimer::singleShot(0, this, [&] { ran = true; });
        QTRY_VERIFY(ran);
    }

    void closeWithoutNumericRoomIdStaysJson()
    {
        // A lesson with an empty room id. The close must still send one valid event and one leave
        // report.
        openWindow(QString());
        ZmTest::answerQuestions([](const QString &) { return true; });
        const int reportsBefore = leaveReports();
        m_window->onClose();
        QCOMPARE(m_roomEvents.size(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(leaveReports(), reportsBefore + 1, 60000);
        QJsonParseError error;
        QJsonDocument::fromJson(m_roomEvents.first().toUtf8(), &error);
        QCOMPARE(error.error, QJsonParseError::NoError);
        QVERIFY(!m_window);
    }

    void kickOff_data()
    {
        QTest::addColumn<int>("sender");
        QTest::addColumn<int>("target");
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<bool>("obeyed");
        // The one row that is obeyed. Each row below changes one thing in it, the trust, the
        // sender or the target, and that alone must be enough for the message to be ignored.
        QTest::newRow("supervisor, own uid") << kSupervisorUid << kTeacherUid << true << true;
        QTest::newRow("supervisor, claimed only") << kSupervisorUid << kTeacherUid << false << false;
        QTest::newRow("student") << kStudentUid << kTeacherUid << true << false;
        QTest::newRow("teacher") << kTeacherUid << kTeacherUid << true << false;
        QTest::newRow("supervisor, another uid") << kSupervisorUid << kStudentUid << true << false;
    }
    void kickOff()
    {
        QFETCH(int, sender);
        QFETCH(int, target);
        QFETCH(bool, vouched);
        QFETCH(bool, obeyed);
        openWindow();
        const int reportsBefore = leaveReports();
        kickOff(sender, target, vouched ? ZmAgoraLiveNotify::SenderVouched : ZmAgoraLiveNotify::SenderClaimed);
        if (!obeyed) {
            QVERIFY(m_window && m_window->isVisible());
            QVERIFY(m_roomEvents.isEmpty());
            QVERIFY(!m_control->callTexts().contains("leave()"));
            QCOMPARE(ZmAppConfig::instance().classInfo().roomId, QStringLiteral("812"));
            return;
        }
        QCOMPARE(m_roomEvents.size(), 1);
        const QJsonObject event = QJsonDocument::fromJson(m_roomEvents.first().toUtf8()).object();
        QCOMPARE(event.value("action").toString(), QStringLiteral("close"));
        // Here the id is a JSON string, unlike the bare number in the event of a normal close.
        // toString() on a number would give an empty text and fail.
        QCOMPARE(event.value("id").toString(), QStringLiteral("812"));
        QCOMPARE(event.value("info").toString(), QStringLiteral("you has been ejected by system!"));
        QVERIFY(!m_window);
        QVERIFY(m_control->callTexts().contains("leave()"));
        QVERIFY(ZmAppConfig::instance().classInfo().roomId.isEmpty());
        // No leave report for a kick-off: give a report the time to arrive, then look.
        ZmOutcome out;
        zmWatch(apiServeNowTime(), &out);
        QTRY_VERIFY_WITH_TIMEOUT(out.deleted, 60000);
        QCOMPARE(leaveReports(), reportsBefore);
    }

    void kickOffDuringTheCloseQuestion()
    {
        openWindow();
        // The supervisor's kick-off arrives while the question is open: the
        // creator deletes the window inside the modal loop.
        ZmTest::answerQuestions([this](const QString &) {
            // Runs inside onClose(), so when the answer true is returned the window is already
            // deleted. onClose() must notice that before it touches a member.
            kickOff(kSupervisorUid, kTeacherUid, ZmAgoraLiveNotify::SenderVouched);
            return true;
        });
        m_window->onClose();
        QVERIFY(!m_window);
        // The Yes must not add an event of its own; the single one comes from the kick-off.
        QCOMPARE(m_roomEvents.size(), 1);
        QVERIFY(m_roomEvents.first().contains("ejected"));
    }

    void syncQuitEndsTheLesson()
    {
        openWindow();
        // The text of the signal has to arrive unchanged as "info" in the close event.
        emit ZmAgoraLiveNotify::instance().onAgoraLiveSyncQuit(QStringLiteral("lesson over"));
        QCOMPARE(m_roomEvents.size(), 1);
        const QJsonObject event = QJsonDocument::fromJson(m_roomEvents.first().toUtf8()).object();
        QCOMPARE(event.value("info").toString(), QStringLiteral("lesson over"));
        QVERIFY(!m_window);
    }

    void hideAndRestore()
    {
        openWindow();
        // Only a change away from exactly the minimised state says "restored".
        for (Qt::WindowStates old : {Qt::WindowStates(Qt::WindowNoState), Qt::WindowStates(Qt::WindowMaximized),
                                     Qt::WindowMinimized | Qt::WindowMaximized}) {
            // The event carries the old state, and the window itself is in its normal state, so
            // each one reads as "was this, is now normal".
            QWindowStateChangeEvent change(old);
            QCoreApplication::sendEvent(m_window, &change);
        }
        QVERIFY(m_sizes.isEmpty());
        QWindowStateChangeEvent restored(Qt::WindowMinimized);
        QCoreApplication::sendEvent(m_window, &restored);
        QCOMPARE(m_sizes, QList<bool>{false});

        // The Hide button, then a real restore.
        m_sizes.clear();
        m_window->form()->btnHide->click();
        QCOMPARE(m_sizes, QList<bool>{true});
        QVERIFY(m_window->videoViewDelegate()->isMinimised());
        m_window->showNormal();
        QTRY_VERIFY(!m_window->isMinimized());
        // A real restore may bring more than one state change, so the last recorded value counts
        // and not their number.
        QTRY_VERIFY(m_sizes.size() >= 2);
        QCOMPARE(m_sizes.last(), false);
        QVERIFY(!m_window->videoViewDelegate()->isMinimised());
    }

    void helpPages_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("teacherPage");
        QTest::addColumn<QString>("helpPage");
        QTest::addColumn<QString>("opened");
        const QString help = "http://127.0.0.1:8080/web/question/help/index.html";
        // The teacher gets teacherPageUrl; the student and supervisor rows get helpPageUrl.
        QTest::newRow("teacher") << 0 << "https://127.0.0.1:8443/" << help << "https://127.0.0.1:8443/";
        QTest::newRow("student") << 1 << "https://127.0.0.1:8443/" << help << help;
        QTest::newRow("supervisor") << 3 << "" << help << help;
        QTest::newRow("not set") << 1 << "" << "" << "";
        QTest::newRow("file address") << 1 << "" << "file:///etc/passwd" << "";
        // The refused teacher address is not replaced by the help page, although that one could be
        // opened.
        QTest::newRow("script address") << 0 << "javascript:alert(1)" << help << "";
        QTest::newRow("program scheme") << 1 << "" << "smb://127.0.0.1/share" << "";
    }
    void helpPages()
    {
        QFETCH(int, role);
        QFETCH(QString, teacherPage);
        QFETCH(QString, helpPage);
        QFETCH(QString, opened);
        openWindow();
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        // Copied before the inserts. QJsonObject shares its data until one copy is written to, so
        // this one keeps the old options.
        const QJsonObject saved = options;
        options.insert("teacherPageUrl", teacherPage);
        options.insert("helpPageUrl", helpPage);
        ZmAppConfig::instance().setStartupOptions(options);
        ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
        const int savedType = user.type;
        user.type = role;
        ZmAppConfig::instance().setUserInfo(user);
        m_openedPages.clear();
        // Qt calls the handler by its name, which is why openPage has to be a slot. The refused
        // schemes are hooked too, so an address opened by mistake is recorded and not launched.
        for (const char *scheme : kPageSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), this, "openPage");

        m_window->form()->btnHelp->click();

        // Role and options are put back before the check, because a failing QCOMPARE returns at
        // once and would leave them changed for later tests.
        user.type = savedType;
        ZmAppConfig::instance().setUserInfo(user);
        ZmAppConfig::instance().setStartupOptions(saved);
        QCOMPARE(m_openedPages, opened.isEmpty() ? QStringList() : QStringList{opened});
    }
};

// The .moc file is included below because the Q_OBJECT class is defined in a .cpp file.
ZM_TEST_MAIN(TestClassRoomWidget)
#include "tst_qclassroomwidget.moc"
