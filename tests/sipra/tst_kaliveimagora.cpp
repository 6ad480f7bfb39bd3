/*
 * Logs live engines in to a relay that runs for the length of the tests, and checks the
 * notifications they emit, their connection state and what the relay sees of them. The engine
 * finds the relay through an environment variable, which is set again before each test. A test
 * pairs an engine with a recorder, acts through the engine, the relay or a second peer, then waits
 * in the event loop until the recorded list matches. Most comparisons take the whole list, so an
 * extra or misplaced notification fails too. Tests end their login before returning where one is
 * still open, because engines in one process share a service.
 */
#include "zmtestmain.h"

#include "kaliveimagora.h"
#include "kaliveimpresencelog.h"
#include "relayschool.h"
#include "zmlogcapture.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QUuid>

#include <memory>

namespace {
// Names the variable that tells the engine where the relay is. It belongs to the whole process, so
// a test that changes it affects later logins until init() sets it again.
const char *const kRelayVariable = "ZM_SIGNAL_RELAY_URL";

// Every notification of an engine, in arrival order, as "name:arguments".
class Recorder : public QObject
{
public:
    // Passing this as context ties the lambdas to the recorder's thread: a signal emitted on
    // another thread is queued and runs only once this thread's event loop turns. So events needs
    // no lock, and a test that blocks without an event loop sees nothing new in it.
    explicit Recorder(KaLiveImAgora *engine)
    {
        // The engine uses this one signal both for its own login and for another account joining
        // the channel; only the uid tells them apart.
        connect(engine, &KaLiveImObject::onLoginSuccess, this, [this](const QString &uid) { add("loginSuccess:" + uid); });
        connect(engine, &KaLiveImObject::onUserLeave, this, [this](const QString &uid) { add("userLeave:" + uid); });
        connect(engine, &KaLiveImObject::onLoginFail, this, [this] { add("loginFail"); });
        connect(engine, &KaLiveImObject::onLogout, this, [this] { add("logout"); });
        connect(engine, &KaLiveImObject::onForceOffline, this, [this] { add("forceOffline"); });
        connect(engine, &KaLiveImObject::onNetworkDisconnected, this, [this] { add("networkDisconnected"); });
        connect(engine, &KaLiveImObject::onMessage, this,
                [this](const QString &message, const QString &account) { add("message:" + account + ":" + message); });
        connect(engine, &KaLiveImObject::onMessageSend, this, [this](const QString &id) { add("sent:" + id); });
        connect(engine, &KaLiveImObject::onUserAtrr, this,
                [this](const QString &account, const QString &json) { add("attr:" + account + ":" + json); });
    }
    QStringList events;
    // Thread on which the latest notification was recorded, null before the first. loginChain()
    // compares it with the test's own thread.
    Qt::HANDLE lastThread = nullptr;

private:
    void add(const QString &e)
    {
        events << e;
        lastThread = QThread::currentThreadId();
    }
};

// An engine with its recorder.
struct Session
{
    // The order of the two members matters: the recorder is built from the finished engine and
    // destroyed before it, so anything emitted while the engine is being destroyed is not
    // recorded.
    std::unique_ptr<KaLiveImAgora> engine = std::make_unique<KaLiveImAgora>();
    Recorder recorder{engine.get()};
};
} // namespace

// RelaySchool supplies the relay, the tokens and the plain peers that play the other accounts. Qt
// Test runs the private slots in the order of declaration, which serviceCreationFailure() depends
// on, so new tests belong after it.
class TestKaLiveImAgora : public QObject, private RelaySchool
{
    Q_OBJECT
private:

    KaLiveImParams params(const QString &account, const QString &channel)
    {
        KaLiveImParams p;
        // The token is tied to the account: loginFailures() shows that one issued for a different
        // account is refused.
        p.token = token(account);
        p.appId = QStringLiteral("zemiko-test");
        p.channel = channel;
        p.account = account;
        return p;
    }

