/*
 * Drives one courseware pane at a time and compares what it shows, runs in its browser and sends
 * to the class with fixed expectations. Input comes in three ways: class messages go straight into
 * the notification hub, page reports are made as calls of a fake browser, and clicks or method
 * calls act on the pane itself. Output is read back from the call log of the live engine's test
 * control and from the browser's list of scripts. Both logs grow during a test, so a test clears
 * or measures them just before the step it checks. The class information, the notification hub,
 * the event bus and the configuration are process-wide, so a pane is destroyed before the next one
 * is built on a changed class. The signalling channel is joined once, before the first test.
 */
#include "zmtestmain.h"

#include "../sipra/relayschool.h"
#include "panetestutil.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoramessagemanager.h"
#include "agora/zmsenderratelimiter.h"
#include "agora/zmagoralivenotify.h"
#include "rmeventdispatcher.h"
#include "ui_zmcoursewareview.h"
#include "utils/zmcommon.h"
#include "view/classroom/courseware/zmcoursewarecodec.h"
#include "view/classroom/courseware/zmcoursewaretooldelegate.h"
#include "view/classroom/courseware/zmcoursewareview.h"
#include "view/classroom/web/webview/cefcoursewebview.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"
#include "view/classroom/zmnetworkdisconnectview.h"
#include "view/classroom/zmroomevents.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>
#include <qcefwebview.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QSignalSpy>

#include <functional>
#include <memory>

namespace {

const QString kChannel = QStringLiteral("room-5001");

// One message found in the engine's call log, unpacked from its JSON text. A userId of 0 stands
// for a message addressed to nobody in particular, and is also what remains when the field is
// missing.
struct Sent
{
    QString type;
    QJsonObject content;
    int userId = 0;
};

// Receives the bus events of the classroom the pane dispatches.
class BusRecorder
{
public:
    BusRecorder()
    {
        RmEventDispatcher::instance().registEvent(ZmRoomEvents::rcvColor(), &BusRecorder::onEvent, this);
        RmEventDispatcher::instance().registEvent(ZmRoomEvents::showHandup(), &BusRecorder::onEvent, this);
    }
    // The dispatcher is a singleton and outlives a recorder on a test's stack. Without removing
    // the same handler and object pair that was registered, a later event would call into a
    // destroyed recorder.
    ~BusRecorder()
    {
        RmEventDispatcher::instance().removeEvent(ZmRoomEvents::rcvColor(), &BusRecorder::onEvent, this);
        RmEventDispatcher::instance().removeEvent(ZmRoomEvents::showHandup(), &BusRecorder::onEvent, this);
    }
    void onEvent(const QString &name, const RmAny &data) { events.append({name, data}); }

    QList<QPair<QString, RmAny>> events;
};

// The pane's pauses between answers and between reports to the class, ended
// by the test.
class HeldPauses
{
public:
    // Hands the pane a replacement for its timers: a pause is written down here and no clock runs.
    // The returned function captures this object, so it must still exist whenever a pane that was
    // given the function starts a pause.
    ZmSendThrottle::PauseStarter starter()
    {
        return [this](int ms, QObject *context, std::function<void()> end) {
            m_running.append({ms, context, std::move(end)});
        };
    }
    // The lengths of the pauses that run.
    QVector<int> running() const
    {
        // Pauses whose context object has been destroyed are left out, so the result describes
        // living objects, in the order the pauses were started.
        QVector<int> lengths;
        for (const Pause &p : m_running)
            if (p.context)
                lengths << p.ms;
        return lengths;
    }
    // Ends every pause that runs.
    void end()
    {
        // The list is emptied before the callbacks run, because a callback may send something and
        // start the next pause. That new pause lands in the fresh list, neither disturbing this
        // loop nor being ended by it, and waits for the next call of end().
        const QList<Pause> running = std::exchange(m_running, {});
        for (const Pause &p : running)
            if (p.context)
                p.end();
    }
    // Drops the pauses without running their callbacks, so a new pane starts with none left over
    // from the previous one.
    void clear() { m_running.clear(); }

private:
    struct Pause
    {
        int ms = 0;
        // Becomes null by itself when the object is destroyed, which is how running() and end()
        // recognise a pause that has lost its owner.
        QPointer<QObject> context;
        std::function<void()> end;
    };
    QList<Pause> m_running;
};

} // namespace

// Qt Test runs the private slots as tests in the order of their declaration, with init() before
// and cleanup() after each test and each data row. The functions whose names end in _data fill the
// rows for the test of the same name. The helpers above the slots are not slots themselves, so
// they are not taken for tests.
class TestZmCoursewareView : public QObject, private RelaySchool
{
    Q_OBJECT

private:
    // Fetched once in initTestCase() and not deleted here. Its call log is shared by the whole
    // run, hence the frequent clearCalls().
    KaLiveTestControl *m_control = nullptr;
    std::unique_ptr<ZmCoursewareView> m_view;
    HeldPauses m_pauses;

    // Picks the channel sends out of the engine's call log and parses their first argument, a JSON
    // text. The result covers what was sent since the last clearCalls(), oldest first.
    QList<Sent> sent() const
    {
        QList<Sent> out;
        for (const KaLiveCall &call : m_control->calls()) {
            if (call.api != QLatin1String("channel") || call.name != QLatin1String("send"))
                continue;
            const QJsonObject e = QJsonDocument::fromJson(call.args.value(0).toString().toUtf8()).object();
            out.append({e.value("type").toString(), e.value("content").toObject(), e.value("userId").toInt()});
        }
        return out;
    }

    // Renders the messages as "type content to userId" for comparison as text. QJsonObject keeps
    // its keys sorted, so expected texts must list them alphabetically, whatever order the sender
    // filled them in: actionType, color, pageId, points.
    QStringList sentTexts() const
    {
        QStringList out;
        for (const Sent &s : sent())
            out << QStringLiteral("%1 %2 to %3")
                       .arg(s.type, QString::fromUtf8(QJsonDocument(s.content).toJson(QJsonDocument::Compact)))
                       .arg(s.userId);
        return out;
    }

    // Builds a fresh pane for the role ownType, 0 for a teacher and 1 for a pupil. The old pane
    // goes first so that it does not live through the change of class, and the class is set before
    // the new pane is constructed. The returned pointer is borrowed: it dangles after the next
    // makeView() or reset of m_view. Changes a test makes to the class information belong after
    // this call.
    ZmCoursewareView *makeView(int ownType)
    {
        m_view.reset();
        PaneTest::setClass(ownType);
        m_pauses.clear();
        ZmCoursewareView::Options options;
        // A constant choice makes the start colour predictable; construction() relies on it when
        // it expects #DA3636.
        options.tools.initialColorPicker = [](int) { return 0; };
        options.pauses = m_pauses.starter();
        m_view = std::make_unique<ZmCoursewareView>(nullptr, options);
        m_view->resize(896, 738);
        // The pane has to be shown because isVisible() of a child widget is true only while its
        // ancestors are visible, which banner() checks.
        m_view->show();
        return m_view.get();
    }

