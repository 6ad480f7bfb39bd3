#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "../sipra/relaypeer.h"
#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "devschool.h"
#include "devschoolapi.h"
#include "devschooldata.h"
#include "devschoolmedia.h"
#include "devschoolrelay.h"
#include "devschoolstate.h"
#include "http/zmhttpapi.h"
#include "ui_zmclassroomview.h"
#include "ui_zmvideocontent.h"
#include "utils/zmappconfig.h"
#include "view/classroom/courseware/zmcoursewareview.h"
#include "view/classroom/room/qclassroomwidget.h"
#include "view/classroom/video/zmvideocontent.h"
#include "view/classroom/video/zmvideoitem.h"
#include "view/classroom/video/zmvideoviewdelegate.h"
#include "view/main/zmlessondatedelegate.h"
#include "view/main/zmlessonlistitem.h"
#include "view/main/zmloginwidget.h"
#include "view/main/zmmainwidget.h"
#include "view/main/zmmainwidgetmanager.h"
#include "view/zmmessagebox.h"

#include <kalivevideoview.h>
#include <libmedia.h>
#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QDirIterator>
#include <QListWidget>
#include <QTextEdit>
#include <QTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {
const int kLesson = 5001;        // the demo lesson that runs now
const int kTeacherUid = 200;     // teacher id 25
const int kStudentUid = 209;     // student id 26
const int kSecondStudentUid = 217; // student id 27, in the same lesson
const int kLongWait = 120000;    // a busy machine: limits are generous, never assumed
} // namespace

// A whole lesson between two clients, as the users go through it: the teacher
// in this process types the account into the sign-in window, sees the week's
// lessons, downloads the courseware from the lesson's card and enters from
// it, holds the lesson, closes it (Close, then Yes in the question box), is
// back in the main window and evaluates the student from the card; the
// student is the real program in a second process, which signs in and enters
// by its start-up options. Both run against the local school services with
// live media. Each step leaves a picture in <build>/tests/classroomwindow/.
class TestClassRoomLesson : public QObject
{
    Q_OBJECT

public:
    void onLoginSuccess(const QString &, const RmAny &) { m_signedIn = true; }

private:
    std::unique_ptr<DevSchool> m_school;
    QTemporaryDir m_dir;
    QProcess m_student;
    QString m_studentHome;
    ZmMainWidget *m_mainWindow = nullptr; // the main window the lesson returns to
    bool m_signedIn = false;

    static QString artefactDir()
    {
        const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/classroomwindow");
        QDir().mkpath(dir);
        return dir;
    }

    QJsonObject clientOptions(const QString &role, const QString &password, int appMode, bool enterAtOnce)
    {
        DevSchoolApi *api = m_school->module<DevSchoolApi>();
        QJsonObject options{{"appMode", QString::number(appMode)},
                           {"organization", "zemiko"},
                           {"url", m_school->apiBaseUrl()},
                           {"caCertificates", m_school->caCertificatePath()},
                           {"materialHost", QUrl(m_school->httpsBaseUrl()).authority()},
                           {"appKeyTeacher", api->appKey(QStringLiteral("teacher"))},
                           {"appKeyStudent", api->appKey(QStringLiteral("student"))},
                           {"helpPageUrl", m_school->baseUrl() + "/web/question/help/index.html"},
                           {"commentUrl", m_school->httpsBaseUrl() + "/"},
                           {"teacherPageUrl", m_school->baseUrl() + "/"},
                           {"signInAccount", role},
                           {"signInPassword", password}};
        if (enterAtOnce)
            options.insert("enterLesson", QString::number(kLesson));
        return options;
    }

    // Every log line the student's program wrote so far.
    QString studentLog() const
    {
        QString all;
        QDirIterator it(m_studentHome, {"*.log"}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                all += QString::fromUtf8(f.readAll());
        }
        return all;
    }

    // Whether one line of the student's log holds every one of these parts
    // (the order of an envelope's keys is the serialiser's business).
    bool studentLogHasLine(const QStringList &parts) const
    {
        const QStringList lines = studentLog().split(QLatin1Char('\n'));
        for (const QString &line : lines) {
            bool all = true;
            for (const QString &part : parts)
                all = all && line.contains(part);
            if (all)
                return true;
        }
        return false;
    }