    // A logged-in engine in `channel`, or null.
    std::unique_ptr<Session> loggedIn(const QString &account, const QString &channel)
    {
        auto s = std::make_unique<Session>();
        s->engine->setParams(params(account, channel));
        s->engine->login();
        // qWaitFor() keeps the event loop turning, which the queued notifications need. On a
        // timeout the caller gets null, so each use is followed by a QVERIFY on the pointer.
        if (!QTest::qWaitFor([&] { return s->recorder.events.contains("loginSuccess:" + account); }, 30000))
            return nullptr;
        // Drops the login's own notification, so tests can compare the list from empty.
        s->recorder.events.clear();
        return s;
    }

    // Orderly end of a test's login, so the next test starts logged out.
    bool logout(Session &s)
    {
        s.engine->logout();
        // Looks for the entry anywhere in the list, since the caller may have left earlier events
        // there. The result has to be checked, because a timeout is reported only through it.
        return QTest::qWaitFor([&] { return s.recorder.events.contains("logout"); }, 30000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(startSchool());
        qputenv(kRelayVariable, relay()->url().toString().toUtf8());
    }

    void cleanupTestCase() { stopSchool(); }

    // Runs before each test function and each data row, so a relay address changed or removed by
    // loginFailures() does not carry over to the next one.
    void init() { qputenv(kRelayVariable, relay()->url().toString().toUtf8()); }

    // Runs first: no service object exists yet in the process.
    void serviceCreationFailure()
    {
        {
            Session s;
            KaLiveImParams p = params("8001", "lesson");
            // With an empty application id the login fails within the call, before anything
            // reaches the relay.
            p.appId.clear();
            s.engine->setParams(p);
            s.engine->login();
            // Reported during login() itself.
            QCOMPARE(s.recorder.events, QStringList({"loginFail"}));
            QVERIFY(!s.engine->isConnected());
            // Leaves time for a login that wrongly went ahead to show up at the relay before its
            // absence is checked.
            QTest::qWait(100);
            QVERIFY(!relay()->isOnline("8001"));
        }

        // A later login creates the service after all.
        Session again;
        again.engine->setParams(params("8001", "lesson"));
        again.engine->login();
        QTRY_COMPARE(again.recorder.events, QStringList({"loginSuccess:8001"}));
        QVERIFY(logout(again));
    }

    void loginChain()
    {
        Session s;
        KaLiveImParams p = params("8101", "lesson-1");
        // Inserted out of alphabetical order on purpose of the check below, which expects the
        // relay to list the names sorted.
        p.selfAttrs.insert("zeta", "last");
        p.selfAttrs.insert("displayName", QString::fromUtf8("王老师"));
        p.selfAttrs.insert("buildVersion", "3.4.3");
        // A number, not a string: the peer further down reads it back as the text "7".
        p.selfAttrs.insert("count", 7);
        s.engine->setParams(p);
        p.selfAttrs.clear(); // the engine holds its own copy
        s.engine->login();
        // login() only starts the work here. The state changes later, with the reported result.
        QVERIFY(!s.engine->isConnected());

        // The log-in runs on the service's and the relay's threads: it gets
        // through while this thread is blocked.
        QElapsedTimer blocked;
        // Sleeps instead of waiting with Qt Test's helpers, which would turn the event loop and
        // deliver notifications. That is why the list must still be empty once the relay has the
        // account online.
        blocked.start();
        while (!relay()->isOnline("8101") && blocked.elapsed() < 30000)
            QThread::msleep(5);
        QVERIFY(relay()->isOnline("8101"));
        QVERIFY(s.recorder.events.isEmpty());

        QTRY_COMPARE(s.recorder.events, QStringList({"loginSuccess:8101"}));
        // Although the login went through on other threads, the notification has to arrive on the
        // thread that owns the recorder.
        QCOMPARE(s.recorder.lastThread, QThread::currentThreadId());
        QVERIFY(s.engine->isConnected());
        QCOMPARE(relay()->members("lesson-1"), QStringList({"8101"}));
        QCOMPARE(relay()->attributeNames("8101"), QStringList({"buildVersion", "count", "displayName", "zeta"}));

        auto other = online("8102", "lesson-1");
        QVERIFY(other);
        // Asks for the attributes as another member would, which checks their values; the relay's
        // own list above gives only names.
        other->send({{"op", "getAttrs"}, {"account", "8101"}});
        const QJsonObject attrs = other->waitFor("attrs").value("attrs").toObject();
        QCOMPARE(attrs.value("displayName").toString(), QString::fromUtf8("王老师"));
        QCOMPARE(attrs.value("count").toString(), QStringLiteral("7"));

        QVERIFY(logout(s));
        QVERIFY(!s.engine->isConnected());
        QVERIFY(!relay()->isOnline("8101"));
    }

    void emptyAttributesStillJoin()
    {
        // params() sets no attributes, so this covers a login with nothing to store: the join must
        // not depend on an attribute step having happened.
        auto s = loggedIn("8111", "lesson-1b");
        QVERIFY(s);
        QVERIFY(relay()->attributeNames("8111").isEmpty());
        QCOMPARE(relay()->members("lesson-1b"), QStringList({"8111"}));
        QVERIFY(logout(*s));
    }

    void loginFailures_data()
    {
        // Each row names a branch in loginFailures() that spoils one part of an otherwise good
        // login; all of them must end in the same single loginFail.
        QTest::addColumn<QString>("failure");
        QTest::newRow("wrong token") << "token";
        QTest::newRow("token of another account") << "other";
        QTest::newRow("channel refused") << "channel";
        QTest::newRow("relay unreachable") << "unreachable";
        QTest::newRow("no relay address") << "noaddress";
        QTest::newRow("address off this machine") << "remote";
    }

    void loginFailures()
    {
        QFETCH(QString, failure);
        KaLiveImParams p = params("8201", "lesson-2");
        if (failure == "token")
            p.token = "not-the-issued-token";
        else if (failure == "other")
            p.token = token("8299");
        else if (failure == "channel")
            p.channel.clear();
        else if (failure == "unreachable") {
            // Listens briefly to get a free port from the system, then closes it so that nothing
            // answers there. The port has to be read before close(), after which serverPort()
            // gives 0.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost));
            const quint16 port = closed.serverPort();
            closed.close();
            qputenv(kRelayVariable, QStringLiteral("ws://127.0.0.1:%1").arg(port).toUtf8());
        } else if (failure == "noaddress") {
            qunsetenv(kRelayVariable);
        } else if (failure == "remote") {
            qputenv(kRelayVariable, "ws://192.0.2.1:9/");
        }
        Session s;
        s.engine->setParams(p);
        s.engine->login();
        // Compares the whole list, so a loginSuccess before the failure or a second loginFail
        // would fail the row.
        QTRY_COMPARE_WITH_TIMEOUT(s.recorder.events, QStringList({"loginFail"}), 10000);
        QVERIFY(!s.engine->isConnected());
        QVERIFY(relay()->members("lesson-2").isEmpty());
        if (failure == "channel") {
            // Logged in, but not in a channel: end it.
            QVERIFY(logout(s));
        }
        QVERIFY(!relay()->isOnline("8201"));
    }

    void otherAccountsJoinAndLeave()
    {
        auto s = loggedIn("8301", "lesson-3");
        QVERIFY(s);
        auto other = online("8302", "lesson-3");
        QVERIFY(other);
        QTRY_COMPARE(s->recorder.events, QStringList({"loginSuccess:8302"}));
        QVERIFY(s->engine->isConnected());
        // The peer leaves the channel but keeps its relay connection, so the engine must be
        // reacting to the membership and not to a lost connection.
        other->send({{"op", "leave"}, {"channel", "lesson-3"}});
        QTRY_COMPARE(s->recorder.events, QStringList({"loginSuccess:8302", "userLeave:8302"}));
        // Another account's leave must not end this login; ownLeave() covers the case where the
        // account is the engine's own.
        QVERIFY(s->engine->isConnected());
        QVERIFY(logout(*s));
    }

    // At most one line a second per channel, on a clock of the test; the
    // counts of what was not written come with the next line or the flush.
    void presenceLogOncePerSecond()
    {
        // Time in milliseconds, read by the log through the lambda, so the test moves the clock by
        // assigning to it and needs no real waiting.
        qint64 now = 0;
        QStringList lines;
        KaLiveImPresenceLog log([&now] { return now; }, [&lines](const QString &l) { lines << l; });
        // The first event of a channel is written at once and opens its second at time 0.
        log.joined("c", "a");
        QCOMPARE(lines, QStringList({"agora im user joined : a"}));
        // Even values of i join and odd ones leave, which leaves 50 joins and 50 leaves pending
        // without a line written.
        for (int i = 0; i < 100; ++i) {
            now = 1 + i * 9; // up to 892 ms: all within the second
            i % 2 ? log.left("c", QString::number(i)) : log.joined("c", QString::number(i));
        }
        now = 500;
        log.left("d", "x"); // another channel has a second of its own
        QCOMPARE(lines.size(), 2);
        QCOMPARE(lines.last(), QStringLiteral("agora im user leave : x"));
        // The last millisecond still inside the second: this join is only counted, which makes 51
        // joins pending.
        now = 999;
        log.joined("c", "b");
        QCOMPARE(lines.size(), 2);
        // Exactly 1000 ms after the last line is enough for a new one. The event that triggers it
        // is counted in it: 50 + 1 joined and 50 + 1 left.
        now = 1000;
        log.left("c", "b");
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines.last(), QStringLiteral("agora im channel c : 51 joined, 51 left (last: b left)"));
        now = 1500;
        // The line break must come out as a question mark, so an account name cannot start a log
        // line of its own. Uncut, the line would have 23 characters of prefix and 113 of name, 136
        // in all, so the limit of 120 below proves that long names are shortened.
        log.joined("c", QStringLiteral("e\nforged line") + QString(100, 'z'));
        // Only one event is pending here, and it is written in the plain form, not as counts.
        log.flush(); // pending counts go out at once
        QCOMPARE(lines.size(), 4);
        QVERIFY2(lines.last().startsWith(QStringLiteral("agora im user joined : e?forged line")), qPrintable(lines.last()));
        QVERIFY(lines.last().size() < 120);
        log.flush(); // nothing pending
        QCOMPARE(lines.size(), 4);
        // After a flush the channel starts afresh: its next event is written at once.
        log.left("c", "f");
        QCOMPARE(lines.last(), QStringLiteral("agora im user leave : f"));
    }

