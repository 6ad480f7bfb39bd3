#include "zmtestmain.h"

#include "../sipra/relaypeer.h"
#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "devschool.h"
#include "devschoolrelay.h"
#include "devschoolstate.h"
#include "ui_zmvideocontent.h"
#include "utils/zmappconfig.h"
#include "view/classroom/courseware/zmcoursewaretooldelegate.h"
#include "view/classroom/courseware/zmcoursewareview.h"
#include "view/classroom/room/qclassroomwidget.h"
#include "view/classroom/video/zmvideocontent.h"
#include "view/classroom/video/zmvideoitem.h"
#include "view/classroom/video/zmvideoviewdelegate.h"
#include "view/classroom/web/webview/zmwebviewbase.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"
#include "view/classroom/zmchatmodel.h"
#include "view/classroom/zmchatview.h"
#include "view/zmmessagebox.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include <functional>
#include <memory>

namespace {

const int kLesson = 5001;
const int kTeacher = 200;  // teacher id 25
const int kPupil = 209;    // student id 26: this program
const int kHostile = 217;  // student id 27: the hostile participant
const int kLongWait = 120000;

// The longest pause of the GUI thread that the test accepts. The client's
// own work per message is bounded far below it; the bound is generous so
// that a loaded two-core machine under the sanitizers passes (about 1.1 s
// there, some 0.1 s in an optimised build), and still catches the freezes
// of 4.7 s and more that one drawing or a chat history used to cause.
int stallBoundMs()
{
    bool ok = false;
    const int v = qEnvironmentVariableIntValue("ZM_STALL_BOUND_MS", &ok);
    return ok && v > 0 ? v : 3000;
}

// Watches the GUI thread: a timer that should fire every 10 ms; the longest
// gap between two firings is the longest time the thread was busy.
class StallMonitor : public QObject
{
public:
    void start()
    {
        m_longest = 0;
        m_clock.start();
        m_last = 0;
        m_timer.setInterval(10);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            const qint64 now = m_clock.elapsed();
            if (now - m_last > m_longest)
                m_longestEnd = QTime::currentTime();
            m_longest = qMax(m_longest, now - m_last);
            m_last = now;
        }, Qt::UniqueConnection);
        m_timer.start();
    }
    // When the longest pause ended (for reading a log beside it).
    QTime longestEnd() const { return m_longestEnd; }
    qint64 stop()
    {
        m_timer.stop();
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QTime m_longestEnd;
};

QJsonObject envelope(const QString &type, const QJsonObject &content, int userId, int sender)
{
    return QJsonObject{{"type", type},
                       {"content", content},
                       {"userId", userId},
                       {"_msgId", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                       {"_sender", sender}};
}

QString compact(const QJsonObject &o)
{
    return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
}

} // namespace

