/*
 * Exercises one long-lived signed-in message channel against a relay the test starts itself, with
 * a classmate account on the same relay and the live engine's test control feeding the second
 * path. Messages pushed into either path come out at recording handlers registered with the notify
 * hub, where most cases assert. The cases share the sign-in made at the start, so one that breaks
 * the connection or swaps the relay, token check or question handler must put it back before it
 * ends. The repeat filter and the flood case use objects of their own with a clock moved by hand.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"
#include "zmlogcapture.h"

#include "../sipra/relayschool.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivemessagehandler.h"
#include "agora/zmagoralivenotify.h"
#include "agora/zmagoramessagemanager.h"
#include "agora/zmagoravideomanager.h"
#include "utils/zmappconfig.h"

#include <kaliveengine.h>
#include <kaliveimagora.h>
#include <kalivetestcontrol.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

namespace {

// Rewritten while the test runs: unansweredLogoutGivesUp() points it at a silent relay and back
// again, so a sign-in has to follow the value it holds at that moment.
const char *const kRelayVariable = "ZM_SIGNAL_RELAY_URL";
const QString kChannel = QStringLiteral("room-1");
// The remainder by 8 is the role, so these numbers are not free to change: 801 and 809 leave 1,
// 803 leaves 3, which is what LogRequestStandIn tests for.
const int kOwnUid = 801;        // a student
const int kPupil = 809;         // another student
const int kSupervisor = 803;

struct Delivery
{
    QString type;
    QVariantMap content;
    int sender = 0;
    int userId = 0;
    bool vouched = false;
};

// A handler of some kinds that records what it gets.
class Recorder : public QObject, public ZmAgoraLiveMessageHandler
{
public:
    // Registration lasts exactly as long as the object. A Recorder on a test's stack therefore
    // sees nothing sent before it was declared, and its counts start from zero in each case.
    explicit Recorder(const QStringList &types) : m_types(types)
    {
        ZmAgoraLiveNotify::instance().addMessageHandler(this);
    }
    ~Recorder() override { ZmAgoraLiveNotify::instance().removeMessageHandler(this); }
    bool accepts(const QString &type) override { return m_types.contains(type); }
    // The vouched flag is read while the delivery is running because it belongs to the message at
    // hand: the same handler sees it true for one message and false for the next.
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override
    {
        got.append({type, content, sender, userId, senderVouched()});
    }
    QVector<Delivery> got;

private:
    QStringList m_types;
};

// Obeys "cmdcontrol" {"type": "getlog"} from a supervisor only, as the log
// request does.
class LogRequestStandIn : public Recorder
{
public:
    LogRequestStandIn() : Recorder({"cmdcontrol"}) {}
    // Only the log request needs a vouched sender; other "cmdcontrol" content may still come from
    // a claimed one. A getlog that is merely claimed should never reach handle(), so it does not
    // show up in got either.
    bool requiresVouchedSender(const QString &, const QVariantMap &content) const override
    {
        return content.value("type").toString() == QLatin1String("getlog");
    }
    // Records first and judges the role second, so got also holds requests that were delivered but
    // refused. A getlog from 809 is recorded and not obeyed, as 809 % 8 is 1. The role test does
    // not look at the vouched flag; it relies on requiresVouchedSender() for that.
    void handle(const QString &type, const QVariantMap &content, int sender, int userId) override
    {
        Recorder::handle(type, content, sender, userId);
        if (content.value("type").toString() == QLatin1String("getlog") && sender % 8 == 3)
            obeyed << sender;
    }
    QList<int> obeyed;
};

// Builds the wire text by hand, so a test can name any sender, including one that is not the
// account sending it. The compact form makes the text comparable with the log line character by
// character.
QString envelope(const QString &type, const QJsonObject &content, int userId, const QString &msgId, int sender)
{
    QJsonObject e{{"type", type}, {"content", content}, {"userId", userId}, {"_sender", sender}};
    // A null id leaves the key out altogether, while an empty but non-null one would still be
    // written. Tests pass QString() to get an envelope without an id.
    if (!msgId.isNull())
        e.insert("_msgId", msgId);
    return QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact));
}

// Each envelope needs a fresh id unless a repeat is intended, or the repeat filter would swallow
// it.
QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A signalling relay that signs in and joins but never answers a logout.
class SilentLogoutRelay : public QObject
{
public:
    SilentLogoutRelay() : m_server("silent", QWebSocketServer::NonSecureMode)
    {
        // No port is given, so the system picks a free one; url() is meaningful only after this
        // call.
        m_server.listen(QHostAddress::LocalHost);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            QWebSocket *socket = m_server.nextPendingConnection();
            socket->setParent(this);
            connect(socket, &QWebSocket::textMessageReceived, socket, [socket](const QString &text) {
                const QJsonObject f = QJsonDocument::fromJson(text.toUtf8()).object();
                const QString op = f.value("op").toString();
                // Stays empty for every operation other than the two below, and an empty reply is
                // not sent. That is how a logout goes unanswered while the connection itself stays
                // open.
                QJsonObject reply;
                if (op == "login")
                    reply = {{"ev", "loginOk"}, {"account", f.value("account")}, {"uid", 1}};
                else if (op == "join")
                    reply = {{"ev", "joined"}, {"channel", f.value("channel")}, {"members", QJsonArray()}};
                if (!reply.isEmpty())
                    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(reply).toJson(QJsonDocument::Compact)));
            });
        });
    }
    QByteArray url() const { return QStringLiteral("ws://127.0.0.1:%1").arg(m_server.serverPort()).toUtf8(); }

private:
    QWebSocketServer m_server;
};

} // namespace

// The classroom message channel over the local school's relay, with the
// live engine in test mode as the second path.
class TestZmAgoraMessageManager : public QObject, private RelaySchool
{
    Q_OBJECT

private:
    ZmAgoraLiveManager &m_session = ZmAgoraLiveManager::instance();
    // This pointer and m_control are filled in by initTestCase(); init() dereferences m_control
    // before each case, which is why a null one ends the run there.
    ZmAgoraMessageManager *m_channel = nullptr;
    KaLiveTestControl *m_control = nullptr;
    QStringList m_asked;
    // The classmate's connection, kept for the whole run. Its inbox is shared by the cases, so a
    // check that nothing arrived has to empty it first.
    std::unique_ptr<RelayPeer> m_pupil;

    // Emits the engine's own signal, and delivery is complete when this returns. Callers can
    // therefore compare the recorded messages at once, without waiting.
    void raiseLive(const QString &text)
    {
        m_control->raise([text](KaLiveObject *o) { emit o->onLiveChannelMessage(text); });
    }

    // Travels through the relay, so the message arrives only once the event loop has run and
    // callers have to wait for it. The frame's id here is separate from the "_msgId" inside the
    // text, which is the one the repeat filter goes by.
    void peerSend(RelayPeer &peer, const QString &text)
    {
        peer.send({{"op", "channelMessage"}, {"channel", kChannel}, {"id", newId()}, {"text", text}});
    }

    // Waiting runs the event loop, which the socket needs to get anywhere. Returns false if the
    // join has not been reported within 30 seconds.
    bool signIn()
    {
        QSignalSpy joined(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        m_session.loginSignalChannel(kChannel, QStringLiteral("unused"));
        return joined.wait(30000);
    }

    // QTimer's timeout is a private signal that cannot be emitted from outside, so it is invoked
    // by name. The connected slots run at once, with no interval to sit through. A failed check
    // returns from this helper only; the calling test carries on, though it is marked as failed.
    void fireTimer(QTimer *timer) { QVERIFY(QMetaObject::invokeMethod(timer, "timeout")); }

private slots:
    void initTestCase()
    {
        QVERIFY(startSchool());
        // Exported after the school has started and before signIn(), which connects to it.
        qputenv(kRelayVariable, url().toString().toUtf8());
        KaLiveEngineManager::instance().setTestMode(true);
        // Questions are recorded and answered with yes. forcedOfflineAsksAndStaysOffline() swaps
        // in a no for its own duration.
        ZmTest::answerQuestions([this](const QString &text) {
            m_asked << text;
            return true;
        });

        ZmAppUserInfo user;
        user.uid = kOwnUid;
        // Agrees with the role in the uid: 801 % 8 is 1.
        user.type = 1;
        user.name = QString::fromUtf8("小明");
        ZmAppConfig::instance().setUserInfo(user);
        m_session.init("zemiko-test", token(QString::number(kOwnUid)),
                       {user.name, "WIN32", QString::number(kOwnUid), "Debian 12", QString(), "3.4.3"});
        m_channel = m_session.messageManager();
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);

        // Signed in before the engine reported its version.
        QVERIFY(m_session.videoManager()->engineString().isEmpty());
        QVERIFY(signIn());
        QVERIFY(!m_session.videoManager()->engineString().isEmpty());
        QVERIFY(!m_channel->isNetworkLost());

        m_pupil = online(QString::number(kPupil), kChannel);
        QVERIFY(m_pupil);
        // Asked by the other account, so the answer shows what the relay has stored for everyone,
        // not what the client believes it sent.
        m_pupil->send({{"op", "getAttrs"}, {"account", QString::number(kOwnUid)}});
        const QJsonObject attrs = m_pupil->waitFor("attrs").value("attrs").toObject();
        // The version is empty because the attributes went out before the engine had reported one.
        // The sign-in at the end of unansweredLogoutGivesUp() checks the filled-in value.
        QCOMPARE(attrs, QJsonObject({{"displayName", QString::fromUtf8("小明")},
                                     {"deviceName", "WIN32"},
                                     {"systemVersion", "Debian 12"},
                                     {"agoraVersion", ""},
                                     {"buildVersion", "3.4.3"}}));
        QCOMPARE(relay()->attributeNames(QString::number(kOwnUid)),
                 QStringList({"agoraVersion", "buildVersion", "deviceName", "displayName", "systemVersion"}));

        // A second login while signed in changes nothing.
        KaLiveImAgora *engine = m_channel->engine();
        m_channel->login("other-app", "other-token", "other-room", {});
        QCOMPARE(m_channel->engine(), engine);
    }

    void cleanupTestCase()
    {
        // The classmate's connection goes before the relay it is connected to, and the question
        // handler is replaced because it captures this object.
        m_pupil.reset();
        ZmTest::answerQuestions({});
        stopSchool();
    }

    // Runs before every data row too. A row that switches the live channel off need not restore
    // it, even when it fails halfway, and the recorded calls are those of the current row alone.
    void init()
    {
        m_control->setMessageChannelAvailable(true);
        m_control->clearCalls();
    }

    void repeatFilter_data()
    {
        // Steps "time:id:path", path s (signalling, vouched) or l (live
        // engine, claimed); the verdicts in order.
        QTest::addColumn<QStringList>("steps");
        // The verdicts pin down when an id is forgotten: not by age alone, but when a different id
        // arrives and finds it more than 3000 ms old.
        QTest::addColumn<QStringList>("verdicts");
        QTest::newRow("second path 200 ms later") << QStringList({"0:a:s", "200:a:l"}) << QStringList({"pass", "drop"});
        // Nothing else arrived in between to prune the entry, so even after 5000 ms the id is
        // still known and the copy is dropped.
        QTest::newRow("repeat at 5000 ms without other ids") << QStringList({"0:a:s", "5000:a:s"})
                                                              << QStringList({"pass", "drop"});
        // When b arrives, a is 3500 ms old and is removed, so a counts as new at 5000.
        QTest::newRow("another id at 3500 ms prunes it") << QStringList({"0:a:s", "3500:b:s", "5000:a:s"})
                                                          << QStringList({"pass", "pass", "pass"});
        // The limit is exclusive: a is exactly 3000 ms old when b arrives and survives, so its
        // copy at 3001 is dropped.
        QTest::newRow("exactly 3000 ms is kept") << QStringList({"0:a:s", "3000:b:s", "3001:a:s"})
                                                  << QStringList({"pass", "pass", "drop"});
        QTest::newRow("no id always passes") << QStringList({"0::s", "1::s", "2::l"})
                                              << QStringList({"pass", "pass", "pass"});
        // Covers a clock set back. When b arrives the age of a is 1000 - 9000 = -8000 ms, which is
        // not over the limit, so the entry is kept.
        QTest::newRow("a time in the future stays") << QStringList({"9000:a:s", "1000:b:s", "2000:a:l"})
                                                     << QStringList({"pass", "pass", "drop"});
        // The entry remembers whether a vouched copy has been seen. The one at 100 upgrades it and
        // gives the late verdict; after that, copies from either path are plain repeats.
        QTest::newRow("claimed copy first: vouched one passes late, once")
            << QStringList({"0:a:l", "100:a:s", "200:a:s", "300:a:l"}) << QStringList({"pass", "late", "drop", "drop"});
        QTest::newRow("vouched copy first") << QStringList({"0:a:s", "100:a:l"}) << QStringList({"pass", "drop"});
    }

    void repeatFilter()
    {
        QFETCH(QStringList, steps);
        QFETCH(QStringList, verdicts);
        ZmMessageRepeatFilter filter;
        qint64 now = 0;
        filter.setClock([&now] { return now; });
        QStringList got;
        for (const QString &step : steps) {
            // Empty parts are kept, so "0::s" still splits into three, with an empty id in the
            // middle.
            const QStringList parts = step.split(':');
            now = parts.at(0).toLongLong();
            switch (filter.check(parts.at(1), parts.at(2) == "s")) {
            case ZmMessageRepeatFilter::Drop: got << "drop"; break;
            case ZmMessageRepeatFilter::Pass: got << "pass"; break;
            case ZmMessageRepeatFilter::PassVouchedLate: got << "late"; break;
            }
        }
        QCOMPARE(got, verdicts);
    }

    void envelopeOnBothPaths_data()
    {
        QTest::addColumn<QString>("content");
        QTest::addColumn<int>("userId");
        QTest::addColumn<QJsonObject>("sent");
        QTest::addColumn<bool>("liveChannel");
        QTest::newRow("object, to everybody") << QString::fromUtf8("{\"text\": \"hi 😀\", \"n\": [1, 2]}") << 0
                                              << QJsonObject({{"text", QString::fromUtf8("hi 😀")}, {"n", QJsonArray({1, 2})}})
                                              << true;
        // This text parses as JSON but is not an object, whereas the next row does not parse at
        // all; both must go out with {} as content.
        QTest::newRow("array becomes empty object") << "[1, 2]" << kPupil << QJsonObject() << true;
        QTest::newRow("not JSON, no live channel") << "text" << 0 << QJsonObject() << false;
    }

    // Takes the text as the classmate received it and expects the live engine to have been given
    // the very same text and id. Receivers depend on this, since only an equal "_msgId" lets them
    // recognise the second copy.
    void envelopeOnBothPaths()
    {
        QFETCH(QString, content);
        QFETCH(int, userId);
        QFETCH(QJsonObject, sent);
        QFETCH(bool, liveChannel);
        m_control->setMessageChannelAvailable(liveChannel);

        ZmAgoraLiveNotify::instance().sendMessage("chatcontrol", content, userId);
        const QJsonObject frame = m_pupil->waitFor("channelMessage");
        QCOMPARE(frame.value("from").toString(), QString::number(kOwnUid));
        const QString text = frame.value("text").toString();
        const QJsonObject e = QJsonDocument::fromJson(text.toUtf8()).object();
        // keys() comes back sorted, with the underscore ahead of lower-case letters, so this list
        // has to be in that order. An extra key fails the check as well.
        QCOMPARE(e.keys(), QStringList({"_msgId", "_sender", "content", "type", "userId"}));
        QCOMPARE(e.value("type"), QJsonValue("chatcontrol"));
        QCOMPARE(e.value("content"), QJsonValue(sent));
        // toInt() gives 0 for a string, so for the rows with user 0 the comparison below would
        // pass even if the number had been sent as text.
        QVERIFY(e.value("userId").isDouble());
        QCOMPARE(e.value("userId").toInt(), userId);
        QVERIFY(e.value("_sender").isDouble());
        QCOMPARE(e.value("_sender").toInt(), kOwnUid);
        const QString msgId = e.value("_msgId").toString();
        // 32 hex digits and 4 hyphens, without braces.
        QCOMPARE(msgId.size(), 36);
        QVERIFY(!QUuid::fromString(msgId).isNull());
        QCOMPARE(text, QString::fromUtf8(QJsonDocument(e).toJson(QJsonDocument::Compact)));

        // The call record holds other calls besides sends, such as "leave()", hence the filter on
        // the beginning of the text.
        const QStringList sends = m_control->callTexts().filter(QRegularExpression("^send\\("));
        if (liveChannel)
            QCOMPARE(sends, QStringList({"send(" + text + "," + msgId + ")"}));
        else
            QVERIFY(sends.isEmpty());
    }

    // A handler's send goes the same way.
    void handlerSend()
    {
        // With no accepted kinds it receives nothing and serves only for its inherited send().
        Recorder sender({});
        sender.send("classcontrol", {{"type", "handup"}, {"flag", 1}}, kPupil);
        const QJsonObject e =
            QJsonDocument::fromJson(m_pupil->waitFor("channelMessage").value("text").toString().toUtf8()).object();
        QCOMPARE(e.value("type").toString(), QStringLiteral("classcontrol"));
        QCOMPARE(e.value("content").toObject(), QJsonObject({{"type", "handup"}, {"flag", 1}}));
        QCOMPARE(e.value("userId").toInt(), kPupil);
    }

    void receivingBothPaths()
    {
        Recorder chat({"chatcontrol"});
        const QString a = envelope("chatcontrol", {{"text", "first"}}, 0, newId(), kPupil);
        // Has to be announced before the message is sent. It also works as a check: the test fails
        // if the line is never logged.
        QTest::ignoreMessage(QtInfoMsg, qPrintable("message rcv : " + a));
        peerSend(*m_pupil, a);
        QTRY_COMPARE(chat.got.size(), 1);
        QCOMPARE(chat.got[0].sender, kPupil);
        QVERIFY(chat.got[0].vouched);
        QCOMPARE(chat.got[0].content, QVariantMap({{"text", "first"}}));

        // The live engine's copy of the same envelope is a repeat.
        raiseLive(a);
        // A message only on the live engine's path: its sender is claimed.
        raiseLive(envelope("chatcontrol", {{"text", "live"}}, kOwnUid, newId(), kPupil));
        // Two, not three: the raised copy of the first envelope has been dropped and only the new
        // one added.
        QCOMPARE(chat.got.size(), 2);
        QCOMPARE(chat.got[1].sender, kPupil);
        QCOMPARE(chat.got[1].userId, kOwnUid);
        QVERIFY(!chat.got[1].vouched);

        // Without an id every copy counts; unreadable text counts not at all.
        const QString noId = envelope("chatcontrol", {{"text", "again"}}, 0, QString(), kPupil);
        // Two raised copies and one through the relay bring the count from 2 to 5, as nothing
        // without an id can be recognised as a repeat.
        raiseLive(noId);
        raiseLive(noId);
        raiseLive("{not json");
        raiseLive("[1,2]");
        peerSend(*m_pupil, noId);
        peerSend(*m_pupil, "{not json");
        QTRY_COMPARE(chat.got.size(), 5);
        // The broken text was sent last over the relay, so it may still be on its way when the
        // count reaches 5. The wait gives a wrong sixth delivery time to show.
        QTest::qWait(100);
        QCOMPARE(chat.got.size(), 5);
        QVERIFY(chat.got[4].vouched);

        // The log line keeps outside text on one line.
        const QString spread = QStringLiteral("{\"type\":\"chatcontrol\",\n\"content\":{\"text\":\"spread\"},\r\"_sender\":%1}")
                                   .arg(kPupil);
        // The doubled backslashes stand for a backslash and a letter in the log, in place of the
        // real line breaks. JSON allows such breaks between tokens, so the message is still
        // delivered, as the count of 6 below shows.
        QTest::ignoreMessage(QtInfoMsg,
                             qPrintable(QStringLiteral("message rcv : {\"type\":\"chatcontrol\",\\n\"content\":{\"text\":"
                                                       "\"spread\"},\\r\"_sender\":%1}")
                                            .arg(kPupil)));
        peerSend(*m_pupil, spread);
        QTRY_COMPARE(chat.got.size(), 6);

        // A kind nobody accepts is dropped without a trace.
        peerSend(*m_pupil, envelope("nobodycontrol", {}, 0, newId(), kPupil));
        // Doubles as a marker: it follows the unaccepted message on the same connection, so once
        // it is here the other has been dealt with.
        peerSend(*m_pupil, envelope("chatcontrol", {{"text", "last"}}, 0, newId(), kPupil));
        QTRY_COMPARE(chat.got.size(), 7);
        QCOMPARE(chat.got[6].content.value("text").toString(), QStringLiteral("last"));
    }

    void ownEchoAndForgedSender()
    {
        Recorder chat({"chatcontrol"});
        // The signalling service's copy of an own message is dropped; the
        // live engine's copy is taken, with the own id as sender.
        const QString own = envelope("chatcontrol", {{"text", "mine"}}, 0, newId(), kOwnUid);
        // Handed in directly, with the own account as the stamped sender. The dropped echo must
        // not enter its id in the repeat filter, or the live copy raised next would be lost as a
        // repeat.
        m_channel->onMessage(own, QString::number(kOwnUid));
        QVERIFY(chat.got.isEmpty());
        raiseLive(own);
        QCOMPARE(chat.got.size(), 1);
        QCOMPARE(chat.got[0].sender, kOwnUid);

        // On the signalling path an envelope naming another sender than the
        // account the relay stamped is dropped.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message dropped: sender 803 is not the account 809"));
        peerSend(*m_pupil, envelope("chatcontrol", {{"text", "forged"}}, 0, newId(), kSupervisor));
        // Sent behind the forged message on the same connection, so by the time it arrives the
        // forged one has already been judged.
        peerSend(*m_pupil, envelope("chatcontrol", {{"text", "honest"}}, 0, newId(), kPupil));
        QTRY_COMPARE(chat.got.size(), 2);
        QTest::qWait(50);
        QCOMPARE(chat.got.size(), 2);
        QCOMPARE(chat.got[1].content.value("text").toString(), QStringLiteral("honest"));
    }

    // A flood on the live path is held by two limits, the path's and the
    // claimed sender's; what both drop is told in one line a second, never
    // a line of each.
    void liveFloodToldOnceASecond()
    {
        // A manager of its own starts with full allowances, whatever the earlier cases used up.
        // Its messages still go through the shared hub, which is how the Recorder below gets them.
        ZmAgoraMessageManager manager;
        qint64 now = 0;
        manager.livePathRateLimiter().setClock([&now] { return now; });
        manager.liveRateLimiter().setClock([&now] { return now; });
        Recorder chat({"chatcontrol"});
        ZmLogCapture log;
        const QString warning = QStringLiteral("too many messages on the live channel path");
        // Every message has a new id, so that what goes missing is the work of the limits and not
        // of the repeat filter.
        auto flood = [&](int messages) {
            for (int i = 0; i < messages; ++i)
                manager.onLiveChannelMessage(envelope("chatcontrol", {{"text", "x"}}, 0, newId(), kPupil));
        };
        // The path lets its burst through, the sender's limit a fourth of
        // it; then the path drops as well.
        flood(ZmAgoraMessageManager::LivePathBurst + 20);
        // The clock stands still during the flood, so nothing is refilled and the counts are
        // exact.
        QCOMPARE(chat.got.size(), ZmAgoraMessageManager::SenderBurst);
        // Shows the order of the limits: the path's comes first, and the 20 messages it drops are
        // never counted against the sender.
        QCOMPARE(manager.liveRateLimiter().droppedTotal(),
                 qint64(ZmAgoraMessageManager::LivePathBurst - ZmAgoraMessageManager::SenderBurst));
        QCOMPARE(manager.livePathRateLimiter().droppedTotal(), qint64(20));
        QCOMPARE(log.containing(warning).size(), 1);
        // One millisecond short of a full second, so these drops are only added up; the next
        // millisecond lets them be told.
        now += 999;
        flood(100);
        QCOMPARE(log.containing(warning).size(), 1);
        now += 1;
        flood(100);
        // The path's limit reports its drops under 0 and the sender's under the claimed uid, so
        // finding both in one line shows that the two reports were joined.
        const QStringList lines = log.containing(warning);
        QCOMPARE(lines.size(), 2);
        // The second line holds the drops of both limits since the first.
        QVERIFY2(lines[1].contains(QStringLiteral(" of 0")) && lines[1].contains(QStringLiteral(" of %1").arg(kPupil)),
                 qPrintable(lines[1]));
    }

    void senderTrust()
    {
        // Accepts the same kind as logRequest but asks for no vouching. Comparing the two shows
        // whether a message was held back from one handler or dropped for all.
        Recorder chat({"cmdcontrol"});
        LogRequestStandIn logRequest;
        auto supervisor = online(QString::number(kSupervisor), kChannel);
        QVERIFY(supervisor);
        const QJsonObject getlog{{"type", "getlog"}};

        // A pupil poses as the supervisor on the live engine's path: not obeyed.
        raiseLive(envelope("cmdcontrol", getlog, kOwnUid, newId(), kSupervisor));
        QCOMPARE(logRequest.got.size(), 0);
        QCOMPARE(chat.got.size(), 1);
        QVERIFY(!chat.got[0].vouched);

        // On the signalling path the pupil is what the relay says it is.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("message dropped: sender 803"));
        peerSend(*m_pupil, envelope("cmdcontrol", getlog, kOwnUid, newId(), kSupervisor));
        peerSend(*m_pupil, envelope("cmdcontrol", getlog, kOwnUid, newId(), kPupil));
        QTRY_COMPARE(logRequest.got.size(), 1);
        // Delivered, because the relay vouches for 809, but not obeyed, because 809 is no
        // supervisor.
        QCOMPARE(logRequest.got[0].sender, kPupil);
        QVERIFY(logRequest.obeyed.isEmpty());

        // The real supervisor's command, its live copy first: obeyed once,
        // and every other handler still gets it once.
        chat.got.clear();
        const QString real = envelope("cmdcontrol", getlog, kOwnUid, newId(), kSupervisor);
        // The claimed copy uses up the id for ordinary handlers only; the log request handler is
        // passed over and still has the vouched copy to come.
        raiseLive(real);
        QVERIFY(logRequest.obeyed.isEmpty());
        peerSend(*supervisor, real);
        QTRY_COMPARE(logRequest.obeyed, QList<int>({kSupervisor}));
        // The vouched copy that comes late goes just to handlers that had been passed over. This
        // one had the live copy and must not see the command twice.
        QCOMPARE(chat.got.size(), 1); // the live copy

        // Signalling copy first: obeyed, the live copy is a repeat.
        const QString again = envelope("cmdcontrol", getlog, kOwnUid, newId(), kSupervisor);
        peerSend(*supervisor, again);
        QTRY_COMPARE(logRequest.obeyed.size(), 2);
        raiseLive(again);
        QTest::qWait(50);
        QCOMPARE(logRequest.obeyed.size(), 2);
        QCOMPARE(chat.got.size(), 2);
        QVERIFY(chat.got[1].vouched);
    }

    // Walks through a lost connection, a refused attempt and a successful one, ticking the timer
    // by hand so that each state can be looked at before the next begins.
    void reconnectTimeline()
    {
        ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
        QSignalSpy lost(&hub, &ZmAgoraLiveNotify::onAgoraImDisconnected);
        QSignalSpy joined(&hub, &ZmAgoraLiveNotify::onAgoraImJoinSuccess);
        QSignalSpy failed(&hub, &ZmAgoraLiveNotify::onAgoraImJoinFailed);
        QTimer *timer = m_channel->reconnectTimer();
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 3000);
        QVERIFY(!timer->isSingleShot());
        // So that the check near the end sees only what arrives from here on.
        m_pupil->inbox.clear();
        // From here the test ticks the timer itself.
        timer->setInterval(24 * 3600 * 1000);
        timer->start();

        // A tick while signed in does nothing.
        KaLiveImAgora *engine = m_channel->engine();
        fireTimer(timer);
        QCOMPARE(m_channel->engine(), engine);

        QTest::ignoreMessage(QtInfoMsg, "network is disconnected !");
        QVERIFY(relay()->dropConnection(QString::number(kOwnUid)));
        QVERIFY(lost.wait(10000));
        // No engine and a raised flag are together the state in which a tick starts an attempt.
        QVERIFY(!m_channel->engine());
        QVERIFY(m_channel->isNetworkLost());

        // Sending meanwhile loses the message.
        m_session.sendMessage("chatcontrol", "{}", 0);

        // The first attempt fails: the flag stays, the next tick tries again.
        relay()->setAuthenticator(DevSchoolRelay::SignalService, [](const QString &, const QString &) { return false; });
        // The spelling has to match the logged text exactly, or the expected line counts as
        // missing.
        QTest::ignoreMessage(QtInfoMsg, "tring connect signal channel !");
        fireTimer(timer);
        // The attempt begins within the tick, so the engine exists at once; the refusal comes back
        // later and clears it again.
        QVERIFY(m_channel->engine());
        QVERIFY(failed.wait(10000));
        QVERIFY(!m_channel->engine());
        QVERIFY(m_channel->isNetworkLost());
        QCOMPARE(joined.count(), 0);

        // Puts a real token check back in place of the one that refuses everybody; the later cases
        // sign in through it.
        DevSchoolState *school = &state();
        relay()->setAuthenticator(DevSchoolRelay::SignalService, [school](const QString &a, const QString &t) {
            return school->checkSignalToken(a, t);
        });
        QTest::ignoreMessage(QtInfoMsg, "tring connect signal channel !");
        QTest::ignoreMessage(QtInfoMsg, "signal channel login success !");
        fireTimer(timer);
        QVERIFY(joined.wait(10000));
        QVERIFY(!m_channel->isNetworkLost());
        // The refused attempt counts as a failed join and not as a second disconnect.
        QCOMPARE(lost.count(), 1);
        QCOMPARE(failed.count(), 1);
        // The message sent while offline was not kept and delivered after the return.
        QVERIFY(!m_pupil->has("channelMessage"));

        // Messages flow again.
        Recorder chat({"chatcontrol"});
        peerSend(*m_pupil, envelope("chatcontrol", {{"text", "back"}}, 0, newId(), kPupil));
        QTRY_COMPARE(chat.got.size(), 1);
        timer->setInterval(ZmAgoraMessageManager::ReconnectIntervalMs);
        timer->start();
    }

    void forcedOfflineAsksAndStaysOffline()
    {
        // Turns null when the engine is deleted, which tells an engine merely let go from one that
        // is gone.
        QPointer<KaLiveImAgora> engine = m_channel->engine();
        QVERIFY(engine);
        bool engineAliveDuringQuestion = false;
        bool pointerClearedDuringQuestion = false;
        ZmTest::answerQuestions([&](const QString &text) {
            m_asked << text;
            // Asked from within the engine's own signal: it is let go, not
            // deleted under its feet.
            engineAliveDuringQuestion = !engine.isNull();
            pointerClearedDuringQuestion = !m_channel->engine();
            return false;
        });
        m_asked.clear();
        QVERIFY(relay()->kickAccount(QString::number(kOwnUid), 103));
        QTRY_COMPARE(m_asked, QStringList({"Your account is logined on other device !"}));
        QVERIFY(engineAliveDuringQuestion);
        QVERIFY(pointerClearedDuringQuestion);
        QTRY_VERIFY(engine.isNull());

        // No reconnect follows.
        QVERIFY(!m_channel->isNetworkLost());
        // Being forced offline does not raise the lost flag, so unlike after a dropped connection
        // a tick starts nothing. Otherwise two devices would keep throwing each other out.
        fireTimer(m_channel->reconnectTimer());
        QVERIFY(!m_channel->engine());

        // The handler above refers to local variables of this test, so it has to be replaced
        // before the test returns.
        ZmTest::answerQuestions([this](const QString &text) {
            m_asked << text;
            return true;
        });
        QVERIFY(signIn());
    }

    void unansweredLogoutGivesUp()
    {
        // An orderly logout first.
        QTest::ignoreMessage(QtInfoMsg, "signal channel is logout !");
        m_session.leaveChannels();
        // Stopped as soon as leaving begins, while the engine is still waiting for its logout to
        // be answered.
        QVERIFY(!m_channel->reconnectTimer()->isActive());
        QTRY_VERIFY(!m_channel->engine());
        QVERIFY(m_control->callTexts().contains("leave()"));

        // A service that never answers the logout.
        SilentLogoutRelay silent;
        qputenv(kRelayVariable, silent.url());
        QVERIFY(signIn());
        m_session.leaveChannels();
        // Time enough for an answer to have arrived; the engine still being there afterwards shows
        // that the logout is pending.
        QTest::qWait(100);
        QVERIFY(m_channel->engine());
        QTimer *timeout = m_channel->logoutTimer();
        QVERIFY(timeout->isActive());
        QCOMPARE(timeout->interval(), ZmAgoraMessageManager::LogoutTimeoutMs);
        QPointer<KaLiveImAgora> givenUp = m_channel->engine();
        QTest::ignoreMessage(QtWarningMsg, "signal channel logout not answered, login given up");
        // Ticked by hand rather than waited for. Giving up clears the channel's pointer at once,
        // while the object lives on until the event loop deletes it.
        fireTimer(timeout);
        QVERIFY(!m_channel->engine());

        // The next lesson signs in, now with the engine version it reported.
        // The engine given up is not deleted yet, and still hears the
        // process-wide client; it must not log in as well: a second login of
        // the account ends the first one, and the channel join fails.
        QVERIFY(givenUp);
        qputenv(kRelayVariable, url().toString().toUtf8());
        {
            ZmLogCapture log;
            QVERIFY(signIn());
            QCOMPARE(log.containing(QStringLiteral("login agora account :")).size(), 1);
        }
        QTRY_VERIFY(givenUp.isNull());
        // A timeout left running would end the new login instead of the old one.
        QVERIFY(!timeout->isActive());
        m_pupil->send({{"op", "getAttrs"}, {"account", QString::number(kOwnUid)}});
        const QJsonObject attrs = m_pupil->waitFor("attrs").value("attrs").toObject();
        QCOMPARE(attrs.value("agoraVersion").toString(), m_session.videoManager()->engineString());
    }

    // A lesson's messages between two processes, each over its class session.
    void twoProcesses()
    {
        // 811 % 8 is 3, so the other process takes part as a supervisor.
        const int peerUid = 811;
        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("ZM_PEER_TOKEN", token(QString::number(peerUid)));
        other.setProcessEnvironment(env);
        // Only the error output is passed through; standard output stays readable here for the
        // "ready" line.
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationDirPath() + "/zmagora_peer", {QString::number(peerUid), kChannel});
        QVERIFY(other.waitForStarted());
        // The other side has to be ready before the first message, since the channel does not keep
        // messages for those who join later.
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 30000);
        QCOMPARE(other.readLine().trimmed(), QByteArray("ready"));

        const QStringList kinds{"classcontrol", "pptcontrol", "doodlecontrol", "statecontrol", "chatcontrol"};
        Recorder lesson(kinds);
        QList<QJsonObject> contents;
        for (int i = 0; i < kinds.size(); ++i) {
            const QJsonObject content{{"type", "step"}, {"index", i}, {"text", QString::fromUtf8("第%1步 😀").arg(i)}};
            contents << content;
            lesson.send(kinds.at(i), content, peerUid);
        }
        QTRY_COMPARE_WITH_TIMEOUT(lesson.got.size(), kinds.size(), 20000);
        for (int i = 0; i < kinds.size(); ++i) {
            // Compared by position, so the replies must also come back in the order in which the
            // messages were sent.
            const Delivery &d = lesson.got.at(i);
            QCOMPARE(d.type, kinds.at(i));
            QCOMPARE(d.sender, peerUid);
            QVERIFY(d.vouched);
            QCOMPARE(d.userId, kOwnUid);
            QCOMPARE(QJsonObject::fromVariantMap(d.content.value("echo").toMap()), contents.at(i));
            QCOMPARE(d.content.value("from").toInt(), kOwnUid);
            // The other side's view: it reports whether our message reached it with a vouched
            // sender.
            QCOMPARE(d.content.value("vouched").toInt(), 1);
        }

        lesson.send("cmdcontrol", {{"type", "quit"}}, peerUid);
        QTRY_COMPARE_WITH_TIMEOUT(other.state(), QProcess::NotRunning, 20000);
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 0);
    }
};

ZM_TEST_MAIN(TestZmAgoraMessageManager)
#include "tst_zmagoramessagemanager.moc"