    // A member who joins and leaves again and again: every event still
    // reaches the engine, but the log takes at most one line a second, and
    // the counts add up once the login ends.
    void memberChurnIsLoggedSparingly()
    {
        auto s = loggedIn("8401", "lesson-4");
        QVERIFY(s);
        // Connected without a channel, so the first join seen by the engine is the one from the
        // loop.
        auto other = online("8402");
        QVERIFY(other);
        // In place before the first join, because the sums at the end need the presence lines from
        // the start.
        ZmLogCapture capture;
        QElapsedTimer elapsed;
        elapsed.start();
        constexpr int kRounds = 100;
        for (int i = 0; i < kRounds; ++i) {
            other->send({{"op", "join"}, {"channel", "lesson-4"}});
            other->send({{"op", "leave"}, {"channel", "lesson-4"}});
        }
        // Waits for the last leave. Each leave follows its join, so by then the joins can be
        // compared without waiting.
        QTRY_COMPARE_WITH_TIMEOUT(s->recorder.events.count("userLeave:8402"), kRounds, 120000);
        QCOMPARE(s->recorder.events.count("loginSuccess:8402"), kRounds);
        const QRegularExpression presence(QStringLiteral("^agora im (user joined|user leave|channel lesson-4) "));
        // Filters the captured messages afresh on each call, so the second use also sees what the
        // logout wrote.
        const auto presenceLines = [&] { return capture.messages().filter(presence); };
        // The lines are counted before the time is read: however long this
        // thread waits in between, the bound only grows.
        const int linesSoFar = presenceLines().size();
        // Whole seconds, rounded down. After 2.9 s this gives 2 and a bound of 4, while one line a
        // second allows lines at about 0, 1 and 2 s, which is 3.
        const qint64 seconds = elapsed.elapsed() / 1000;
        QVERIFY2(linesSoFar <= seconds + 2, qPrintable(QStringLiteral("%1 lines in %2 s").arg(linesSoFar).arg(seconds)));
        // Events still pending are written when the login ends, so the totals can be right only
        // after this.
        QVERIFY(logout(*s));
        int joins = 0, leaves = 0;
        const QRegularExpression counts(QStringLiteral(": (\\d+) joined, (\\d+) left"));
        for (const QString &line : presenceLines()) {
            const QRegularExpressionMatch m = counts.match(line);
            // A line with counts adds its two numbers; a plain line adds 1 to its own side, as the
            // result of contains() converts to 0 or 1.
            joins += m.hasMatch() ? m.captured(1).toInt() : line.contains("user joined");
            leaves += m.hasMatch() ? m.captured(2).toInt() : line.contains("user leave");
        }
        QCOMPARE(joins, kRounds);
        QCOMPARE(leaves, kRounds);
    }