// A hostile participant against a real client: this program is a pupil's
// classroom in lesson 5001 over the local school's relay; a signed-in pupil
// of the same lesson runs the hostile driver, a program of its own on the
// relay, and forged messages come in on the live path. The classroom must
// stay responsive and nothing the hostile participant sends may change this
// pupil's classroom.
class TestHostileParticipant : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevSchool> m_school;
    QPointer<QClassRoomWidget> m_window;
    std::unique_ptr<RelayPeer> m_teacher;
    KaLiveTestControl *m_control = nullptr;
    StallMonitor m_monitor;
    QTimer m_modalWatch;
    QStringList m_modals; // class names of modal windows that came up

    static QString artefactDir()
    {
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/hostile");
        QDir().mkpath(dir);
        return dir;
    }

    static ZmAppUserInfo member(int uid, const QString &name)
    {
        ZmAppUserInfo m;
        m.uid = uid;
        m.id = uid / 8;
        m.type = uid % 8;
        m.name = name;
        return m;
    }

    ZmVideoItem *tile(int uid) const { return m_window->videoViewDelegate()->items().value(uid); }
    ZmCoursewareView *pane() const { return m_window->coursewarePane(); }
    ZmChatView *chat() const { return pane()->toolDelegate()->chatView(); }

    QStringList chatLines() const
    {
        QStringList lines;
        ZmChatModel *model = chat()->model();
        for (int i = 0; i < model->rowCount(); ++i)
            lines << model->chatInfo(i).text;
        return lines;
    }

    void teacherSends(const QString &type, const QJsonObject &content, int userId = 0)
    {
        m_teacher->send({{"op", "channelMessage"},
                         {"channel", QString::number(kLesson)},
                         {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                         {"text", compact(envelope(type, content, userId, kTeacher))}});
    }

    void raiseLive(const QString &type, const QJsonObject &content, int userId, int claimedSender)
    {
        const QString text = compact(envelope(type, content, userId, claimedSender));
        m_control->raise([text](KaLiveObject *o) { emit o->onLiveChannelMessage(text); });
    }

    // Every message sent before this one on the relay has been handled once
    // the teacher's marker line is in the chat.
    bool teacherMarker(const QString &text)
    {
        teacherSends("chatcontrol", {{"userId", kTeacher}, {"content", text}});
        return QTest::qWaitFor([&] { return chatLines().contains(text); }, kLongWait);
    }

private slots:
    void initTestCase()
    {
        m_school = std::make_unique<DevSchool>();
        QVERIFY(m_school->start());
        DevSchoolRelay *relay = m_school->module<DevSchoolRelay>();
        qputenv("ZM_SIGNAL_RELAY_URL", relay->url().toString().toUtf8());
        ZmMessageBox::setAskHook([](const QString &) { return true; });
        // No modal window may hold the test: each is recorded and closed.
        m_modalWatch.setInterval(100);
        connect(&m_modalWatch, &QTimer::timeout, this, [this] {
            if (QWidget *modal = QApplication::activeModalWidget()) {
                m_modals << QString::fromLatin1(modal->metaObject()->className());
                if (auto *dialog = qobject_cast<QDialog *>(modal))
                    dialog->reject();
                else
                    modal->close();
            }
        });
        m_modalWatch.start();

        ZmAppConfig::instance().setUserInfo(member(kPupil, QStringLiteral("Leo")));
        ZmClassRoomInfo room;
        room.roomId = QString::number(kLesson);
        room.lessonName = QStringLiteral("Phonics lesson 1");
        room.channelKey = QStringLiteral("key");
        room.members = {member(kTeacher, QStringLiteral("Emma")), member(kPupil, QStringLiteral("Leo")),
                        member(kHostile, QStringLiteral("Mia"))};
        ZmAppConfig::instance().setClassInfo(room);

        KaLiveEngineManager::instance().setTestMode(true);
        ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
        session.init(QStringLiteral("zemiko-test"), m_school->state().issueSignalToken(QString::number(kPupil)),
                     {"Leo", "WIN32", QString::number(kPupil), "Debian 12", QString(), "3.4.3"});
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);
        QSignalSpy joined(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        session.loginSignalChannel(QString::number(kLesson), QStringLiteral("unused"));
        QVERIFY(joined.wait(kLongWait));

        m_window = new QClassRoomWidget;
        m_window->showOnScreen(0);
        QVERIFY(m_window->isVisible());
        QVERIFY(tile(kPupil));
        QVERIFY(tile(kHostile));
        QVERIFY(chat());

        const QString teacher = QString::number(kTeacher);
        m_teacher = std::make_unique<RelayPeer>();
        QVERIFY(m_teacher->login(relay->url(), teacher, m_school->state().issueSignalToken(teacher)));
        QVERIFY(m_teacher->join(QString::number(kLesson)));
        QVERIFY(teacherMarker(QStringLiteral("welcome")));
    }

    void cleanupTestCase()
    {
        m_modalWatch.stop();
        delete m_window;
        m_teacher.reset();
        ZmAgoraLiveManager::instance().leaveChannels();
        ZmMessageBox::setAskHook(nullptr);
    }

    void hostileParticipantChangesNothing()
    {
        ZmCoursewareCanvas *canvas = pane()->paintView()->canvas();
        const int page = canvas->page();
        const int pageShown = pane()->webView()->getCurPage();
        const QString prizeBefore = tile(kPupil)->content()->form()->labelReward->text();
        m_control->clearCalls();
        m_modals.clear();

        // The relay path: the driver, a signed-in pupil of this lesson.
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedChannels);
        const QString hostile = QString::number(kHostile);
        driver.start(qEnvironmentVariable("ZM_HOSTILE_DRIVER"),
                     {m_school->module<DevSchoolRelay>()->url().toString(), hostile,
                      m_school->state().issueSignalToken(hostile), QString::number(kLesson), QString::number(kPupil),
                      QString::number(kTeacher)});
        QVERIFY(driver.waitForStarted(kLongWait));
        // Watched from here: waiting for the driver to start holds this
        // thread, and that wait is the test's, not the classroom's.
        m_monitor.start();
        // The live path: any sender may be claimed there; this one claims
        // the teacher.
        raiseLive("pptcontrol", {{"actionType", 0}, {"pageId", 4}, {"step", 0}}, 0, kTeacher);
        raiseLive("doodlecontrol", {{"actionType", 2}, {"pageId", 0}}, 0, kTeacher);
        raiseLive("classcontrol", {{"contentType", "GiveAward"}, {"userId", kPupil}, {"number", 77}}, 0, kTeacher);
        raiseLive("classcontrol", {{"contentType", "CanDoodle"}, {"userId", kPupil}, {"open", 1}}, 0, kTeacher);
        raiseLive("classcontrol", {{"contentType", "kickOff"}, {"userId", kPupil}}, kPupil, kTeacher);
        raiseLive("classcontrol", {{"contentType", "OpenVolume"}, {"userId", kPupil}, {"open", 0}}, 0, kTeacher);
        // A flood on the live path, as it comes in: a burst per turn of the
        // event loop.
        int flood = 0;
        std::function<void()> burst = [&] {
            for (int i = 0; i < 50; ++i, ++flood)
                raiseLive("chatcontrol", {{"userId", kHostile}, {"content", QString(1000, QChar(0x4e2d))}}, 0,
                          kHostile);
            if (flood < 1000)
                QTimer::singleShot(0, this, burst);
        };
        burst();
        QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning && flood >= 1000, kLongWait);
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QCOMPARE(driver.exitCode(), 0);
        QVERIFY(teacherMarker(QStringLiteral("after the attack")));
        const qint64 longest = m_monitor.stop();
        qInfo("longest stall of the GUI thread under the hostile participant: %lld ms, until %s", longest,
              qPrintable(m_monitor.longestEnd().toString(QStringLiteral("hh:mm:ss.zzz"))));
        QFile figure(artefactDir() + QStringLiteral("/hostile-stall-ms.txt"));
        if (figure.open(QIODevice::WriteOnly))
            figure.write(QByteArray::number(longest) + '\n');

        // Responsive all along.
        QVERIFY2(longest < stallBoundMs(), qPrintable(QStringLiteral("stalled %1 ms").arg(longest)));
        // Still in the lesson, no window forced on the pupil.
        QVERIFY(m_window);
        QVERIFY(m_window->isVisible());
        QVERIFY2(m_modals.isEmpty(), qPrintable(m_modals.join(',')));
        // Nothing of the pupil's state changed.
        QCOMPARE(tile(kPupil)->content()->form()->labelReward->text(), prizeBefore);
        QVERIFY(!tile(kPupil)->content()->handUp());
        QVERIFY(!pane()->canDoodle());
        QVERIFY(!ZmAppConfig::instance().classInfo().paintEnaList.contains(kPupil));
        QVERIFY(!ZmAppConfig::instance().classInfo().paintEnaList.contains(kHostile));
        QCOMPARE(canvas->page(), page);
        QCOMPARE(pane()->webView()->getCurPage(), pageShown);
        QVERIFY(canvas->shapes(canvas->page()).isEmpty());
        for (const KaLiveCall &call : m_control->calls())
            QVERIFY2(!call.name.startsWith(QLatin1String("mute")) && !call.name.startsWith(QLatin1String("set")),
                     qPrintable(call.text()));
        // Chat lines are data: each cut, and the flood did not all get in.
        const QStringList lines = chatLines();
        for (const QString &line : lines)
            QVERIFY(line.size() <= ZmChatView::MaxPeerTextLength);
        QVERIFY(lines.size() < 300 + 1000);
    }

    void teacherStaysInCharge()
    {
        // After all that, the lesson's teacher is obeyed: a drawing as large
        // as the hostile one, drawn within its budget, and an award.
        teacherSends("classcontrol", {{"contentType", "CanDoodle"}, {"userId", kPupil}, {"open", 1}}, 0);
        QJsonArray points;
        quint32 seed = 5;
        for (int i = 0; i < 2000; ++i) {
            seed = seed * 1103515245u + 12345u;
            points.append(QStringLiteral("%1,%2")
                              .arg(double((seed >> 8) % 1000) / 500.0 - 1.0)
                              .arg(-1.0 + 0.85 * double((seed >> 20) % 750) / 750.0));
        }
        m_monitor.start();
        for (int i = 0; i < 3; ++i)
            teacherSends("doodlecontrol", {{"actionType", 0}, {"color", "#ff0000ff"}, {"pageId", 0}, {"points", points}});
        teacherSends("classcontrol", {{"contentType", "GiveAward"}, {"userId", kPupil}, {"number", 1}}, 0);
        QVERIFY(teacherMarker(QStringLiteral("teacher done")));
        const qint64 longest = m_monitor.stop();
        qInfo("longest stall of the GUI thread under three large drawings: %lld ms", longest);
        QVERIFY2(longest < stallBoundMs(), qPrintable(QStringLiteral("stalled %1 ms").arg(longest)));

        ZmCoursewareCanvas *canvas = pane()->paintView()->canvas();
        QCOMPARE(canvas->shapes(canvas->page()).size(), 3);
        for (const ZmPaintShape &shape : canvas->shapes(canvas->page()))
            QVERIFY(ZmCoursewareCanvas::shapeCost(shape) <= ZmCoursewareCanvas::MaxStrokeCost);
        QVERIFY(pane()->canDoodle());
        QCOMPARE(tile(kPupil)->content()->form()->labelReward->text(), QStringLiteral("X1"));

        // A page revisit draws them again a slice at a time.
        const int page = canvas->page();
        canvas->setPage(page + 1);
        canvas->setPage(page);
        QTRY_VERIFY(!canvas->isRedrawing());
        QVERIFY(m_modals.isEmpty());
    }
};

ZM_TEST_MAIN(TestHostileParticipant)
#include "tst_hostileparticipant.moc"
