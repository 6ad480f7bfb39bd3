#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "devschool.h"
#include "devschoolapi.h"
#include "devschooldata.h"
#include "devschoolfaults.h"
#include "devschoolrelay.h"
#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "ui_zmmainwidget.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/material/zmmaterialpreviewview.h"
#include "view/main/material/zmmaterialwidget.h"
#include "view/main/zmloginwidget.h"
#include "view/main/zmmainwidget.h"
#include "view/main/zmmainwidgetmanager.h"
#include "view/main/zmapplessoninfo.h"
#include "view/main/zmlessonlistcommon.h"
#include "view/main/zmlessonlistdelegate.h"
#include "view/zmtooltipview.h"

#include <kaliveengine.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDialog>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>

#include <memory>

namespace {
const int kLesson = 5001;      // the demo lesson that runs now (teacher 25, students 26 and 27)
const int kOtherLesson = 5002; // another lesson of the same teacher
const int kMaterial = 1;
const QString kJoinFailed = QStringLiteral("Can't enter classroom now , suggest re-login ! ");

DevSchoolFault fault(DevSchoolFault::Kind kind, const QString &path)
{
    DevSchoolFault f;
    f.kind = kind;
    f.path = path;
    return f;
}

const QString kDetailPath = QStringLiteral("/api/course/lesson/detail.json");
const QString kKeyPath = QStringLiteral("/api/course/lesson/agoraEnter.json");
} // namespace

// The way from a lesson card into the class and back, against the local
// school services. The signalling relay of these tests takes connections and
// never answers, so that every join stays pending until it is cancelled or
// times out; the way into a real classroom is the lesson test's.
class TestZmMainWidgetManager : public QObject
{
    Q_OBJECT

public:
    void onSignedIn(const QString &, const RmAny &) { m_signedIn = true; }
    void onEnter(const QString &, const RmAny &data) { m_entered << data.value<QVariantMap>(); }

private:
    std::unique_ptr<DevSchool> m_school;
    QTcpServer m_silentRelay;
    QList<QTcpSocket *> m_held;
    std::unique_ptr<ZmMainWidget> m_window;
    QStringList m_asked;
    bool m_answer = false;  // what the question boxes are answered
    qint64 m_now = 0;       // the manager's server time; 0: the application's clock
    bool m_signedIn = false;
    QList<QVariantMap> m_entered; // what each EVT_PRE_ENTER_CLASS carried

    ZmMainWidgetManager *manager() const { return m_window->manager(); }
    Ui::ZmMainWidget *form() const { return m_window->form(); }
    QString label() const { return form()->loadingLabel->text(); }
    bool overlay() const { return !form()->loadingWidget->isHidden(); }

    void preview(int lessonId, int materialId = kMaterial)
    {
        RmEventDispatcher::instance().dispatchEvent(
            QStringLiteral("EVT_PREVIEW_COURSEWARE"),
            RmAny(QVariantMap{{"tchLessonId", lessonId}, {"materialId", materialId}}));
    }

    int weekRequests() const
    {
        return m_school->state().requests(QStringLiteral("/api/teacher/lesson/list.json")).size();
    }