    void messages_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("ascii") << QStringLiteral("hello");
        QTest::newRow("beyond ascii") << QString::fromUtf8("上课了 ✓ 😀 Ünïcödé");
        QTest::newRow("envelope") << QStringLiteral("{\"type\":\"chatcontrol\",\"content\":{\"text\":\"a \\\"b\\\"\"},\"userId\":0}");
        // The explicit zero character sits between the two halves, so code that treats the text as
        // a zero-terminated string would lose "after".
        QTest::newRow("zero byte inside") << QString::fromUtf8("before", 6) + QChar(0) + QStringLiteral("after");
        QTest::newRow("1 KB") << QString(1024, QLatin1Char('x'));
    }

    void messages()
    {
        QFETCH(QString, text);
        auto s = loggedIn("8401", "lesson-4");
        QVERIFY(s);
        auto other = online("8402", "lesson-4");
        QVERIFY(other);
        // The peer's join must be recorded before the list is cleared, or it could arrive later
        // and spoil the exact comparisons below.
        QTRY_VERIFY(s->recorder.events.contains("loginSuccess:8402"));
        s->recorder.events.clear();

        // In: the sender is the relay's word, not the message's.
        other->send({{"op", "channelMessage"}, {"channel", "lesson-4"}, {"id", "in-1"}, {"text", text}, {"from", "8401"}});
        QTRY_COMPARE(s->recorder.events, QStringList({"message:8402:" + text}));
        s->recorder.events.clear();
        // A direct message comes out through the same notification as a channel message, so the
        // expected entry is identical.
        other->send({{"op", "peerMessage"}, {"to", "8401"}, {"id", "in-2"}, {"text", text}});
        QTRY_COMPARE(s->recorder.events, QStringList({"message:8402:" + text}));
        s->recorder.events.clear();

        // Out.
        s->engine->sendMessage(text, "out-1");
        const QJsonObject channel = other->waitFor("channelMessage");
        QCOMPARE(channel.value("from").toString(), QStringLiteral("8401"));
        QCOMPARE(channel.value("text").toString(), text);
        // The exact list also shows that the engine does not get its own channel message back as
        // an incoming one.
        QTRY_COMPARE(s->recorder.events, QStringList({"sent:out-1"}));
        s->engine->sendC2CMessage("8402", text, "out-2");
        const QJsonObject direct = other->waitFor("peerMessage");
        QCOMPARE(direct.value("from").toString(), QStringLiteral("8401"));
        QCOMPARE(direct.value("text").toString(), text);
        // The list was not cleared since the first send, so both ids are expected, in sending
        // order.
        QTRY_COMPARE(s->recorder.events, QStringList({"sent:out-1", "sent:out-2"}));

        QVERIFY(logout(*s));
    }

    void userAttributes()
    {
        auto s = loggedIn("8501", "lesson-5");
        QVERIFY(s);
        auto other = online("8502", "lesson-5");
        QVERIFY(other);
        other->send({{"op", "setAttr"}, {"name", "displayName"}, {"value", QString::fromUtf8("学生")}});
        other->send({{"op", "setAttr"}, {"name", "deviceName"}, {"value", "WIN32"}});
        // Waits until the relay holds both attributes; a query sent earlier could be answered with
        // only part of them.
        QTRY_COMPARE(relay()->attributeNames("8502").size(), 2);
        s->recorder.events.clear();

        s->engine->getUserAtrr("8502");
        QTRY_COMPARE(s->recorder.events.size(), 1);
        const QString event = s->recorder.events.first();
        QVERIFY(event.startsWith("attr:8502:"));
        // Skips the 10 characters of "attr:8502:" to reach the JSON. Comparing parsed objects
        // keeps the check independent of key order.
        const QJsonObject attrs = QJsonDocument::fromJson(event.mid(10).toUtf8()).object();
        QCOMPARE(attrs, QJsonObject({{"displayName", QString::fromUtf8("学生")}, {"deviceName", "WIN32"}}));

        s->recorder.events.clear();
        // This account is not online. The query is still answered, with an empty text, so a caller
        // is not left waiting.
        s->engine->getUserAtrr("8599");
        QTRY_COMPARE(s->recorder.events, QStringList({"attr:8599:"}));
        QVERIFY(logout(*s));
    }

    void ownLeave()
    {
        auto s = loggedIn("8601", "lesson-6");
        QVERIFY(s);
        // The relay removes the engine's own account. The engine reports that leave first and then
        // ends its login by itself, so no logout() is needed here.
        QVERIFY(relay()->removeFromChannel("lesson-6", "8601"));
        QTRY_COMPARE(s->recorder.events, QStringList({"userLeave:8601", "logout"}));
        QVERIFY(!s->engine->isConnected());
        QVERIFY(!relay()->isOnline("8601"));
    }

    void endOfLogin_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("report");
        // Whether isConnected() still holds after the report: it turns false for logout and
        // forceOffline and stays true for networkDisconnected.
        QTest::addColumn<bool>("stillConnected");
        QTest::newRow("own logout") << "logout" << "logout" << false;
        QTest::newRow("kicked (103)") << "kick:103" << "forceOffline" << false;
        QTest::newRow("logged in elsewhere") << "elsewhere" << "forceOffline" << false;
        QTest::newRow("relay code 101") << "kick:101" << "logout" << false;
        QTest::newRow("relay code 102") << "kick:102" << "networkDisconnected" << true;
        QTest::newRow("relay code 110") << "kick:110" << "networkDisconnected" << true;
        QTest::newRow("connection dropped") << "drop" << "networkDisconnected" << true;
    }

    void endOfLogin()
    {
        QFETCH(QString, action);
        QFETCH(QString, report);
        QFETCH(bool, stillConnected);
        auto s = loggedIn("8701", "lesson-7");
        QVERIFY(s);
        // Declared outside the branches so that the second login of the account lasts until the
        // checks are done.
        std::unique_ptr<RelayPeer> elsewhere;
        // For the kick rows the number after the 5 characters of "kick:" is the code handed to the
        // relay, so "kick:103" gives 103.
        if (action == "logout")
            s->engine->logout();
        else if (action.startsWith("kick:"))
            QVERIFY(relay()->kickAccount("8701", action.mid(5).toInt()));
        else if (action == "drop")
            QVERIFY(relay()->dropConnection("8701"));
        else if (action == "elsewhere")
            QVERIFY((elsewhere = online("8701", "lesson-7")));
        QTRY_COMPARE(s->recorder.events, QStringList({report}));
        // QTRY_COMPARE stops at the first match, so this pause gives a second, unwanted report
        // time to arrive before the list is compared again.
        QTest::qWait(50);
        QCOMPARE(s->recorder.events, QStringList({report}));
        // A lost connection leaves the state as it was.
        QCOMPARE(s->engine->isConnected(), stillConnected);
    }

    void engineDeletedDuringLogin()
    {
        {
            // The inner scope destroys the engine right after login() returns, while the login is
            // still under way.
            Session doomed;
            doomed.engine->setParams(params("8801", "lesson-8"));
            doomed.engine->login();
        }
        // The service finishes that login and reports it to nobody.
        QTRY_VERIFY(relay()->isOnline("8801"));
        // The account is online but must stay out of the channel: with the engine gone, nothing
        // goes on from the login to the join.
        QTest::qWait(100);
        QVERIFY(relay()->members("lesson-8").isEmpty());

        // The next engine logs in over the same service, even with another
        // application id: its login replaces the earlier one on the one
        // connection, so the first account is gone from the relay.
        Session s;
        KaLiveImParams p = params("8802", "lesson-8");
        p.appId = QStringLiteral("another-app");
        s.engine->setParams(p);
        s.engine->login();
        QTRY_COMPARE(s.recorder.events, QStringList({"loginSuccess:8802"}));
        QCOMPARE(relay()->members("lesson-8"), QStringList({"8802"}));
        QTRY_VERIFY(!relay()->isOnline("8801"));
        QVERIFY(logout(s));
    }

    void twoProcesses()
    {
        auto s = loggedIn("8901", "lesson-9");
        QVERIFY(s);

        QProcess other;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The helper gets its token through the environment, and its account and channel as
        // arguments.
        env.insert("SIPRA_PEER_TOKEN", token("8902"));
        other.setProcessEnvironment(env);
        // Sends the helper's error output to this test's own and leaves its standard output
        // readable, where the "ready" line is expected.
        other.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        other.start(QCoreApplication::applicationDirPath() + "/sipra_peer", {"8902", "lesson-9"});
        QVERIFY(other.waitForStarted());
        // Polls with the event loop running, so the engine's notifications keep arriving while the
        // helper starts.
        QTRY_VERIFY_WITH_TIMEOUT(other.canReadLine(), 60000);
        QCOMPARE(other.readLine().trimmed(), QByteArray("ready"));
        QTRY_COMPARE(s->recorder.events, QStringList({"loginSuccess:8902"}));
        s->recorder.events.clear();

        const QStringList texts{QStringLiteral("one"), QString::fromUtf8("第二条 😀"),
                                QStringLiteral("{\"type\":\"classcontrol\",\"content\":{}}")};
        QStringList expected;
        for (const QString &t : texts) {
            s->engine->sendMessage(t, QUuid::createUuid().toString(QUuid::WithoutBraces));
            expected << "message:8902:echo:" + t;
        }
        // Filtered because the "sent:" entries mix with the echoes in no fixed order. Among
        // themselves the echoes must keep the order of sending.
        QTRY_COMPARE(s->recorder.events.filter("message:"), expected);

        // This text makes the helper leave and exit by itself, so a normal exit with code 0 can be
        // checked without killing it.
        s->engine->sendMessage("quit", "q");
        QTRY_VERIFY(s->recorder.events.contains("userLeave:8902"));
        QTRY_COMPARE(other.state(), QProcess::NotRunning);
        QCOMPARE(other.exitStatus(), QProcess::NormalExit);
        QCOMPARE(other.exitCode(), 0);
        QVERIFY(logout(*s));
    }
};

ZM_TEST_GUILESS_MAIN(TestKaLiveImAgora)
#include "tst_kaliveimagora.moc"