    // The cast is unchecked, so it holds only while the pane's web view really is a
    // CefCourseWebView. The browser belongs to the current pane and changes with each makeView().
    QCefWebView *browser() const { return static_cast<CefCourseWebView *>(m_view->webView())->browser(); }
    Ui::ZmCoursewareView *form() const { return m_view->form(); }

    // Plays the part of a loaded presentation: first its size and number of pages, then the page
    // and step it stands on. Arguments travel as strings, as a page would pass them. With (4, 2,
    // 0) the pane's label reads "2/4". A teacher's pane announces such a report to the class, so
    // clear the log afterwards if that message is not wanted.
    void pageReports(int total, int page, int frame)
    {
        browser()->pageCall("onPptInfo", {"800", "600", QString::number(total)});
        browser()->pageCall("onPageInfo", {QString::number(page), QString::number(frame)});
    }

    // Feeds a received message into the hub without the network, addressed to 0, that is to
    // everybody. The trust value tells whether the sender's identity was vouched for or merely
    // claimed, and several tests depend on the difference.
    static void deliver(const QString &type, const QVariantMap &content, int sender,
                        ZmAgoraLiveNotify::SenderTrust trust = ZmAgoraLiveNotify::SenderVouched)
    {
        ZmAgoraLiveNotify::instance().dispatchMessage(type, content, sender, 0, trust);
    }

private slots:
    void initTestCase()
    {
        // The relay's address goes into the environment, and both test modes are switched on,
        // before the session is initialised. The test control is fetched after that and checked,
        // since nearly every later test reads its log.
        QVERIFY(startSchool());
        qputenv("ZM_SIGNAL_RELAY_URL", url().toString().toUtf8());
        KaLiveEngineManager::instance().setTestMode(true);
        QCefWebView::setFakeMode(true);
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("TRUE"));
        PaneTest::setClass(1);
        // The session logs in once, under the pupil's uid. Tests with a teacher's pane change the
        // class information but not this login.
        const QString account = QString::number(PaneTest::StudentUid);
        ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
        session.init("zemiko-test", token(account), {"pupil", "WIN32", account, "Debian 12", QString(), "3.4.3"});
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);
        // The spy exists before the login starts, so a quick success signal cannot be missed. The
        // wait of up to 10 s leaves the channel joined for the tests that follow.
        QSignalSpy joined(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        session.loginSignalChannel(kChannel, QStringLiteral("unused"));
        QVERIFY(joined.wait(10000));
    }

    void cleanupTestCase()
    {
        // The pane goes before the relay it may still be sending through.
        m_view.reset();
        stopSchool();
    }

    void init()
    {
        // The pane is destroyed before the log is cleared, so that whatever it might send on its
        // way out does not count for the next test. The stored hand-up setting is removed because
        // handUp() writes it, and it would otherwise carry over.
        m_view.reset();
        m_control->clearCalls();
        removeConfigValue(QStringLiteral("class/handup"));
    }

    void cleanup() { m_view.reset(); }

    void construction()
    {
        // A pupil's pane loads and shows the courseware at once.
        ZmCoursewareView *pupil = makeView(1);
        QCOMPARE(browser()->loadedUrls().size(), 1);
        // No material on disk: an empty template path, a blank page (never a
        // listing of a folder).
        QCOMPARE(browser()->loadedUrls().at(0), QStringLiteral("about:blank"));
        QVERIFY(!pupil->webView()->isHidden());
        QVERIFY(pupil->paintView()->isHidden());
        QVERIFY(sent().isEmpty()); // only the teacher announces the page
        QCOMPARE(pupil->paintView()->canvas()->color(), QColor("#DA3636"));

        // The teacher's pane neither loads nor shows it until the PPT button.
        ZmCoursewareView *teacher = makeView(0);
        QVERIFY(browser()->loadedUrls().isEmpty());
        QVERIFY(teacher->webView()->isHidden());
        form()->btnPPT->click();
        QCOMPARE(browser()->loadedUrls().size(), 1);
        QVERIFY(!teacher->webView()->isHidden());
        // In statecontrol, actionType 2 tells the class that the page is open and 0 that it is
        // closed, as the second click below shows. The exact list also proves that opening sends
        // nothing else.
        QCOMPARE(sentTexts(), QStringList({"statecontrol {\"actionType\":2} to 0"}));
        m_control->clearCalls();
        form()->btnPPT->click();
        QVERIFY(teacher->webView()->isHidden());
        QCOMPARE(browser()->loadedUrls().size(), 1); // loaded once
        QCOMPARE(sentTexts(), QStringList({"statecontrol {\"actionType\":0} to 0"}));

        // The palette colour reaches the drawing layer.
        form()->colorBox->findChildren<QAbstractButton *>().at(7)->click();
        QCOMPARE(teacher->paintView()->canvas()->color(), QColor("#2FCB8D"));
    }

    // One row is one received message and the single change it may cause. Most accepted messages
    // are followed by rows that alter one condition, such as the sender, the vouching or the
    // pane's own role, and expect no change, so a failing row points at the check that broke.
    void receiveMatrix_data()
    {
        QTest::addColumn<int>("ownType");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("sender");
        QTest::addColumn<bool>("vouched");
        // What changed: "hidden" (page hidden), "jump:<script>", "run:<script>",
        // "paint" (layer shown), "paint+draw" (shown and drawing enabled),
        // "doodle" (permission given), "" nothing.
        QTest::addColumn<QString>("effect");
        const int T = PaneTest::TeacherUid;
        const int S = PaneTest::OtherStudentUid;
        const int V = PaneTest::SupervisorUid;
        QTest::newRow("teacher hides the page") << 1 << "statecontrol" << "{\"actionType\":0}" << T << true << "hidden";
        QTest::newRow("pupil hides the page") << 1 << "statecontrol" << "{\"actionType\":0}" << S << true << "";
        QTest::newRow("supervisor hides the page") << 1 << "statecontrol" << "{\"actionType\":0}" << V << true << "";
        QTest::newRow("unvouched teacher hides the page") << 1 << "statecontrol" << "{\"actionType\":0}" << T << false
                                                          << "";
        // Sender 208 is a second teacher that receiveMatrix() adds to the class. With the pane's
        // own uid as sender the row could not tell a message refused because of the pane's role
        // from one ignored as the pane's own.
        QTest::newRow("teacher's page state on a teacher's pane") << 0 << "statecontrol" << "{\"actionType\":2}" << 208
                                                                  << true << "";
        // The script is built from the numbers of the message: step 1 and page 3 give
        // JumpToAnim(1,3,1), the step standing first. The text in "content" is left unused, which
        // the "x" proves, since it would show up in the effect.
        QTest::newRow("teacher jumps") << 1 << "pptcontrol"
                                       << "{\"actionType\":0,\"pageId\":3,\"step\":1,\"content\":\"x\"}" << T << true
                                       << "jump:Presentation.JumpToAnim(1,3,1);";
        QTest::newRow("pupil jumps") << 1 << "pptcontrol" << "{\"actionType\":0,\"pageId\":3,\"step\":1}" << S << true
                                     << "";
        QTest::newRow("unvouched teacher jumps") << 1 << "pptcontrol" << "{\"actionType\":0,\"pageId\":3,\"step\":1}"
                                                 << T << false << "";
        // Unlike a jump, this runs the script carried by the message. The pane stands on page 2,
        // step 0, as reported by receiveMatrix(), and the row's pageId and frame match that.
        QTest::newRow("teacher plays an element")
            << 1 << "pptcontrol"
            << "{\"actionType\":1,\"pageId\":2,\"frame\":0,\"isPlay\":true,"
               "\"content\":\"document.getElementById(\\\"clip1\\\").play();\"}"
            << T << true << "run:document.getElementById(\"clip1\").play();";
        QTest::newRow("teacher stops an element")
            << 1 << "pptcontrol"
            << "{\"actionType\":1,\"pageId\":2,\"frame\":0,\"isPlay\":false,\"content\":\"document.getElementById("
               "\\\"clip1\\\").pause(); document.getElementById(\\\"clip1\\\").currentTime = 0;\"}"
            << T << true
            << "run:document.getElementById(\"clip1\").pause(); document.getElementById(\"clip1\").currentTime = 0;";
        QTest::newRow("teacher sends other script")
            << 1 << "pptcontrol"
            << "{\"actionType\":1,\"pageId\":2,\"frame\":0,\"isPlay\":true,\"content\":\"location='http://x'\"}" << T
            << true << "";
        // The message begins with an acceptable play command, yet nothing of it runs: the text as
        // a whole has to have the expected form, not just its start.
        QTest::newRow("teacher appends script")
            << 1 << "pptcontrol"
            << "{\"actionType\":1,\"pageId\":2,\"frame\":0,\"isPlay\":true,"
               "\"content\":\"document.getElementById(\\\"a\\\").play();alert(1)\"}"
            << T << true << "";
        QTest::newRow("pupil plays an element")
            << 1 << "pptcontrol"
            << "{\"actionType\":1,\"pageId\":2,\"frame\":0,\"isPlay\":true,"
               "\"content\":\"document.getElementById(\\\"clip1\\\").play();\"}"
            << S << true << "";
        // The same command as in the accepted row, but for frame 1 while the pane stands on 0. An
        // element of a step that is not showing must not start.
        QTest::newRow("media for another step")
            << 1 << "pptcontrol"
            << "{\"actionType\":1,\"pageId\":2,\"frame\":1,\"isPlay\":true,"
               "\"content\":\"document.getElementById(\\\"clip1\\\").play();\"}"
            << T << true << "";
        // The effect is "paint" and not "paint+draw": opening the layer lets the pupil see it,
        // while drawing on it needs a permission of its own.
        QTest::newRow("teacher opens the layer") << 1 << "pptcontrol" << "{\"actionType\":3,\"pageId\":2,\"open\":1}"
                                                 << T << true << "paint";
        QTest::newRow("pupil opens the layer") << 1 << "pptcontrol" << "{\"actionType\":3,\"pageId\":2,\"open\":1}"
                                               << S << true << "";
        QTest::newRow("layer message on the teacher's pane") << 0 << "pptcontrol"
                                                             << "{\"actionType\":3,\"pageId\":2,\"open\":1}" << 208
                                                             << true << "";
        // Uid 209 is the pupil whose pane is under test. The later row with 217 sends the same
        // message about somebody else and must leave this pane's permission alone.
        QTest::newRow("teacher allows drawing") << 1 << "classcontrol"
                                                << "{\"contentType\":\"CanDoodle\",\"userId\":209,\"open\":1}" << T
                                                << true << "doodle";
        QTest::newRow("pupil allows drawing") << 1 << "classcontrol"
                                              << "{\"contentType\":\"CanDoodle\",\"userId\":209,\"open\":1}" << S
                                              << true << "";
        QTest::newRow("drawing allowed to another") << 1 << "classcontrol"
                                                    << "{\"contentType\":\"CanDoodle\",\"userId\":217,\"open\":1}" << T
                                                    << true << "";
        QTest::newRow("pupil's unvouched stroke") << 1 << "doodlecontrol"
                                                  << "{\"actionType\":0,\"pageId\":2,\"color\":\"#ffda3636\","
                                                     "\"points\":[\"0.0000,-0.5750\"]}"
                                                  << S << false << "";
        // Being vouched for is not enough for a pupil. The same sender's strokes are drawn in
        // strokesInAndOut(), where allowDrawing() has put the uid on the class's list first.
        QTest::newRow("stroke of a pupil not allowed to draw") << 1 << "doodlecontrol"
                                                  << "{\"actionType\":0,\"pageId\":2,\"color\":\"#ffda3636\","
                                                     "\"points\":[\"0.0000,-0.5750\"]}"
                                                  << S << true << "";
        // A teacher's stroke needs no entry on the list of permitted pupils. It also brings up the
        // hidden layer, without enabling drawing for the pupil who receives it.
        QTest::newRow("teacher's stroke") << 1 << "doodlecontrol"
                                          << "{\"actionType\":0,\"pageId\":2,\"color\":\"#ffda3636\","
                                             "\"points\":[\"0.0000,-0.5750\"]}"
                                          << T << true << "paint";
        // Sender 209 is the pane's own user, so this is its own message coming back. It must
        // neither draw nor open the layer.
        QTest::newRow("own echo") << 1 << "doodlecontrol"
                                  << "{\"actionType\":0,\"pageId\":2,\"color\":\"#ffda3636\","
                                     "\"points\":[\"0.0000,-0.5750\"]}"
                                  << 209 << true << "";
    }

    void receiveMatrix()
    {
        QFETCH(int, ownType);
        QFETCH(QString, type);
        QFETCH(QString, content);
        QFETCH(int, sender);
        QFETCH(bool, vouched);
        QFETCH(QString, effect);
        // A teacher's pane starts with the page closed, so it is opened here; otherwise the result
        // would read "hidden" for every row of that role. The second teacher is added after
        // makeView(), which sets the class, and the changed copy must be stored back to take
        // effect.
        if (ownType == 0) {
            ZmClassRoomInfo info;
            makeView(0);
            info = ZmAppConfig::instance().classInfo();
            info.members.append(PaneTest::member(0, 208)); // a second teacher of the class
            ZmAppConfig::instance().setClassInfo(info);
            m_view->openPPT(true);
        } else {
            makeView(ownType);
        }
        // Puts the pane on page 2 of 4, step 0, which the rows with pageId 2 and frame 0 refer to.
        // The script list is measured and the log cleared after this, because a teacher's pane
        // announces the report itself.
        pageReports(4, 2, 0);
        const QStringList scriptsBefore = browser()->scripts();
        m_control->clearCalls();

        deliver(type, QJsonDocument::fromJson(content.toUtf8()).object().toVariantMap(), sender,
                vouched ? ZmAgoraLiveNotify::SenderVouched : ZmAgoraLiveNotify::SenderClaimed);

        const QStringList scripts = browser()->scripts().mid(scriptsBefore.size());
        // Reduces the pane's state to one word, the first match winning, so a hidden page masks
        // whatever else happened. For scripts, the prefix merely follows the expected value and
        // the text after it is what decides; several scripts are joined with "|" and so cannot
        // pass for a single one.
        QString got;
        if (m_view->webView()->isHidden())
            got = "hidden";
        else if (!scripts.isEmpty())
            got = (type == "pptcontrol" && effect.startsWith("jump") ? "jump:" : "run:") + scripts.join("|");
        else if (m_view->canDoodle())
            got = "doodle";
        else if (!m_view->paintView()->isHidden())
            got = m_view->paintView()->canvas()->paintEnabled() ? "paint+draw" : "paint";
        QCOMPARE(got, effect);
        // Answers on this path are only the catch-up replies, never to these.
        QVERIFY(sent().isEmpty());
    }

    void layerOpenedByTheTeacherFollowsThePermission()
    {
        makeView(1);
        // Page 0 is where a pane stands before its page has reported anything, so the message fits
        // without a call of pageReports().
        const QVariantMap open{{"actionType", 3}, {"pageId", 0}, {"open", 1}};
        deliver("pptcontrol", open, PaneTest::TeacherUid);
        QVERIFY(!m_view->paintView()->isHidden());
        QVERIFY(!m_view->paintView()->canvas()->paintEnabled());
        QVERIFY(!form()->btnPen->isChecked());
        QVERIFY(sent().isEmpty());
        deliver("classcontrol", {{"contentType", "CanDoodle"}, {"userId", PaneTest::StudentUid}, {"open", 1}},
                PaneTest::TeacherUid);
        // The same message as before now has another result, because the permission arrived in
        // between: the layer accepts drawing and the pen button is checked. The test looks at both
        // only after this second opening.
        deliver("pptcontrol", open, PaneTest::TeacherUid);
        QVERIFY(m_view->paintView()->canvas()->paintEnabled());
        QVERIFY(form()->btnPen->isChecked());
        deliver("pptcontrol", {{"actionType", 3}, {"pageId", 0}, {"open", 0}}, PaneTest::TeacherUid);
        QVERIFY(m_view->paintView()->isHidden());
        QVERIFY(m_view->paintView()->canvas()->paintEnabled()); // closing keeps the permission
    }

    // The teacher allowed this pupil to draw (as the video area records it).
    static void allowDrawing(int uid)
    {
        // Works on a copy, which has to be stored back. Call it after makeView(), since that sets
        // the class.
        ZmClassRoomInfo info = ZmAppConfig::instance().classInfo();
        info.paintEnaList.append(uid);
        ZmAppConfig::instance().setClassInfo(info);
    }

    void strokesInAndOut()
    {
        makeView(1);
        allowDrawing(PaneTest::OtherStudentUid);
        BusRecorder bus;
        // A stroke opens the hidden layer, drawing disabled, and is drawn.
        deliver("doodlecontrol",
                {{"actionType", 0},
                 {"pageId", 0},
                 {"color", "#ffda3636"},
                 {"points", QVariantList{"0.0000,-0.5750", "bad", "1.0", "-1.0000,-1.0000", "x,y"}}},
                PaneTest::OtherStudentUid);
        ZmCoursewarePaintView *paint = m_view->paintView();
        QVERIFY(!paint->isHidden());
        QVERIFY(!paint->canvas()->paintEnabled());
        // The layer's size follows from the pane's layout, so it is read instead of assumed. The
        // expected centre point is then decoded for this same size.
        const QSize size = paint->size();
        QVERIFY(!size.isEmpty());
        const QVector<ZmPaintShape> shapes = paint->canvas()->shapes(0);
        QCOMPARE(shapes.size(), 1);
        QPoint centre;
        QVERIFY(ZmCoursewareCodec::decodeStrokePoint("0.0000,-0.5750", size, &centre));
        QCOMPARE(shapes.at(0).points, QVector<QPoint>({centre, QPoint(0, 0)})); // unreadable points skipped
        // The colour text is alpha, red, green, blue: ff is opaque, da is 218 and 36 is 54.
        QCOMPARE(shapes.at(0).color, QColor(218, 54, 54));
        // The message carries no line width; a received stroke gets 4.
        QCOMPARE(shapes.at(0).width, 4);
        QCOMPARE(bus.events.size(), 1);
        QCOMPARE(bus.events.at(0).first, ZmRoomEvents::rcvColor());
        const QVariantMap payload = bus.events.at(0).second.value<QVariantMap>();
        QCOMPARE(payload.value("sender").toInt(), PaneTest::OtherStudentUid);
        QCOMPARE(payload.value("color").value<QColor>(), QColor(218, 54, 54));

        // A text anchor without a comma draws nothing.
        deliver("doodlecontrol", {{"actionType", 1}, {"pageId", 0}, {"color", "#ff000000"}, {"content", "hi"},
                                  {"point", "0.5"}},
                PaneTest::OtherStudentUid);
        QCOMPARE(paint->canvas()->shapes(0).size(), 1);
        // Clearing dispatches no event.
        // Clearing the page is the teacher's, not the pupil's who drew.
        deliver("doodlecontrol", {{"actionType", 2}, {"pageId", 0}}, PaneTest::OtherStudentUid);
        QVERIFY(!paint->canvas()->shapes(0).isEmpty());
        deliver("doodlecontrol", {{"actionType", 2}, {"pageId", 0}}, PaneTest::TeacherUid);
        QVERIFY(paint->canvas()->shapes(0).isEmpty());
        // Still the one event from the stroke: the rejected text caused none either.
        QCOMPARE(bus.events.size(), 1);

        // Out: a stroke and a text of the own canvas.
        paint->resize(800, 600);
        // Own shapes are handed to the pane as its canvas would report them. On the 800 by 600
        // layer the middle, (400, 300), becomes "0.0000,-0.5750" and the top left corner
        // "-1.0000,-1.0000", the same texts that were decoded in the first half. An alpha of 128
        // is written as 80 in the colour.
        ZmPaintShape stroke;
        stroke.type = 0;
        stroke.color = QColor(0, 0, 0, 128);
        stroke.points = {QPoint(400, 300), QPoint(0, 0)};
        stroke.page = 2;
        m_view->onCanvasShape(stroke);
        ZmPaintShape text;
        text.type = 1;
        text.color = QColor(218, 54, 54);
        text.text = "ab";
        text.points = {QPoint(400, 300)};
        text.page = 2;
        m_view->onCanvasShape(text);
        // A stroke, type 0, sends a list under "points"; a text, type 1, sends its "content" and a
        // single "point". The page comes from the shape, since this pane had no page report. The
        // log was not cleared in this test, so the list also proves that none of the received
        // messages was answered.
        QCOMPARE(sentTexts(),
                 QStringList({"doodlecontrol {\"actionType\":0,\"color\":\"#80000000\",\"pageId\":2,"
                              "\"points\":[\"0.0000,-0.5750\",\"-1.0000,-1.0000\"]} to 0",
                              "doodlecontrol {\"actionType\":1,\"color\":\"#ffda3636\",\"content\":\"ab\",\"pageId\":2,"
                              "\"point\":\"0.0000,-0.5750\"} to 0"}));
    }

    void longReceivedShapesAreBounded()
    {
        // The painter's time grows with a stroke's length (a stroke of some
        // ten thousand long zigzag segments took minutes): only the first
        // points of a received stroke are drawn.
        makeView(1);
        allowDrawing(PaneTest::OtherStudentUid);
        QVariantList points;
        // Goes 500 points beyond the limit and jumps between two distant places, so that each
        // segment is long and uses up much of the drawing budget.
        for (int i = 0; i < ZmCoursewareView::MaxReceivedStrokePoints + 500; ++i)
            points << (i % 2 ? QStringLiteral("0.9000,-0.1500") : QStringLiteral("-0.9000,-1.0000"));
        deliver("doodlecontrol", {{"actionType", 0}, {"pageId", 0}, {"color", "#ffda3636"}, {"points", points}},
                PaneTest::OtherStudentUid);
        const QVector<ZmPaintShape> shapes = m_view->paintView()->canvas()->shapes(0);
        QCOMPARE(shapes.size(), 1);
        // Its first points, as many as the drawing budget of one message takes.
        QVERIFY(shapes.at(0).points.size() > 2);
        // The exact number of points is left open. What has to hold is the next check, that the
        // cost of the points kept stays within the budget for one stroke.
        QVERIFY(shapes.at(0).points.size() < 500);
        QVERIFY(ZmCoursewareCanvas::shapeCost(shapes.at(0)) <= ZmCoursewareCanvas::MaxStrokeCost);

        // So does a received text's shaping (400 000 combining marks took
        // seconds): only its first characters are drawn.
        const QString marks = QStringLiteral("a") + QString(ZmCoursewareView::MaxReceivedTextLength + 500, QChar(0x0301));
        deliver("doodlecontrol",
                {{"actionType", 1}, {"pageId", 0}, {"color", "#ffda3636"}, {"content", marks}, {"point", "0,0"}},
                PaneTest::OtherStudentUid);
        const QVector<ZmPaintShape> texts = m_view->paintView()->canvas()->shapes(0);
        QCOMPARE(texts.size(), 2);
        // The text sent is one letter and MaxReceivedTextLength + 500 marks, 501 characters too
        // long. What remains is the letter with MaxReceivedTextLength - 1 marks. The shape stands
        // at index 1, behind the stroke, which also shows that "0,0" is readable as a point.
        QCOMPARE(texts.at(1).text, marks.left(ZmCoursewareView::MaxReceivedTextLength));
    }

    void catchUpAnswers()
    {
        // Every pane answers statecontrol 4 with its page visibility.
        makeView(1);
        // A sender who is merely claimed is enough here, since the request changes nothing on the
        // pane.
        deliver("statecontrol", {{"actionType", 4}}, PaneTest::OtherStudentUid, ZmAgoraLiveNotify::SenderClaimed);
        QCOMPARE(sentTexts(), QStringList({"statecontrol {\"actionType\":2} to 0"}));
        m_control->clearCalls();
        // A pupil answers statecontrol 5 with its layer only.
        deliver("statecontrol", {{"actionType", 5}}, PaneTest::OtherStudentUid);
        QCOMPARE(sentTexts(), QStringList({"pptcontrol {\"actionType\":3,\"open\":0,\"pageId\":0} to 0"}));

        // The teacher adds its page and step.
        makeView(0);
        m_view->openPPT(true);
        pageReports(4, 3, 1);
        // The report above made the teacher's pane announce page 3, step 1, with the same text as
        // the first answer expected below. Left in the log, it would be counted as an extra
        // answer.
        m_control->clearCalls();
        deliver("statecontrol", {{"actionType", 5}}, PaneTest::StudentUid);
        QCOMPARE(sentTexts(),
                 QStringList({"pptcontrol {\"actionType\":0,\"content\":\"Presentation.JumpToAnim(1,3,1);\","
                              "\"pageId\":3,\"step\":1} to 0",
                              "pptcontrol {\"actionType\":3,\"open\":0,\"pageId\":3} to 0"}));
    }

    // Anybody may ask for a pane's state, on either path, and every answer
    // goes to everybody: a flood of requests is answered once per pause (or
    // the pane's own messages would be dropped by the others' rate limits),
    // a request addressed to another participant not at all.
    void stateRequestsAreAnsweredOncePerPause()
    {
        makeView(1);
        m_control->clearCalls();
        // Goes to the hub directly because deliver() has no parameter for the addressed user, on
        // which this test depends.
        const auto ask = [](int actionType, int userId) {
            ZmAgoraLiveNotify::instance().dispatchMessage("statecontrol", {{"actionType", actionType}},
                                                          PaneTest::OtherStudentUid, userId,
                                                          ZmAgoraLiveNotify::SenderClaimed);
        };
        ask(4, PaneTest::TeacherUid);
        ask(5, PaneTest::TeacherUid);
        QCOMPARE(sentTexts(), QStringList());

        const QStringList answers{"statecontrol {\"actionType\":2} to 0",
                                  "pptcontrol {\"actionType\":3,\"open\":0,\"pageId\":0} to 0"};
        // Of 100 requests the first of each kind is answered at once and the other 98 are held
        // back. Requests addressed to the pupil's own uid count like those to everybody.
        for (int i = 0; i < 50; ++i) {
            ask(4, 0);
            ask(5, PaneTest::StudentUid);
        }
        QCOMPARE(sentTexts(), answers);
        // Two entries of the same length: the page state and the layer state have separate pauses,
        // so a flood of one kind does not delay the first answer to the other.
        QCOMPARE(m_pauses.running(), QVector<int>(2, ZmCoursewareView::StateAnswerIntervalMs));

        // The requests of the pause are answered together at its end; a
        // pause without requests ends without an answer.
        m_control->clearCalls();
        m_pauses.end();
        QCOMPARE(sentTexts(), answers);
        m_control->clearCalls();
        m_pauses.end();
        QCOMPARE(sentTexts(), QStringList());
    }

    void teacherAnnouncesPagesAndMedia()
    {
        makeView(0);
        m_view->openPPT(true);
        // Opening the courseware has sent a state message of its own, which is not what is checked
        // here.
        m_control->clearCalls();
        pageReports(4, 2, 0);
        QCOMPARE(form()->labelPage->text(), QStringLiteral("2/4"));
        QCOMPARE(sentTexts(), QStringList({"pptcontrol {\"actionType\":0,\"content\":\"Presentation.JumpToAnim(0,2,1);\","
                                           "\"pageId\":2,\"step\":0} to 0"}));
        m_control->clearCalls();

        // The third argument tells whether the element is paused, so "false" becomes isPlay true
        // in the message to the class.
        browser()->pageCall("onPlayMedia", {"clip1", "video", "false"});
        QCOMPARE(m_view->mediaId(), QStringLiteral("clip1"));
        QCOMPARE(sentTexts(), QStringList({"pptcontrol {\"actionType\":1,\"content\":\"document.getElementById(\\\"clip1\\\")"
                                           ".play();\",\"frame\":0,\"isPlay\":true,\"pageId\":2} to 0"}));
        m_control->clearCalls();

        // Navigation stops the playing element first, here and on the pupils' panes.
        const int before = browser()->scripts().size();
        m_view->nextPage();
        const QString stop = ZmCoursewareView::stopScript("clip1");
        QCOMPARE(stop, QStringLiteral("document.getElementById(\"clip1\").pause(); "
                                      "document.getElementById(\"clip1\").currentTime = 0;"));
        QCOMPARE(browser()->scripts().mid(before), QStringList({stop, ZmWebViewBase::nextScript()}));
        QVERIFY(m_view->mediaId().isEmpty());
        // One message, the stop. Turning the page is not announced by the button but by the page's
        // own report, and the fake browser makes none here.
        QCOMPARE(sent().size(), 1);
        QCOMPARE(sent().at(0).content.value("content").toString(), stop);
        // The default of true makes a missing field fail the check, where toBool() alone would
        // take it for false.
        QCOMPARE(sent().at(0).content.value("isPlay").toBool(true), false);
        m_control->clearCalls();
        m_view->prevPage();
        QVERIFY(sent().isEmpty()); // nothing playing: no stop
        QCOMPARE(browser()->scripts().last(), ZmWebViewBase::prevScript());

        // Closing the courseware stops it once.
        browser()->pageCall("onPlayMedia", {"clip1", "video", "true"});
        // The clip was last reported as paused and still counts as the current element, so closing
        // stops it. The second closing finds nothing left to stop.
        const int closed = browser()->scripts().size();
        m_view->openPPT(false);
        m_view->openPPT(false);
        QCOMPARE(browser()->scripts().mid(closed).count(stop), 1);

        // Audio position and clearing.
        m_control->clearCalls();
        m_view->onAudioPosition("a1", ".mp3", 12345678901LL, 1, 2, 3, 4);
        m_view->clearPaint();
        // The position does not fit into 32 bits, so the check fails if it is narrowed anywhere on
        // the way. The four numbers of the call become x, y, w and h in that order.
        QCOMPARE(sentTexts(), QStringList({"pptcontrol {\"actionType\":4,\"content\":\".mp3\",\"h\":4,\"position\":"
                                           "12345678901,\"w\":3,\"webKey\":\"a1\",\"x\":1,\"y\":2} to 0",
                                           "doodlecontrol {\"actionType\":2,\"pageId\":0} to 0"}));
    }

    // A page that reports its state, or its media playing and paused,
    // without end: the teacher's pane tells the class only changes, at most
    // once a pause, and the last state of each pause at its end. So the
    // pupils' per-sender limit (modelled here on a clock the test moves)
    // still lets the teacher's other commands, awards, through.
    void reportFloodIsThrottled_data()
    {
        QTest::addColumn<bool>("media");
        QTest::newRow("page and step") << false;
        QTest::newRow("media") << true;
    }
    void reportFloodIsThrottled()
    {
        QFETCH(bool, media);
        makeView(0);
        m_view->openPPT(true);
        // Ends a pause that opening the courseware may have started, so that the loop begins with
        // the pane free to send.
        m_pauses.end();
        m_control->clearCalls();
        qint64 now = 0;
        ZmSenderRateLimiter pupil(ZmAgoraMessageManager::SenderRatePerSecond, ZmAgoraMessageManager::SenderBurst);
        // The limiter reads the test's own time, which moves only where the loop advances it.
        // Since it holds a reference, now is declared first and is destroyed last.
        pupil.setClock([&now] { return now; });
        int reportMessages = 0;
        int awardsSent = 0;
        int awardsArrived = 0;
        const int pauses = 40; // 10 s
        for (int pause = 0; pause < pauses; ++pause) {
            // What the class is told last in this pause.
            QString last;
            // Adding i and pause changes the page or clip with each report, also from one pause to
            // the next, so no report is dropped as a repetition. In pause 0 the pages run 1, 2, 3,
            // 4, 5, 1 and so on, and the last report, i = 1999, is page 5. For media that last
            // report is a paused clip4, which is why the pause script is the one to expect.
            for (int i = 0; i < 2000; ++i) {
                if (media) {
                    const QString clip = QStringLiteral("clip%1").arg((i + pause) % 5);
                    browser()->pageCall("onPlayMedia", {clip, "video", i % 2 ? "true" : "false"});
                    last = ZmCoursewareCodec::pauseScript(clip);
                } else {
                    const int page = 1 + (i + pause) % 5;
                    browser()->pageCall("onPageInfo", {QString::number(page), "0"});
                    last = ZmWebViewBase::jumpToAnimScript(page, 0);
                }
            }
            // What the pane sent in this pause reaches the pupil.
            const QList<Sent> inPause = sent();
            QVERIFY2(inPause.size() <= 1, qPrintable(QStringLiteral("pause %1: %2 messages").arg(pause).arg(inPause.size())));
            for (const Sent &message : inPause) {
                QCOMPARE(message.type, QStringLiteral("pptcontrol"));
                // The result is ignored: the call is there to charge the report to the teacher's
                // allowance at the pupil.
                pupil.allow(PaneTest::TeacherUid);
            }
            reportMessages += inPause.size();
            m_control->clearCalls();
            // The teacher awards a pupil now and then.
            if (pause % 5 == 0) {
                // Awards fall in pauses 0, 5, 10 and so on up to 35, eight in all. Each comes
                // after the reports of its pause were charged, so it has to get by on what these
                // have left over.
                ++awardsSent;
                if (pupil.allow(PaneTest::TeacherUid))
                    ++awardsArrived;
            }
            // Time moves on before the pause ends, so the message sent at its end is charged at
            // the later moment. One running pause, not 2000, shows that held back reports do not
            // start pauses of their own.
            now += ZmCoursewareView::PageReportIntervalMs;
            QCOMPARE(m_pauses.running(), QVector<int>{ZmCoursewareView::PageReportIntervalMs});
            m_pauses.end();
            // The pause ends with the page's last report.
            const QList<Sent> end = sent();
            QCOMPARE(end.size(), 1);
            QCOMPARE(end.at(0).content.value("content").toString(), last);
            pupil.allow(PaneTest::TeacherUid);
            ++reportMessages;
            m_control->clearCalls();
        }
        // At most one message goes out during a pause and exactly one at its end, so 40 pauses
        // allow 80 messages for 80,000 reports.
        QVERIFY2(reportMessages <= 2 * pauses, qPrintable(QString::number(reportMessages)));
        QCOMPARE(awardsArrived, awardsSent);
    }

    // A page and step the class was told already are not sent again, and
    // start no pause.
    void unchangedPageIsNotSentAgain()
    {
        makeView(0);
        m_view->openPPT(true);
        m_pauses.end();
        m_control->clearCalls();
        browser()->pageCall("onPageInfo", {"3", "0"});
        QCOMPARE(sent().size(), 1);
        // Nothing was held back during this pause, so ending it sends nothing and starts no
        // further one; the empty list at the end of the test depends on that as well.
        m_pauses.end();
        m_control->clearCalls();
        for (int i = 0; i < 100; ++i)
            browser()->pageCall("onPageInfo", {"3", "0"});
        QCOMPARE(sentTexts(), QStringList());
        QCOMPARE(m_pauses.running(), QVector<int>());
    }

    // A stop by the teacher's navigation: the next media report goes out
    // even when it repeats the one sent before the stop, and one held back
    // from before the stop does not go out after it.
    void mediaReportAfterAStop()
    {
        makeView(0);
        m_view->openPPT(true);
        m_pauses.end();
        m_control->clearCalls();
        // Sent at once, as no pause runs, and it starts the pause that holds back the report on
        // clip2 below.
        browser()->pageCall("onPlayMedia", {"clip1", "video", "false"});
        QCOMPARE(sent().size(), 1);
        m_control->clearCalls();
        browser()->pageCall("onPlayMedia", {"clip2", "video", "false"});
        m_view->nextPage();
        QCOMPARE(sent().size(), 1); // the stop
        // The stop names clip2, the element current on this pane, although the class has not been
        // told of it yet. A stop is not subject to the pause.
        QCOMPARE(sent().at(0).content.value("content").toString(), ZmCoursewareView::stopScript("clip2"));
        m_control->clearCalls();
        // The held back start of clip2 must be gone by now. Sent after the stop, it would set the
        // clip playing on the pupils' panes although the teacher has moved on.
        m_pauses.end();
        QCOMPARE(sentTexts(), QStringList());
        // This repeats the last start the class was told of. It still has to go out, since the
        // stop ended that state; comparing with the old report alone would swallow it.
        browser()->pageCall("onPlayMedia", {"clip1", "video", "false"});
        QCOMPARE(sent().size(), 1);
        QCOMPARE(sent().at(0).content.value("content").toString(), ZmCoursewareCodec::playScript("clip1"));
    }

    void pupilSendsNoPageAndNoMedia()
    {
        makeView(1);
        pageReports(4, 2, 0);
        browser()->pageCall("onPlayMedia", {"clip1", "video", "false"});
        // The pupil's pane keeps track of the element playing on its own page; it just does not
        // tell the class.
        QCOMPARE(m_view->mediaId(), QStringLiteral("clip1"));
        QVERIFY(sent().isEmpty());
    }

    void presence()
    {
        makeView(1);
        ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
        emit hub.onAgoraLiveUserJoin(PaneTest::StudentUid);      // own uid
        emit hub.onAgoraLiveUserJoin(PaneTest::OtherStudentUid); // no teacher
        QVERIFY(sent().isEmpty());
        QVERIFY(!m_view->teacherSyncTimer().isActive());

        // When the teacher joins, the pane asks that teacher, uid 200, for the page state at once
        // and for the rest after a delay, with actionType 4 and then 5.
        emit hub.onAgoraLiveUserJoin(PaneTest::TeacherUid);
        QCOMPARE(sentTexts(), QStringList({"statecontrol {\"actionType\":4} to 200"}));
        QVERIFY(m_view->teacherSyncTimer().isActive());
        QVERIFY(m_view->teacherSyncTimer().isSingleShot());
        QCOMPARE(m_view->teacherSyncTimer().interval(), 2000);
        // This delay is a real timer and not one of the held pauses, so the test waits. The 20 s
        // are an upper bound for a slow machine; the wait ends as soon as the second request is
        // there.
        QTRY_COMPARE_WITH_TIMEOUT(sent().size(), 2, 20000);
        QCOMPARE(sentTexts().at(1), QStringLiteral("statecontrol {\"actionType\":5} to 200"));

        // The teacher leaves: the page opens.
        m_view->openPPT(false);
        // The page was closed just before, so finding it open afterwards is the work of the leave
        // signal.
        emit hub.onAgoraLiveUserLeave(PaneTest::TeacherUid);
        QVERIFY(!m_view->webView()->isHidden());

        // A join reported for the own uid on the teacher's pane sends nothing.
        makeView(0);
        m_control->clearCalls();
        emit hub.onAgoraLiveUserJoin(PaneTest::TeacherUid);
        QVERIFY(sent().isEmpty());
    }

    void noCatchUpAfterDestruction()
    {
        makeView(1);
        // Sends the first request and starts the 2 s delay for the second. The pane is then
        // destroyed while that delay is running.
        emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(PaneTest::TeacherUid);
        QCOMPARE(sent().size(), 1);
        m_view.reset();
        // A timer left behind would fire after 2000 ms.
        QTest::qWait(2600);
        QCOMPARE(sent().size(), 1);
    }

    // Media connection and signalling are lost and restored separately but share one banner, which
    // stays until both are back. Restoring the media connection alone must therefore leave it in
    // place.
    void banner()
    {
        makeView(1);
        ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
        QVERIFY(!m_view->disconnectView());
        emit hub.onAgoraLiveDisconnected();
        // Held in a QPointer so that the test notices the deletion. As no event loop runs between
        // the last signal and the check, the banner has to be deleted directly and not with
        // deleteLater().
        QPointer<ZmNetworkDisconnectView> first = m_view->disconnectView();
        QVERIFY(first);
        QCOMPARE(first->parentWidget(), m_view.get());
        QCOMPARE(first->pos(), QPoint(0, 0));
        QCOMPARE(first->width(), m_view->width());
        QVERIFY(first->isVisible());
        emit hub.onAgoraImDisconnected();
        QCOMPARE(m_view->disconnectView(), first.data()); // one banner
        emit hub.onAgoraLiveResume();
        QVERIFY(first); // signalling still lost
        emit hub.onAgoraImJoinSuccess();
        QVERIFY(!first);
        QVERIFY(!m_view->disconnectView());
        // Signalling may report success again with no banner there; that must neither create one
        // nor fail.
        emit hub.onAgoraImJoinSuccess();
        QVERIFY(!m_view->disconnectView());
    }

    void handUp()
    {
        makeView(1);
        BusRecorder bus;
        form()->btnHandup->click();
        // One click has five results, checked in turn: the message to the class, the event on the
        // bus, the flag in the class information, the stored setting and the state of the button.
        QCOMPARE(sentTexts(), QStringList({"classcontrol {\"contentType\":\"HandUp\",\"open\":1,\"userId\":209} to 0"}));
        QCOMPARE(bus.events.size(), 1);
        QCOMPARE(bus.events.at(0).first, ZmRoomEvents::showHandup());
        QCOMPARE(bus.events.at(0).second.value<bool>(), true);
        QVERIFY(ZmAppConfig::instance().classInfo().handUp);
        QCOMPARE(getConfigValue("class/handup").toString(), QStringLiteral("TRUE"));
        QVERIFY(form()->btnHandup->isChecked());

        // The bus event sets the button (the video area's hand-down does this).
        RmEventDispatcher::instance().dispatchEvent(ZmRoomEvents::showHandup(), RmAny(false));
        QVERIFY(!form()->btnHandup->isChecked());
        // A payload of another type changes nothing.
        RmEventDispatcher::instance().dispatchEvent(ZmRoomEvents::showHandup(), RmAny(QStringLiteral("true")));
        // The button was unchecked before, so taking the text "true" for a boolean would show up
        // here as a checked button.
        QVERIFY(!form()->btnHandup->isChecked());

        m_view->setHandup(false);
        QVERIFY(!ZmAppConfig::instance().classInfo().handUp);
        QCOMPARE(getConfigValue("class/handup").toString(), QStringLiteral("FALSE"));
    }

    void layout_data()
    {
        // The page gets the largest 4:3 area that fits, centred. In 800 by 700 the width decides:
        // 800 * 3 / 4 = 600 high, leaving (700 - 600) / 2 = 50 above. In 1000 by 500 the height
        // decides: 500 * 4 / 3 is cut to 666 wide, leaving (1000 - 666) / 2 = 167 at the left.
        QTest::addColumn<QSize>("content");
        QTest::addColumn<QRect>("web");
        QTest::addColumn<QSize>("paint");
        const qreal r = qApp->devicePixelRatio();
        // At a ratio of 1.5 the expected web geometry is scaled, 800 * 1.5 = 1200 and 600 * 1.5 =
        // 900, while the drawing layer keeps its unscaled size. The ratio is fixed for the
        // process, so a run covers either this row or the ones below.
        if (qFuzzyCompare(r, 1.5)) {
            QTest::newRow("800x600 at 1.5") << QSize(800, 600) << QRect(0, 0, 1200, 900) << QSize(800, 600);
            return;
        }
        QTest::newRow("800x700") << QSize(800, 700) << QRect(0, 50, 800, 600) << QSize(800, 600);
        QTest::newRow("1000x500") << QSize(1000, 500) << QRect(167, 0, 666, 500) << QSize(666, 500);
        QTest::newRow("4:3 exactly") << QSize(800, 600) << QRect(0, 0, 800, 600) << QSize(800, 600);
    }

    void layout()
    {
        QFETCH(QSize, content);
        QFETCH(QRect, web);
        QFETCH(QSize, paint);
        makeView(1);
        m_view->openPaint(true, false, false);
        // The tool bar takes its share of the pane's height. Adding it leaves the content area
        // exactly the size the row asks for.
        m_view->resize(content + QSize(0, form()->toolWidget->height()));
        // The new size reaches the child widgets through the event loop, so this check retries
        // until the layout has settled. The geometry checks after it rely on that.
        QTRY_COMPARE(m_view->contentWidget()->size(), content);
        QCOMPARE(m_view->webView()->geometry(), web);
        QCOMPARE(m_view->paintView()->size(), paint);
        // The layer is a child of the content area, over the page (also with
        // the courseware shown by the outside browser).
        QVERIFY(!m_view->paintView()->isWindow());
        QCOMPARE(m_view->paintView()->parentWidget(), m_view->contentWidget());
        // The layer has to lie over the page, or strokes would appear beside what they mark. One
        // pixel of difference is allowed in each direction.
        const QPoint offset = m_view->paintView()->pos() - m_view->webView()->pos();
        QVERIFY2(qAbs(offset.x()) <= 1 && qAbs(offset.y()) <= 1, qPrintable(QString("%1,%2").arg(offset.x()).arg(offset.y())));
    }
};

// The generated meta-object code is included below because a class with Q_OBJECT is defined in
// this source file and not in a header. Without it the test would not link.
ZM_TEST_MAIN(TestZmCoursewareView)
#include "tst_zmcoursewareview.moc"