    // The courseware preview that the manager opens modally, closed at
    // once; counts the previews seen and keeps the page each was given.
    struct PreviewWatch
    {
        QTimer poll;
        int seen = 0;
    };
    void watchPreviews(PreviewWatch &watch)
    {
        watch.poll.setInterval(20);
        connect(&watch.poll, &QTimer::timeout, this, [&watch] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (auto *view = qobject_cast<ZmMaterialPreviewView *>(w); view && view->isVisible()) {
                    ++watch.seen;
                    view->reject();
                }
            }
        });
        watch.poll.start();
    }

    // Whether the lesson list is done: its cards in view made and no
    // request (the list's, a card's detail) running.
    bool listSettled() const
    {
        if (ZmHttpRequest::liveCount() != 0)
            return false;
        const auto views = manager()->lessonList()->findChildren<ZmLessonListView *>();
        return std::none_of(views.begin(), views.end(),
                            [](const ZmLessonListView *v) { return v->isMakingCards() || v->isWaiting(); });
    }

    // The list is read once more and settled, so that the next refresh is
    // three minutes of the server's time away (a refresh that was due, the
    // clock set back by a test, is this one): no card asks for a lesson's
    // detail while a test holds the detail requests back.
    void settleList()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        m_school->state().clearRequests(); // the services keep the last few hundred
        // The manager refreshes only while its window is in front. Without
        // a window manager the X focus may stay nowhere after a window was
        // hidden, or leave it meanwhile: the application's own notion is
        // what counts, set right before.
        QApplication::setActiveWindow(m_window.get());
        QVERIFY(m_window->isActiveWindow());
        manager()->refreshLessons();
        QVERIFY(ZmHttpRequest::liveCount() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(weekRequests() > 0, 60000);
        // The week is read on a worker; its cards then ask for their
        // lessons anew (the refresh forgot them).
        QTRY_VERIFY_WITH_TIMEOUT(!m_school->state().requests(kDetailPath).isEmpty(), 60000);
        QTRY_VERIFY_WITH_TIMEOUT(listSettled(), 60000);
    }

    void enter(int lessonId, int materialId = kMaterial)
    {
        RmEventDispatcher::instance().dispatchEvent(
            QStringLiteral("EVT_PRE_ENTER_CLASS"),
            RmAny(QVariantMap{{"tchLessonId", lessonId}, {"materialId", materialId}}));
    }