    bool present(int uid)
    {
        DevSchoolData &data = m_school->module<DevSchoolApi>()->data();
        std::lock_guard<std::mutex> lock(data.mutex());
        DevSchoolLesson *l = data.findLesson(kLesson);
        return l && l->present.contains(uid);
    }

    QStringList participants() const
    {
        return m_school->module<DevSchoolMedia>()->participants(QString::number(kLesson));
    }

    // The window with its tool windows (the video tiles' contents) drawn where they stand.
    static QPixmap windowPicture(QWidget *window)
    {
        QPixmap shot = window->grab();
        QPainter painter(&shot);
        for (QWidget *w : window->findChildren<QWidget *>())
            if (w->isWindow() && w->isVisible())
                painter.drawPixmap(window->mapFromGlobal(w->mapToGlobal(QPoint())), w->grab());
        return shot;
    }

    // The main window's card of a lesson, once the list shows it.
    ZmLessonListItem *lessonCard(int tchLessonId) const
    {
        if (!m_mainWindow)
            return nullptr;
        for (ZmLessonListItem *card : m_mainWindow->findChildren<ZmLessonListItem *>())
            if (card->lessonInfo().tchLessonId == tchLessonId)
                return card;
        return nullptr;
    }

    // Scrolls the lesson list to the card, so that pictures show it.
    void showCard(ZmLessonListItem *card) const
    {
        auto *list = m_mainWindow->findChild<QListWidget *>("listCourse");
        for (int i = 0; list && i < list->count(); ++i)
            if (list->itemWidget(list->item(i)) == card)
                list->scrollToItem(list->item(i), QAbstractItemView::PositionAtTop);
    }

