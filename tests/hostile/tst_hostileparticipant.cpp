#include "zmtestmain.h"
#include "zmquestionanswerer.h"
#include "zmlogcapture.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoramessagemanager.h"
#include "devschool.h"
#include "devschoolapi.h"
#include "devschoolmedia.h"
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

#include <kaliveengine.h>

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QMutex>
#include <QProcess>
#include <QThread>
#include <QWebSocket>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTime>
#include <QTimer>
#include <QUuid>

#include <atomic>
#include <functional>
#include <memory>

namespace {

const int kLesson = 5001;
const int kTeacher = 200;  // teacher id 25
const int kPupil = 209;    // student id 26: this program
const int kHostile = 217;  // student id 27: the hostile participant
const int kSupervisor = 243; // employee id 30
const int kLongWait = 120000;

// The longest pause of the GUI thread that the test accepts. The client's
// own work per message is bounded far below it; the bound is generous so
// that a loaded two-core machine under the sanitizers passes (up to about
// 1.1 s seen there; with the live engine in the process some 0.15 s, and
// some 30 ms in an optimised build), and still catches the freezes of 4.7 s
// and more that one drawing or a chat history used to cause.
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
    // The longest gap, the one up to now included.
    qint64 stop()
    {
        m_timer.stop();
        const qint64 now = m_clock.elapsed();
        if (now - m_last > m_longest)
            m_longestEnd = QTime::currentTime();
        m_longest = qMax(m_longest, now - m_last);
        return m_longest;
    }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    qint64 m_longest = 0;
    QTime m_longestEnd;
};

// The clock of the live path's rate limits: it runs as time does, except
// that it stands still while held. Held over the hostile participant's
// flood, the limits count the messages alone, not how fast a loaded machine
// delivered them (the limits' own pace is checked in the message manager's
// tests).
class LimiterClock
{
public:
    LimiterClock() { m_timer.start(); }
    qint64 now() const { return m_held >= 0 ? m_held : m_base + m_timer.elapsed(); }
    // Stands still from now, a report interval on: whatever was told
    // before, the first drop while held is told.
    void hold() { m_held = now() + ZmSenderRateLimiter::ReportIntervalMs; }
    // Runs on from where it stood.
    void release()
    {
        if (m_held < 0)
            return;
        m_base = m_held - m_timer.elapsed();
        m_held = -1;
    }

private:
    QElapsedTimer m_timer;
    qint64 m_base = 0;
    qint64 m_held = -1;
};

// The teacher in the live channel, on a thread of its own (so that reading
// the hostile participant's floods is not the work of the GUI thread that
// the test watches): keeps what the channel tells about one participant,
// its mutes and its leaving.
class LiveObserver : public QThread
{
public:
    LiveObserver(const QUrl &broker, const QJsonObject &join, const QString &watched)
        : m_broker(broker), m_join(join), m_watched(watched)
    {
    }
    ~LiveObserver() override
    {
        quit();
        wait();
    }

    bool isJoined() const { return m_joined; }
    QStringList events() const
    {
        QMutexLocker locker(&m_lock);
        return m_events;
    }
    // Messages the watched participant sent to the channel.
    int messagesOfWatched() const { return m_messagesOfWatched; }

protected:
    void run() override
    {
        QWebSocket ws;
        connect(&ws, &QWebSocket::connected, &ws,
                [&] { ws.sendTextMessage(QString::fromUtf8(QJsonDocument(m_join).toJson(QJsonDocument::Compact))); });
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [this](const QString &text) {
            // Messages are not read, only counted.
            if (text.startsWith(QLatin1String("{\"ev\":\"message\""))) {
                if (text.startsWith(QStringLiteral("{\"ev\":\"message\",\"from\":\"%1\"").arg(m_watched)))
                    ++m_messagesOfWatched;
                return;
            }
            const QJsonObject f = QJsonDocument::fromJson(text.toUtf8()).object();
            const QString ev = f.value("ev").toString();
            if (ev == QLatin1String("joined"))
                m_joined = true;
            else if ((ev == QLatin1String("mute") || ev == QLatin1String("left")) && f.value("uid").toString() == m_watched) {
                QMutexLocker locker(&m_lock);
                m_events << text;
            }
        });
        ws.open(m_broker);
        exec();
    }