private slots:
    void initTestCase()
    {
        KaLiveEngineManager::instance().setTestMode(true);
        m_school = std::make_unique<DevSchool>(DevSchool::Options());
        QVERIFY(m_school->start());
        QVERIFY(m_silentRelay.listen(QHostAddress::LocalHost));
        connect(&m_silentRelay, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *s = m_silentRelay.nextPendingConnection())
                m_held << s; // held open, never answered
        });
        qputenv("ZM_SIGNAL_RELAY_URL", QStringLiteral("ws://127.0.0.1:%1").arg(m_silentRelay.serverPort()).toUtf8());

        DevSchoolApi *api = m_school->module<DevSchoolApi>();
        ZmAppConfig::instance().setStartupOptions(
            QJsonObject{{"appMode", "1"},
                        {"organization", "zemiko"},
                        {"url", m_school->apiBaseUrl()},
                        {"caCertificates", m_school->caCertificatePath()},
                        {"materialHost", QUrl(m_school->httpsBaseUrl()).authority()},
                        {"appKeyTeacher", api->appKey(QStringLiteral("teacher"))},
                        {"appKeyStudent", api->appKey(QStringLiteral("student"))}});
        ZmAppUserInfo user;
        user.type = 0;
        ZmAppConfig::instance().setUserInfo(user);
        setApiBaseUrl(m_school->apiBaseUrl());
        setConfigValue(QStringLiteral("clearCaches"), QStringLiteral("3.4.3"));
        ZmTest::answerQuestions([this](const QString &text) {
            m_asked << text;
            return m_answer;
        });

        // Signed in through the login window, as the teacher.
        RmEventDispatcher::instance().registEvent("APP_LOGIN_SUCCESS", &TestZmMainWidgetManager::onSignedIn, this);
        auto login = std::make_unique<ZmLoginWidget>();
        login->show();
        login->findChild<QLineEdit *>("loginAccountText")->setText("teacher");
        login->findChild<QLineEdit *>("loginPasswordText")->setText("teacher123");
        login->findChild<QPushButton *>("btnLogin")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_signedIn, 60000);
        QVERIFY2(m_asked.isEmpty(), qPrintable(m_asked.join('|')));
        QCOMPARE(ZmAppConfig::instance().userInfo().uid, 200);
        QVERIFY(ZmAppConfig::instance().userInfo().agoraToken.contains(':'));

        ZmMainWidget::Options options;
        options.joinTimeoutMs = 1500; // the silent relay never answers
        options.clock.serverNow = [this] { return m_now ? m_now : ZmAppConfig::instance().nowTime(); };
        m_window = std::make_unique<ZmMainWidget>(nullptr, options);
        m_window->show();
    }

    void cleanupTestCase()
    {
        RmEventDispatcher::instance().removeEvent("APP_LOGIN_SUCCESS", &TestZmMainWidgetManager::onSignedIn, this);
        m_school->faults().clear();
        m_window.reset();
        ZmTest::answerQuestions(nullptr);
        qDeleteAll(m_held);
    }

    void init()
    {
        m_asked.clear();
        m_answer = false;
        m_now = 0;
        m_school->faults().clear();
        settleList();
    }

    void cleanup()
    {
        m_school->faults().clear();
        if (manager()->isJoining())
            form()->btnCancelEnter->click();
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
    }

    // The courseware first (held back here), then the lesson detail and the
    // channel key (each held back in turn), then the class record and the
    // signalling join; the cancel button ends the join.
    void enterSequence()
    {
        // Pages on disk count as a material that is here (an earlier test
        // may have fetched it): none, so that the download is seen.
        QVERIFY(QDir(getCoursewarePath()).removeRecursively());
        ZmMaterialManager::instance()->clear();
        DevSchoolFault hold = fault(DevSchoolFault::Stall, QStringLiteral("/files/*"));
        m_school->faults().add(hold);
        hold.path = kDetailPath;
        m_school->faults().add(hold);
        hold.path = kKeyPath;
        m_school->faults().add(hold);

        enter(kLesson);
        QVERIFY(overlay());
        QTRY_VERIFY(m_school->faults().heldCount() == 1);
        QVERIFY2(label() == QLatin1String("Load PPT info ...") || label().startsWith("Download PPT"), qPrintable(label()));
        m_school->faults().releaseStalls();

        QTRY_COMPARE_WITH_TIMEOUT(label(), QStringLiteral("Load lesson info ..."), 120000);
        QCOMPARE(ZmMaterialManager::instance()->getMaterialInfo(kMaterial).status, int(ZmMaterialInfo::Ready));
        QTRY_VERIFY(m_school->faults().heldCount() == 1);
        m_school->faults().releaseStalls();
        QTRY_COMPARE(label(), QStringLiteral("Load channel info ..."));
        QTRY_VERIFY(m_school->faults().heldCount() == 1);
        m_school->faults().releaseStalls();
        QTRY_COMPARE(label(), QStringLiteral("Connect to Server ..."));
        QVERIFY(overlay());
        QVERIFY(manager()->isJoining());
        QCOMPARE(manager()->pendingLessonId(), 0);

        // The class record: teacher 25 is uid 200, students 26 and 27 are 209 and 217.
        const ZmClassRoomInfo room = ZmAppConfig::instance().classInfo();
        QCOMPARE(room.roomId, QStringLiteral("5001"));
        QCOMPARE(room.lessonName, QStringLiteral("Phonics lesson 1"));
        QCOMPARE(room.materialId, kMaterial);
        QVERIFY(!room.channelKey.isEmpty());
        QVERIFY(!room.isExperience);
        QCOMPARE(room.members.size(), 3);
        QCOMPARE(room.members.at(0).type, 0);
        QCOMPARE(room.members.at(0).uid, 200);
        QCOMPARE(room.members.at(1).uid, 209);
        QCOMPARE(room.members.at(2).uid, 217);
        QVERIFY(room.startTime > 0 && room.endTime > room.startTime);

        // The pending join ends by the button, without a message.
        form()->btnCancelEnter->click();
        QVERIFY(!manager()->isJoining());
        QVERIFY(!overlay());
        QVERIFY(m_window->isVisible());
        QVERIFY(m_asked.isEmpty());
    }

    // A join that hears nothing fails after the time-out with its message;
    // the user can try again.
    void joinTimesOut()
    {
        enter(kLesson);
        QTRY_COMPARE(label(), QStringLiteral("Connect to Server ..."));
        QTRY_COMPARE(m_asked, QStringList{kJoinFailed});
        QVERIFY(!manager()->isJoining());
        QVERIFY(!overlay());
        QVERIFY(!manager()->classRoom());

        m_asked.clear();
        enter(kLesson);
        QTRY_COMPARE(label(), QStringLiteral("Connect to Server ..."));
        QVERIFY(manager()->isJoining());
    }

    // Lesson A's detail arrives after B was asked for: A's answer is dropped
    // and only B proceeds. Both details are held and let go together, and
    // B's channel key is held after them, so that A's answer meets B
    // pending in either order: taken for B, it would ask for a second key,
    // and B's class record would hold A's lesson when it came last.
    void staleAnswersIgnored()
    {
        m_school->state().clearRequests();
        DevSchoolFault hold = fault(DevSchoolFault::Stall, kDetailPath);
        hold.times = 2;
        m_school->faults().add(hold);
        enter(kLesson);
        QTRY_COMPARE(label(), QStringLiteral("Load lesson info ..."));
        QTRY_VERIFY(m_school->faults().heldCount() == 1);
        enter(kOtherLesson);
        QTRY_VERIFY(m_school->faults().heldCount() == 2);
        QCOMPARE(manager()->pendingLessonId(), kOtherLesson);
        hold.path = kKeyPath;
        hold.times = -1;
        m_school->faults().add(hold);
        m_school->faults().releaseStalls();
        // Both details handled: the one live request is B's key request,
        // held. The services count a released request as held until its
        // thread wakes, so counts alone can match while the details are
        // still on their way: B's key request reaching the services is what
        // shows that B's detail was answered.
        QTRY_VERIFY_WITH_TIMEOUT(!m_school->state().requests(kKeyPath).isEmpty() && ZmHttpRequest::liveCount() == 1
                                     && m_school->faults().heldCount() == 1,
                                 60000);
        m_school->faults().clear();
        QTRY_COMPARE(label(), QStringLiteral("Connect to Server ..."));
        // One key request, B's: all answered by now.
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        QCOMPARE(m_school->state().requests(kKeyPath).size(), 1);
        const ZmClassRoomInfo room = ZmAppConfig::instance().classInfo();
        QCOMPARE(room.roomId, QString::number(kOtherLesson));
        DevSchoolData &data = m_school->module<DevSchoolApi>()->data();
        std::lock_guard<std::mutex> lock(data.mutex());
        const DevSchoolLesson *other = data.findLesson(kOtherLesson);
        QVERIFY(other);
        QCOMPARE(room.lessonName, other->englishName);
        QCOMPARE(room.startTime, other->startTime);
        QVERIFY(m_asked.isEmpty());
    }

    // A lesson whose courseware is "[0]" or empty: entering or previewing
    // says so at once and leaves no overlay (there is nothing to wait for).
    void noCourseware_data()
    {
        QTest::addColumn<QString>("courseware");
        QTest::addColumn<bool>("enterIt");
        QTest::addColumn<QString>("message");
        const QString cannotEnter = QStringLiteral("This lesson has no courseware yet, so it cannot be entered.");
        const QString none = QStringLiteral("This lesson has no courseware yet.");
        QTest::newRow("[0], enter") << "[0]" << true << cannotEnter;
        QTest::newRow("empty, enter") << "" << true << cannotEnter;
        QTest::newRow("[0], preview") << "[0]" << false << none;
        QTest::newRow("empty, preview") << "" << false << none;
    }
    void noCourseware()
    {
        QFETCH(QString, courseware);
        QFETCH(bool, enterIt);
        QFETCH(QString, message);
        const int materialId = ZmAppLessonInfo::parseCourseware(courseware);
        QCOMPARE(materialId, 0);
        if (enterIt)
            enter(kLesson, materialId);
        else
            preview(kLesson, materialId);
        QCOMPARE(m_asked, QStringList{message});
        QVERIFY(!overlay());
        QCOMPARE(manager()->pendingLessonId(), 0);
        QVERIFY(!manager()->isJoining());
    }

    // The start-up option "enterLesson" reads the lesson detail's courseware
    // by the lesson record's rule, as the cards do.
    void enterFromOptions_data()
    {
        QTest::addColumn<QString>("courseware");
        QTest::addColumn<int>("materialId");
        QTest::newRow("bracketed") << "[12]" << 12;
        QTest::newRow("plain") << "12" << 12;
        QTest::newRow("none") << "[0]" << 0;
        QTest::newRow("letters") << "abc" << 0;
        QTest::newRow("empty") << "" << 0;
    }
    void enterFromOptions()
    {
        QFETCH(QString, courseware);
        QFETCH(int, materialId);
        const QJsonObject before = ZmAppConfig::instance().startupOptions();
        QJsonObject options = before;
        options.insert(QStringLiteral("enterLesson"), QString::number(kLesson));
        ZmAppConfig::instance().setStartupOptions(options);
        DevSchoolFault detail = fault(DevSchoolFault::Body, kDetailPath);
        detail.body = QJsonDocument(QJsonObject{{"status", "1"},
                                                {"data", QJsonObject{{"lesson", QJsonObject{{"courseware", courseware}}}}}})
                          .toJson(QJsonDocument::Compact);
        m_school->faults().add(detail);
        m_entered.clear();
        RmEventDispatcher::instance().registEvent("EVT_PRE_ENTER_CLASS", &TestZmMainWidgetManager::onEnter, this);
        manager()->enterLessonFromOptions();
        QTRY_COMPARE_WITH_TIMEOUT(m_entered.size(), 1, 60000);
        RmEventDispatcher::instance().removeEvent("EVT_PRE_ENTER_CLASS", &TestZmMainWidgetManager::onEnter, this);
        ZmAppConfig::instance().setStartupOptions(before);
        QCOMPARE(m_entered.first().value(QStringLiteral("tchLessonId")).toInt(), kLesson);
        QCOMPARE(m_entered.first().value(QStringLiteral("materialId")).toInt(), materialId);
    }

    void errorTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        QTest::newRow("detail fails") << kDetailPath << int(DevSchoolFault::Status) << QByteArray()
                                      << "request lesson info failed !";
        QTest::newRow("detail not json") << kDetailPath << int(DevSchoolFault::NotJson) << QByteArray()
                                         << "request lesson info failed !";
        QTest::newRow("key fails") << kKeyPath << int(DevSchoolFault::Status) << QByteArray()
                                   << "request agora channelkey failed !";
        QTest::newRow("key missing") << kKeyPath << int(DevSchoolFault::Body)
                                     << QByteArray(R"({"status":"1","data":{}})") << "request agora token failed !";
        QTest::newRow("key not an object") << kKeyPath << int(DevSchoolFault::Body)
                                           << QByteArray(R"([1,2])") << "request agora token failed !";
    }

    // Each failure ends the wait with its text; nothing stays pending.
    void errorTexts()
    {
        QFETCH(QString, path);
        QFETCH(int, kind);
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        DevSchoolFault f = fault(DevSchoolFault::Kind(kind), path);
        f.body = body;
        m_school->faults().add(f);
        enter(kLesson);
        QTRY_COMPARE(m_asked, QStringList{message});
        QVERIFY(!overlay());
        QCOMPARE(manager()->pendingLessonId(), 0);
        QVERIFY(!manager()->isJoining());
    }

    // A courseware that fails: the toast, the overlay closes without a box.
    void materialFails()
    {
        // The material's information fails.
        m_school->faults().add(fault(DevSchoolFault::Status, QStringLiteral("/api/serve/course/file/getmaterial.json")));
        enter(kLesson, 999);
        QTRY_VERIFY(!overlay());
        QCOMPARE(manager()->pendingLessonId(), 0);
        QVERIFY2(m_asked.isEmpty(), qPrintable(m_asked.join('|')));
        QTRY_VERIFY(!m_window->toasts().isEmpty());
        QCOMPARE(m_window->toasts().last()->text(), QStringLiteral("PPT download failed"));
    }

    // The room's close brings the main window back; an info text is shown,
    // other actions do nothing.
    void roomEventClose()
    {
        m_window->hide();
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_ROOM_EVENT"),
                                                    RmAny(QStringLiteral(R"({"action":"open","id":12})")));
        QVERIFY(!m_window->isVisible());
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("EVT_ROOM_EVENT"),
                                                    RmAny(QStringLiteral(R"({"action":"close","id":12})")));
        QVERIFY(m_window->isVisible());
        QVERIFY(m_asked.isEmpty());
        m_window->hide();
        RmEventDispatcher::instance().dispatchEvent(
            QStringLiteral("EVT_ROOM_EVENT"),
            RmAny(QStringLiteral(R"({"action":"close","info":"you has been ejected by system!"})")));
        QVERIFY(m_window->isVisible());
        QCOMPARE(m_asked, QStringList{"you has been ejected by system!"});
    }

    // The lessons are read again when three minutes passed without a
    // refresh (by the server's clock, either way), only while the main
    // window is in front with nothing over it.
    void idleRefresh()
    {
        m_window->show();
        QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
        QTRY_VERIFY_WITH_TIMEOUT((m_window->activateWindow(), m_window->isActiveWindow()), 30000);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        m_now = ZmAppConfig::instance().nowTime();
        QVERIFY(m_now > 0);
        // A refresh now: the three minutes count from here.
        int asked = weekRequests();
        manager()->refreshLessons();
        QVERIFY(ZmHttpRequest::liveCount() > 0);
        QTRY_VERIFY_WITH_TIMEOUT(weekRequests() > asked, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
        asked = weekRequests();

        // Exactly three minutes: not yet. The clock label follows the server's time.
        m_now += 180000;
        manager()->clockTick();
        QCOMPARE(ZmHttpRequest::liveCount(), 0);
        QCOMPARE(form()->timeLabel->text(), QDateTime::fromMSecsSinceEpoch(m_now).toString("hh : mm : ss"));

        struct Step
        {
            const char *what;
            qint64 advance;
            std::function<void()> block;   // what keeps the refresh back, if anything
            std::function<void()> unblock;
        };
        const QVector<Step> steps{
            {"a moment later", 1, nullptr, nullptr},
            {"with the loading overlay", 180001, [this] { form()->loadingWidget->show(); },
             [this] { form()->loadingWidget->hide(); }},
            {"with the materials window", 180001, [this] { m_window->materialWidget()->show(); },
             [this] { m_window->materialWidget()->hide(); }},
            {"the clock set back", -180001, nullptr, nullptr},
        };
        for (const Step &step : steps) {
            m_now += step.advance;
            if (step.block) {
                // Nothing runs between the block and the tick: the manager's
                // own timer cannot refresh in between.
                step.block();
                manager()->clockTick();
                QVERIFY2(ZmHttpRequest::liveCount() == 0, step.what);
                step.unblock();
                // Activation takes once the window is mapped; while waiting,
                // the manager's own tick may be the one that refreshes.
                QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
                QTRY_VERIFY2_WITH_TIMEOUT((m_window->activateWindow(), m_window->isActiveWindow()), step.what, 30000);
                QVERIFY(form()->loadingWidget->isHidden());
            }
            manager()->clockTick();
            QTRY_VERIFY2_WITH_TIMEOUT(weekRequests() > asked, step.what, 60000);
            QTRY_COMPARE_WITH_TIMEOUT(ZmHttpRequest::liveCount(), 0, 60000);
            asked = weekRequests();
            // Counted from the refresh: the next tick at the same time does nothing.
            manager()->clockTick();
            QVERIFY2(ZmHttpRequest::liveCount() == 0, step.what);
        }
        // Hidden (as during a lesson), the window waits.
        m_now += 180001;
        m_window->hide();
        manager()->clockTick();
        QCOMPARE(ZmHttpRequest::liveCount(), 0);
        m_window->show();
    }

    // Preview: a courseware that is not here yet is fetched under the
    // overlay, then shown; one that is here is shown at once; one that
    // cannot be had closes the overlay and shows nothing.
    void previewSequence()
    {
        PreviewWatch watch;
        watchPreviews(watch);
        // Pages on disk count as a material that is here: none.
        QVERIFY(QDir(getCoursewarePath()).removeRecursively());
        ZmMaterialManager::instance()->clear();
        m_school->faults().add(fault(DevSchoolFault::Stall, QStringLiteral("/files/*")));
        preview(kLesson);
        QVERIFY(overlay());
        QTRY_VERIFY_WITH_TIMEOUT(m_school->faults().heldCount() == 1, 60000);
        QVERIFY2(label() == QLatin1String("Load PPT info ...") || label().startsWith("Download PPT"), qPrintable(label()));
        QCOMPARE(manager()->pendingLessonId(), kLesson);
        QCOMPARE(watch.seen, 0);
        m_school->faults().clear();
        m_school->faults().releaseStalls();
        QTRY_COMPARE_WITH_TIMEOUT(watch.seen, 1, 120000);
        QCOMPARE(ZmMaterialManager::instance()->getMaterialInfo(kMaterial).status, int(ZmMaterialInfo::Ready));
        QTRY_VERIFY(!overlay());
        QCOMPARE(manager()->pendingLessonId(), 0);

        // Here already: no overlay, the preview at once (inside the dispatch).
        preview(kLesson);
        QCOMPARE(watch.seen, 2);
        QVERIFY(!overlay());
        QCOMPARE(manager()->pendingLessonId(), 0);
        QVERIFY(m_asked.isEmpty());

        // A courseware that cannot be had: the overlay goes, no preview.
        m_school->faults().add(fault(DevSchoolFault::Status, QStringLiteral("/api/serve/course/file/getmaterial.json")));
        preview(kLesson, 999);
        QTRY_VERIFY_WITH_TIMEOUT(!overlay(), 60000);
        QCOMPARE(manager()->pendingLessonId(), 0);
        QCOMPARE(watch.seen, 2);
    }

    // The clear-caches button asks first; on yes it empties the courseware
    // and recording caches and forgets the materials, which must be fetched
    // again.
    void clearCachesButton()
    {
        ZmMaterialManager *materials = ZmMaterialManager::instance();
        if (materials->getMaterialInfo(kMaterial).status != ZmMaterialInfo::Ready) {
            materials->download(kMaterial);
            QTRY_COMPARE_WITH_TIMEOUT(materials->getMaterialInfo(kMaterial).status, int(ZmMaterialInfo::Ready), 120000);
        }
        const QString pages = materials->getMaterialInfo(kMaterial).templatePath;
        QVERIFY(QFileInfo::exists(pages));
        QVERIFY(QDir().mkpath(getRecordCachePath()));
        const QString recording = getRecordCachePath() + "/lesson.mp4";
        {
            QFile f(recording);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("not a film");
        }

        // No: nothing goes.
        form()->btnClearCaches->click();
        QCOMPARE(m_asked, QStringList{"Do you want to delete all ppt caches ?"});
        QVERIFY(QFileInfo::exists(pages));
        QVERIFY(QFileInfo::exists(recording));
        QCOMPARE(materials->getMaterialInfo(kMaterial).status, int(ZmMaterialInfo::Ready));

        // Yes: the deletion runs in its dialog, which closes by itself.
        m_asked.clear();
        m_answer = true;
        form()->btnClearCaches->click();
        QCOMPARE(m_asked, QStringList{"Do you want to delete all ppt caches ?"});
        QVERIFY(!QFileInfo::exists(pages));
        QVERIFY(!QFileInfo::exists(recording));
        QVERIFY(materials->getMaterialInfo(kMaterial).status != ZmMaterialInfo::Ready);
    }

    // Once the server time is known the clock runs; a picture of the
    // signed-in teacher's window is kept.
    void clockAndPicture()
    {
        QTRY_VERIFY(!form()->timeLabel->text().isEmpty());
        QVERIFY(QRegularExpression("^\\d\\d : \\d\\d : \\d\\d$").match(form()->timeLabel->text()).hasMatch());
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/mainwindow");
        QDir().mkpath(dir);
        QVERIFY(m_window->grab().save(dir + QStringLiteral("/main-teacher-signed-in.png")));
    }
};

ZM_TEST_MAIN(TestZmMainWidgetManager)
#include "tst_zmmainwidgetmanager.moc"