    // Answers the next question box with Yes, as a person would: keeps its
    // text and a picture of it.
    void answerBoxes(QString *text, const QString &picture)
    {
        auto *poll = new QTimer(this);
        poll->setInterval(50);
        connect(poll, &QTimer::timeout, this, [poll, text, picture] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                auto *box = qobject_cast<ZmMessageBox *>(w);
                if (!box || !box->isVisible())
                    continue;
                poll->stop();
                poll->deleteLater();
                *text = box->content();
                box->grab().save(picture);
                box->findChild<QPushButton *>("btnYes")->click();
                return;
            }
        });
        poll->start();
    }

    static quint64 framesIn(ZmVideoItem *tile)
    {
        quint64 n = 0;
        if (tile)
            for (KaVideoViewBase *view : tile->findChildren<KaVideoViewBase *>())
                n += view->frameCount();
        return n;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        DevSchool::Options options;
        options.media = true;
        m_school = std::make_unique<DevSchool>(options);
        QVERIFY(m_school->start());
        DevSchoolMedia *media = m_school->module<DevSchoolMedia>();
        QVERIFY(media);
        QVERIFY2(media->waitForSfu(60000), "the SFU did not come up");
        const QByteArray relay = m_school->module<DevSchoolRelay>()->url().toString().toUtf8();
        const QByteArray broker = media->brokerUrl().toString().toUtf8();
        qputenv("ZM_SIGNAL_RELAY_URL", relay);
        qputenv("ZM_LIVE_BROKER_URL", broker);

        // The student: the program in a folder of its own with its options
        // file beside it, a home of its own, the same display.
        const QString program = qEnvironmentVariable("ZM_PROGRAM");
        QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
        const QString bin = QFileInfo(program).absolutePath();
        const QString run = m_dir.filePath("student");
        QDir().mkpath(run);
        for (const QFileInfo &f : QDir(bin).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot))
            if (f.fileName() != QLatin1String("zemiko") && !f.fileName().endsWith(".json"))
                QFile::link(f.absoluteFilePath(), run + "/" + f.fileName());
        QVERIFY(QFile::copy(program, run + "/zemiko"));
        QFile::setPermissions(run + "/zemiko", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile opts(run + "/zemiko.json");
        QVERIFY(opts.open(QIODevice::WriteOnly));
        opts.write(QJsonDocument(clientOptions("student", "student123", 2, true)).toJson());
        opts.close();

        m_studentHome = m_dir.filePath("student-home");
        QDir().mkpath(m_studentHome);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", m_studentHome);
        env.insert("XDG_CONFIG_HOME", m_studentHome + "/.config");
        env.insert("XDG_DATA_HOME", m_studentHome + "/.local/share");
        env.insert("XDG_CACHE_HOME", m_studentHome + "/.cache");
        env.insert("ZM_SIGNAL_RELAY_URL", QString::fromUtf8(relay));
        env.insert("ZM_LIVE_BROKER_URL", QString::fromUtf8(broker));
        m_student.setProcessEnvironment(env);
        m_student.setProcessChannelMode(QProcess::ForwardedChannels);
        m_student.start(run + "/zemiko", QStringList());
        QVERIFY(m_student.waitForStarted(60000));

        // The teacher in this process.
        ZmAppConfig::instance().setStartupOptions(clientOptions("teacher", "teacher123", 1, false));
        ZmAppUserInfo user;
        user.type = 0;
        ZmAppConfig::instance().setUserInfo(user);
        setApiBaseUrl(m_school->apiBaseUrl());
        RmEventDispatcher::instance().registEvent("APP_LOGIN_SUCCESS", &TestClassRoomLesson::onLoginSuccess, this);
    }

    void cleanupTestCase()
    {
        RmEventDispatcher::instance().removeEvent("APP_LOGIN_SUCCESS", &TestClassRoomLesson::onLoginSuccess, this);
        ZmTest::answerQuestions(nullptr);
        delete m_mainWindow;
        m_mainWindow = nullptr;
        if (m_student.state() != QProcess::NotRunning) {
            m_student.terminate();
            if (!m_student.waitForFinished(30000))
                m_student.kill();
            m_student.waitForFinished(30000);
        }
    }

    void wholeLesson()
    {
        // Nothing may wait on a modal box in this process.
        QStringList questions;
        ZmTest::answerQuestions([&](const QString &text) {
            questions << text;
            return true;
        });

        // Sign-in: the account typed into the login window.
        auto *login = new ZmLoginWidget;
        login->show();
        QVERIFY(QTest::qWaitForWindowExposed(login));
        QTest::keyClicks(login->findChild<QLineEdit *>("loginAccountText"), "teacher");
        QTest::keyClicks(login->findChild<QLineEdit *>("loginPasswordText"), "teacher123");
        QVERIFY(login->grab().save(artefactDir() + "/e2e-1-sign-in.png"));
        login->findChild<QPushButton *>("btnLogin")->click();
        QTRY_VERIFY_WITH_TIMEOUT(m_signedIn, kLongWait);
        QVERIFY2(questions.isEmpty(), qPrintable(questions.join('|')));
        delete login;
        QCOMPARE(ZmAppConfig::instance().userInfo().uid, kTeacherUid);
        QVERIFY(!ZmAppConfig::instance().userInfo().agoraToken.isEmpty());

        // The main window shows the week: today's cell counts its lessons,
        // and today's list holds the lesson that runs now, with its members.
        m_mainWindow = new ZmMainWidget;
        m_mainWindow->show();
        ZmMainWidgetManager *manager = m_mainWindow->manager();
        ZmLessonListItem *card = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = lessonCard(kLesson)) && card->lessonInfo().members.size() == 3, kLongWait);
        ZmLessonDateDelegate *week = manager->weekStrip();
        QVERIFY(week->selectedRow() >= 0);
        QVERIFY(week->cell(week->selectedRow()));
        QTRY_VERIFY_WITH_TIMEOUT(week->lessonCount(QDateTime::fromMSecsSinceEpoch(card->lessonInfo().startTime).date()) >= 1, kLongWait);
        QCOMPARE(card->findChild<QLabel *>("labelTitle")->text(), QStringLiteral("自然拼读 第1课"));
        showCard(card);
        QVERIFY(m_mainWindow->grab().save(artefactDir() + "/e2e-2-week.png"));

        // The card's download button fetches and unpacks the courseware;
        // the card then offers to delete it instead.
        auto *download = card->findChild<QPushButton *>("btnDownload");
        auto *remove = card->findChild<QPushButton *>("btnDelete");
        QVERIFY(!download->isHidden());
        QVERIFY(remove->isHidden());
        download->click();
        QTRY_VERIFY_WITH_TIMEOUT(!remove->isHidden(), kLongWait);
        QVERIFY(download->isHidden());
        QCOMPARE(card->progressView()->progress(), 1.0f);
        QVERIFY(m_mainWindow->grab().save(artefactDir() + "/e2e-3-downloaded.png"));

        // The card's Enter button takes the teacher into the lesson.
        auto *enter = card->findChild<QPushButton *>("btnEnter");
        QTRY_VERIFY_WITH_TIMEOUT(enter->isEnabled(), kLongWait);
        enter->click();
        QTRY_VERIFY_WITH_TIMEOUT(manager->classRoom(), kLongWait);
        QVERIFY2(questions.isEmpty(), qPrintable(questions.join('|')));
        QClassRoomWidget *room = manager->classRoom();
        QVERIFY(room->isVisible());
        QVERIFY(!m_mainWindow->isVisible());
        QVERIFY(m_mainWindow->findChild<QWidget *>("loadingWidget")->isHidden());
        QCOMPARE(room->form()->labelTitle->text(), QStringLiteral("Phonics lesson 1"));
        QCOMPARE(ZmAppConfig::instance().classInfo().roomId, QString::number(kLesson));
        QTRY_VERIFY_WITH_TIMEOUT(room->form()->labelTimer->text() != QLatin1String("00:00:00"), kLongWait);

        // Both are in the lesson and see each other: frames reach the
        // student's tile here, and the student reports the teacher's join.
        QTRY_VERIFY_WITH_TIMEOUT(present(kStudentUid), kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(present(kTeacherUid), kLongWait);
        ZmVideoViewDelegate *video = room->videoViewDelegate();
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(video->items().value(kStudentUid)) > 10, kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(video->items().value(kStudentUid)->isVisible(), kLongWait);
        // Both publish in the lesson's media room (the student's picture of
        // the teacher is in the student's screenshot below).
        QTRY_VERIFY_WITH_TIMEOUT(participants().contains(QString::number(kTeacherUid))
                                     && participants().contains(QString::number(kStudentUid)),
                                 kLongWait);

        // The teacher turns the page, opens the drawing layer and chats; the
        // student's client receives each message.
        ZmCoursewareView *pane = room->coursewarePane();
        QVERIFY(pane);
        pane->nextPage();
        pane->openPaint(true, false, true);
        ZmPaintShape stroke;
        stroke.color = Qt::red;
        stroke.points = {QPoint(10, 10), QPoint(60, 40), QPoint(120, 30)};
        stroke.width = 3;
        pane->onCanvasShape(stroke);
        ZmAgoraLiveManager::instance().sendMessage(
            "chatcontrol", QStringLiteral("{\"contentType\":\"text\",\"text\":\"Well done, Leo\"}"), 0);
        QTRY_VERIFY_WITH_TIMEOUT(studentLog().contains("Well done, Leo"), kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(studentLog().contains("\"type\":\"doodlecontrol\""), kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(studentLog().contains("\"type\":\"pptcontrol\""), kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(studentLog().contains("JumpToAnim"), kLongWait);

        // The teacher rewards the student through the tile's reward button:
        // the teacher's record counts it and the student's client receives
        // the award for itself.
        ZmVideoItem *studentTile = video->items().value(kStudentUid);
        Ui::ZmVideoContent *studentForm = studentTile->content()->form();
        QVERIFY(studentForm->btnReward->isEnabled());
        studentForm->btnReward->click();
        QCOMPARE(ZmAppConfig::instance().classInfo().prize.value(kStudentUid), 1);
        QTRY_VERIFY_WITH_TIMEOUT(studentLogHasLine({"message rcv", "\"contentType\":\"GiveAward\"",
                                                    "\"userId\":209", "\"number\":1"}),
                                 kLongWait);

        // The teacher mutes the student's microphone through the tile's
        // microphone button: the student's client obeys, and its live engine
        // tells the room that its microphone is off (that news can only come
        // from the student's own engine).
        QSignalSpy micMuted(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveMicphoneMuted);
        QTRY_VERIFY_WITH_TIMEOUT(studentForm->btnVoiceQuality->isChecked(), kLongWait);
        QVERIFY(studentForm->btnVoiceQuality->isEnabled());
        studentForm->btnVoiceQuality->click();
        QVERIFY(!studentForm->btnVoiceQuality->isChecked());
        QVERIFY(ZmAppConfig::instance().classInfo().micDisList.contains(kStudentUid));
        QTRY_VERIFY_WITH_TIMEOUT(studentLogHasLine({"message rcv", "\"contentType\":\"OpenVolume\"",
                                                    "\"userId\":209", "\"open\":0"}),
                                 kLongWait);
        auto studentMuted = [&micMuted] {
            for (const QList<QVariant> &args : qAsConst(micMuted))
                if (args.value(0).toInt() == kStudentUid && args.value(1).toBool())
                    return true;
            return false;
        };
        QTRY_VERIFY_WITH_TIMEOUT(studentMuted(), kLongWait);
        QVERIFY(!studentForm->btnVoiceQuality->isChecked());

        // The second student of the lesson, signed in to the signalling
        // relay only, raises a hand: the teacher's tile of that student
        // shows it, and the student's client receives it too.
        ZmVideoItem *secondTile = video->items().value(kSecondStudentUid);
        QVERIFY(secondTile);
        QVERIFY(!secondTile->content()->handUp());
        RelayPeer second;
        const QString secondAccount = QString::number(kSecondStudentUid);
        QVERIFY(second.login(m_school->module<DevSchoolRelay>()->url(), secondAccount,
                             m_school->state().issueSignalToken(secondAccount)));
        QVERIFY(second.join(QString::number(kLesson)));
        const QJsonObject handUp{{"type", "classcontrol"},
                                 {"content", QJsonObject{{"contentType", "HandUp"}, {"userId", kSecondStudentUid}, {"open", 1}}},
                                 {"userId", 0},
                                 {"_sender", kSecondStudentUid},
                                 {"_msgId", QUuid::createUuid().toString(QUuid::WithoutBraces)}};
        second.send({{"op", "channelMessage"},
                     {"channel", QString::number(kLesson)},
                     {"id", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                     {"text", QString::fromUtf8(QJsonDocument(handUp).toJson(QJsonDocument::Compact))}});
        QTRY_VERIFY_WITH_TIMEOUT(secondTile->content()->handUp(), kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(studentLogHasLine({"message rcv", "\"contentType\":\"HandUp\"",
                                                    "\"userId\":217", "\"open\":1"}),
                                 kLongWait);

        // Screenshots: the teacher's window, then the screen with the
        // teacher's window minimised, which shows the student's window.
        QTRY_VERIFY_WITH_TIMEOUT(framesIn(video->items().value(kTeacherUid)) > 10, kLongWait);
        QVERIFY(windowPicture(room).save(artefactDir() + "/e2e-4-lesson-teacher.png"));
        room->form()->btnHide->click();
        QTest::qWait(2000); // let the student's window paint once more; nothing is asserted on time
        QVERIFY(QGuiApplication::primaryScreen()->grabWindow(0).save(artefactDir() + "/e2e-5-lesson-student.png"));
        room->showNormal();

        // The teacher closes the lesson: the window goes, the services hear
        // the leave, the main window comes back, the lesson recording is complete.
        QVERIFY(video->isRecording());
        const QString recording = video->recordFile();
        // Close, then Yes in the question box itself.
        questions.clear();
        ZmTest::answerQuestions(nullptr);
        QString asked;
        answerBoxes(&asked, artefactDir() + "/e2e-6-close-question.png");
        room->form()->btnOver->click();
        ZmTest::answerQuestions([&](const QString &text) {
            questions << text;
            return true;
        });
        QCOMPARE(asked, QStringLiteral("Do u want to quit the class room ?"));
        QVERIFY(!manager->classRoom());
        QVERIFY(m_mainWindow->isVisible());
        QVERIFY(ZmAppConfig::instance().classInfo().roomId.isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(!present(kTeacherUid), kLongWait);
        QVERIFY(present(kStudentUid));
        QTRY_COMPARE_WITH_TIMEOUT(participants(), QStringList{QString::number(kStudentUid)}, kLongWait);
        QCOMPARE(m_student.state(), QProcess::Running);
        QVERIFY(QFileInfo(recording).size() > 0);
        // The recording kept its pictures: none black, also while the
        // teacher's window was minimised (the last picture stays then).
        LibMediaStats recorded{};
        libmedia_get_stats(&recorded);
        QVERIFY(recorded.framesWritten > 0);
        QCOMPARE(recorded.framesBlack, 0LL);
        QVERIFY(!recorded.failed);
        QVERIFY(QFile::copy(recording, artefactDir() + "/lesson-recording.mp4") || QFileInfo::exists(artefactDir() + "/lesson-recording.mp4"));
        QVERIFY(m_mainWindow->grab().save(artefactDir() + "/e2e-7-back.png"));

        // The lesson's hour is over (the school moves its end into the
        // past, as time would): after a refresh the card lets the teacher
        // evaluate the student by the student's picture.
        {
            DevSchoolData &data = m_school->module<DevSchoolApi>()->data();
            std::lock_guard<std::mutex> lock(data.mutex());
            DevSchoolLesson *l = data.findLesson(kLesson);
            QVERIFY(l);
            const qint64 now = QDateTime::currentMSecsSinceEpoch();
            l->endTime = now - 60000;
            l->startTime = qMin(l->startTime, l->endTime - 60000);
        }
        m_mainWindow->activateWindow();
        QTRY_VERIFY_WITH_TIMEOUT(m_mainWindow->isActiveWindow(), kLongWait);
        m_mainWindow->findChild<QPushButton *>("btnRefresh")->click();
        QWidget *studentPicture = nullptr;
        QTRY_VERIFY_WITH_TIMEOUT((card = lessonCard(kLesson)) && card->lessonInfo().members.size() == 3
                                     && (studentPicture = card->findChild<QWidget *>("avatar_2"))->isEnabled(),
                                 kLongWait);
        QCOMPARE(card->lessonInfo().members.at(1).uid, kStudentUid);
        showCard(card);

        const QString learned = QStringLiteral("Letters a to e, with their sounds");
        const QString good = QStringLiteral("Clear \"th\" – 很好");
        bool submitted = false;
        QTimer evaluator;
        evaluator.setInterval(50);
        connect(&evaluator, &QTimer::timeout, this, [&] {
            for (QWidget *w : QApplication::topLevelWidgets()) {
                if (!w->isVisible() || !w->inherits("ZmLessonEnvalueNormal"))
                    continue;
                auto *submit = w->findChild<QPushButton *>("btnSubmit");
                if (!submit || !submit->isEnabled())
                    return; // the stored comment is still being read
                evaluator.stop();
                w->findChild<QTextEdit *>("learnComment")->setPlainText(learned);
                w->findChild<QTextEdit *>("goodComment")->setPlainText(good);
                w->grab().save(artefactDir() + "/e2e-8-evaluation.png");
                submitted = true;
                submit->click();
                return;
            }
        });
        evaluator.start();
        questions.clear();
        // The dialog runs modally inside the press.
        QTest::mousePress(studentPicture, Qt::LeftButton);
        QVERIFY(submitted);
        QCOMPARE(questions, QStringList{"update evaluation success!"});

        // The school kept it for this lesson and student.
        QFile stored(m_school->dataDir() + "/comments.json");
        QVERIFY(stored.open(QIODevice::ReadOnly));
        const QJsonObject comment = QJsonDocument::fromJson(stored.readAll())
                                        .object()
                                        .value("regular")
                                        .toObject()
                                        .value(QString::number(kLesson) + "/26")
                                        .toObject();
        QCOMPARE(comment.value("learnComment").toString(), learned);
        QCOMPARE(comment.value("goodComment").toString(), good);
        QCOMPARE(comment.value("tchId").toInt(), 25);
        showCard(card);
        QVERIFY(m_mainWindow->grab().save(artefactDir() + "/e2e-9-evaluated.png"));
    }
};

// Ends like the program does (main.cpp): nothing is destroyed after the
// run, so the media threads of the live engine and of the recorder are not
// torn down under static destructors.
int main(int argc, char *argv[])
{
    ZmTest::isolateEnvironment();
    QApplication app(argc, argv);
    app.setAttribute(Qt::AA_Use96Dpi, true);
    TestClassRoomLesson tc;
    QTEST_SET_MAIN_SOURCE_PATH
    const int rc = QTest::qExec(&tc, argc, argv);
    std::fflush(nullptr);
    _exit(rc);
}
#include "tst_classroomlesson.moc"