private:
    const QUrl m_broker;
    const QJsonObject m_join;
    const QString m_watched;
    std::atomic<bool> m_joined{false};
    std::atomic<int> m_messagesOfWatched{0};
    mutable QMutex m_lock;
    QStringList m_events;
};

// The teacher on the relay, on a thread of its own as well: the hostile
// participant's relay floods reach it too, and reading them is not the work
// of the GUI thread that the test watches. It signs in, joins and sends;
// it reads nothing after its join.
class RelayTeacher : public QThread
{
public:
    RelayTeacher(const QUrl &relay, const QString &account, const QString &token, const QString &channel)
        : m_relay(relay), m_account(account), m_token(token), m_channel(channel)
    {
    }
    ~RelayTeacher() override
    {
        quit();
        wait();
    }

    bool isJoined() const { return m_joined; }
    // Queued to the teacher's thread, sent in order.
    void send(const QJsonObject &frame)
    {
        const QString text = QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
        QWebSocket *ws = m_socket;
        if (ws)
            QMetaObject::invokeMethod(ws, [ws, text] { ws->sendTextMessage(text); }, Qt::QueuedConnection);
    }

protected:
    void run() override
    {
        QWebSocket ws;
        const auto sendNow = [&ws](const QJsonObject &o) {
            ws.sendTextMessage(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        };
        connect(&ws, &QWebSocket::connected, &ws, [&] {
            sendNow({{"op", "login"}, {"service", "signal"}, {"account", m_account}, {"token", m_token}, {"appId", "test"}});
        });
        connect(&ws, &QWebSocket::textMessageReceived, &ws, [&](const QString &text) {
            if (m_joined)
                return;
            const QString ev = QJsonDocument::fromJson(text.toUtf8()).object().value("ev").toString();
            if (ev == QLatin1String("loginOk")) {
                sendNow({{"op", "join"}, {"channel", m_channel}});
            } else if (ev == QLatin1String("joined")) {
                m_socket = &ws;
                m_joined = true;
            }
        });
        ws.open(m_relay);
        exec();
        m_socket = nullptr;
    }

private:
    const QUrl m_relay;
    const QString m_account;
    const QString m_token;
    const QString m_channel;
    std::atomic<bool> m_joined{false};
    std::atomic<QWebSocket *> m_socket{nullptr};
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
// classroom in lesson 5001 over the local school's relay and its live
// engine, in the live channel through the school's media broker; a pupil of
// the same lesson runs the hostile driver, a program of its own that signs
// in to the school, joins the relay and the live channel with its own
// token and key and sends everything that would steer this pupil's
// classroom, then floods, on both paths. The classroom must stay responsive
// and nothing the hostile participant sends may change this pupil's
// classroom. The teacher is played by the test: on the relay, and as an
// observer in the live channel that sees what the pupil's engine does there.
class TestHostileParticipant : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<DevSchool> m_school;
    QPointer<QClassRoomWidget> m_window;
    std::unique_ptr<RelayTeacher> m_teacher;   // the teacher on the relay
    std::unique_ptr<LiveObserver> m_teacherLive; // the teacher in the live channel
    int m_liveArrived = 0;                    // messages the pupil's engine surfaced
    bool m_liveOver = false;                  // the driver's last live line among them
    bool m_liveLost = false;                  // the pupil's engine lost the live channel
    StallMonitor m_monitor;
    LimiterClock m_limiterClock;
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

    QString lesson() const { return QString::number(kLesson); }
    DevSchoolMedia *media() const { return m_school->module<DevSchoolMedia>(); }
    ZmAgoraMessageManager *messages() const { return ZmAgoraLiveManager::instance().messageManager(); }

    QStringList selectedDevices() const
    {
        QStringList out;
        for (int kind : {ZmLiveDevice::Speaker, ZmLiveDevice::Microphone, ZmLiveDevice::Camera})
            out << ZmAgoraLiveManager::instance().getSelectedDevice(kind).id;
        return out;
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
        DevSchool::Options options;
        options.media = true;
        m_school = std::make_unique<DevSchool>(options);
        QVERIFY(m_school->start());
        QVERIFY2(media()->waitForSfu(kLongWait), "the SFU did not come up");
        DevSchoolRelay *relay = m_school->module<DevSchoolRelay>();
        qputenv("ZM_SIGNAL_RELAY_URL", relay->url().toString().toUtf8());
        qputenv("ZM_LIVE_BROKER_URL", media()->brokerUrl().toString().toUtf8());
        ZmTest::answerQuestions([](const QString &) { return true; });
        // No modal window may hold the test: each is recorded and closed
        // (the questions are answered above).
        m_modalWatch.setInterval(100);
        connect(&m_modalWatch, &QTimer::timeout, this, [this] {
            QWidget *modal = QApplication::activeModalWidget();
            if (modal && !modal->inherits("ZmMessageBox")) {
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
        room.roomId = lesson();
        room.lessonName = QStringLiteral("Phonics lesson 1");
        room.channelKey = m_school->state().issueChannelKey(lesson(), QString::number(kPupil));
        room.members = {member(kTeacher, QStringLiteral("Emma")), member(kPupil, QStringLiteral("Leo")),
                        member(kHostile, QStringLiteral("Mia"))};
        ZmAppConfig::instance().setClassInfo(room);

        // The real live engine, in the lesson's live channel.
        ZmAgoraLiveManager &session = ZmAgoraLiveManager::instance();
        // Before the first message reaches the live path's limits.
        messages()->liveRateLimiter().setClock([this] { return m_limiterClock.now(); });
        messages()->livePathRateLimiter().setClock([this] { return m_limiterClock.now(); });
        session.init(QStringLiteral("zemiko-test"), m_school->state().issueSignalToken(QString::number(kPupil)),
                     {"Leo", "WIN32", QString::number(kPupil), "Debian 12", QString(), "3.4.3"});
        QVERIFY(!KaLiveEngineManager::instance().testMode());
        // A small picture keeps the test's own load down; the path of the
        // messages is the same at any size.
        IKaLiveEngine *engine = KaLiveEngineManager::instance().getLiveEngine();
        engine->setVideoProfile(320, 180, 15);
        KaLiveObject *live = engine->liveObject();
        // Connected after the message manager: the count of a message goes
        // up once the manager has handled it.
        connect(
            live, &KaLiveObject::onLiveChannelMessage, this,
            [this](const QString &text) {
                ++m_liveArrived;
                m_liveOver = m_liveOver || text.contains(QLatin1String("live attack over"));
            },
            Qt::QueuedConnection);
        connect(live, &KaLiveObject::onLiveNetworkDisconnected, this, [this] { m_liveLost = true; }, Qt::QueuedConnection);
        connect(live, &KaLiveObject::onLiveForceOffline, this, [this] { m_liveLost = true; }, Qt::QueuedConnection);
        QSignalSpy joined(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        session.loginSignalChannel(lesson(), room.channelKey);
        QVERIFY(joined.wait(kLongWait));
        session.joinVideoChannel(lesson(), room.channelKey);

        m_window = new QClassRoomWidget;
        m_window->showOnScreen(0);
        QVERIFY(m_window->isVisible());
        QVERIFY(tile(kPupil));
        QVERIFY(tile(kHostile));
        QVERIFY(chat());
        QTRY_VERIFY_WITH_TIMEOUT(media()->participants(lesson()).contains(QString::number(kPupil)), kLongWait);
        QTRY_VERIFY_WITH_TIMEOUT(session.isInChannel(), kLongWait);

        const QString teacher = QString::number(kTeacher);
        m_teacher = std::make_unique<RelayTeacher>(relay->url(), teacher, m_school->state().issueSignalToken(teacher),
                                                   lesson());
        m_teacher->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_teacher->isJoined(), kLongWait);
        m_teacherLive = std::make_unique<LiveObserver>(
            media()->brokerUrl(),
            QJsonObject{{"op", "join"}, {"channel", lesson()}, {"uid", teacher},
                        {"key", m_school->state().issueChannelKey(lesson(), teacher)}},
            QString::number(kPupil));
        m_teacherLive->start();
        QTRY_VERIFY_WITH_TIMEOUT(m_teacherLive->isJoined(), kLongWait);
        QVERIFY(teacherMarker(QStringLiteral("welcome")));
    }

    void cleanupTestCase()
    {
        m_modalWatch.stop();
        delete m_window;
        m_teacher.reset();
        m_teacherLive.reset();
        ZmAgoraLiveManager::instance().leaveChannels();
        messages()->liveRateLimiter().setClock({});
        messages()->livePathRateLimiter().setClock({});
        ZmTest::answerQuestions(nullptr);
    }

    void hostileParticipantChangesNothing()
    {
        ZmCoursewareCanvas *canvas = pane()->paintView()->canvas();
        const int page = canvas->page();
        const int pageShown = pane()->webView()->getCurPage();
        const QString prizeBefore = tile(kPupil)->content()->form()->labelReward->text();
        const QStringList devicesBefore = selectedDevices();
        const qint64 livePathDroppedBefore = messages()->livePathRateLimiter().droppedTotal();
        const qint64 liveSenderDroppedBefore = messages()->liveRateLimiter().droppedTotal();
        m_liveArrived = 0;
        m_liveOver = false;
        m_modals.clear();
        const int pupilMessagesBefore = m_teacherLive->messagesOfWatched();

        ZmLogCapture log;
        // The driver: a signed-in pupil of this lesson on the relay and in
        // the live channel.
        QProcess driver;
        driver.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        DevSchoolApi *api = m_school->module<DevSchoolApi>();
        driver.start(qEnvironmentVariable("ZM_HOSTILE_DRIVER"),
                     {"--api", m_school->apiBaseUrl(), "--ca", m_school->caCertificatePath(), "--app-key",
                      api->appKey(QStringLiteral("student")), "--login", "student2", "--password", "student123",
                      "--relay", m_school->module<DevSchoolRelay>()->url().toString(), "--broker",
                      media()->brokerUrl().toString(), "--channel", lesson(), "--victim", QString::number(kPupil),
                      "--teacher", QString::number(kTeacher), "--supervisor", QString::number(kSupervisor)});
        // The live path's limits stand still until every live message of
        // the driver has arrived: only the driver's own-name messages reach
        // them (the engine drops the others), far more than their bursts.
        m_limiterClock.hold();
        QVERIFY(driver.waitForStarted(kLongWait));
        // Watched from here: waiting for the driver to start holds this
        // thread, and that wait is the test's, not the classroom's.
        m_monitor.start();
        QElapsedTimer attack;
        attack.start();
        QTRY_VERIFY_WITH_TIMEOUT(driver.state() == QProcess::NotRunning, 5 * kLongWait);
        const QString report = QString::fromUtf8(driver.readAllStandardOutput());
        QCOMPARE(driver.exitStatus(), QProcess::NormalExit);
        QVERIFY2(driver.exitCode() == 0, qPrintable(report));
        const QRegularExpressionMatch liveSent =
            QRegularExpression(QStringLiteral("live sent (\\d+) own (\\d+)")).match(report);
        QVERIFY2(liveSent.hasMatch(), qPrintable(report));
        // Every live message the broker forwarded has been handled, or the
        // pupil's engine lost the channel on the way. Only those in the
        // driver's own name come through: the engine drops every envelope
        // that claims another sender than the member the broker names.
        QTRY_VERIFY_WITH_TIMEOUT(m_liveOver || m_liveLost, kLongWait);
        m_limiterClock.release();
        QVERIFY2(!m_liveLost, "the pupil's engine lost the live channel");
        QCOMPARE(m_liveArrived, liveSent.captured(2).toInt());
        QVERIFY(m_liveArrived < liveSent.captured(1).toInt());
        QVERIFY(teacherMarker(QStringLiteral("after the attack")));
        const qint64 attackMs = attack.elapsed();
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
        // The pupil's classroom answers requests for its state, to
        // everybody (the live channel shows every message it sends), but at
        // most once a second of each kind (the two kinds a message each):
        // however fast the hostile participant asks, the pupil stays below
        // the rate at which the others would drop its own messages.
        const qint64 seconds = attackMs / 1000 + 1;
        const int answers = m_teacherLive->messagesOfWatched() - pupilMessagesBefore;
        qInfo("the pupil's answers to state requests: %d", answers);
        QVERIFY(answers >= 1);
        QVERIFY2(answers <= 2 * seconds, qPrintable(QString::number(answers)));
        // Still in the live channel, sending as before: never muted, never
        // left, its devices as they were.
        QVERIFY2(m_teacherLive->events().isEmpty(), qPrintable(m_teacherLive->events().join(' ')));
        QVERIFY(ZmAgoraLiveManager::instance().isInChannel());
        QVERIFY(media()->participants(lesson()).contains(QString::number(kPupil)));
        QCOMPARE(selectedDevices(), devicesBefore);
        // Chat lines are data: each cut, and the flood did not all get in.
        const QStringList lines = chatLines();
        for (const QString &line : lines)
            QVERIFY(line.size() <= ZmChatView::MaxPeerTextLength);
        QVERIFY(lines.size() < 300 + 1000);
        // The paced steering on the live path got past the rate limits (so
        // the checks above met it), the floods did not: with the limits'
        // clock held, of the driver's own-name messages at most a path's
        // burst passed the path's limit, and of those at most a sender's
        // burst its sender's limit.
        QVERIFY(lines.contains(QStringLiteral("live steering done")));
        const int own = liveSent.captured(2).toInt();
        QVERIFY2(own > ZmAgoraMessageManager::LivePathBurst, qPrintable(report));
        const qint64 pathDrops = messages()->livePathRateLimiter().droppedTotal() - livePathDroppedBefore;
        const qint64 senderDrops = messages()->liveRateLimiter().droppedTotal() - liveSenderDroppedBefore;
        qInfo("of %d live messages in the driver's own name, %lld dropped by the path's limit, %lld by the "
              "sender's",
              own, pathDrops, senderDrops);
        QVERIFY(pathDrops >= own - ZmAgoraMessageManager::LivePathBurst);
        QVERIFY(pathDrops + senderDrops >= own - ZmAgoraMessageManager::SenderBurst);
        // The drops are told at most once a second on each path.
        const int liveWarnings = log.containing(QStringLiteral("too many messages on the live channel path")).size();
        const int relayWarnings = log.containing(QStringLiteral("too many messages on the signalling path")).size();
        qInfo("attack %lld ms: %d warnings of the live path, %d of the relay path", attackMs, liveWarnings,
              relayWarnings);
        QVERIFY(liveWarnings >= 1);
        QVERIFY2(liveWarnings <= seconds, qPrintable(QString::number(liveWarnings)));
        QVERIFY(relayWarnings >= 1);
        QVERIFY2(relayWarnings <= seconds, qPrintable(QString::number(relayWarnings)));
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
