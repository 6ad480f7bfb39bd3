/*
 * Drives a running relay over real sockets and checks both what the peers receive and what the
 * relay itself reports. Most tests share the one relay started in initTestCase, where the
 * signalling channels have no admission check; the two lesson tests start a school of their own,
 * where it applies. Since a second login ends the first, each test uses account numbers that the
 * other tests on its relay don't. Where a test claims that nothing came, it first makes a round
 * trip or waits for the close, so that a wrong frame would already be in the inbox.
 */
#include "zmtestmain.h"

#include "relayschool.h"

#include "devschool.h"
#include "devschoolrelay.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpSocket>

#include <memory>
#include <utility>

#include <dirent.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

// TCP_NODELAY of this process's socket that connects the two ports; -1 when
// there is no such socket.
int noDelayOf(quint16 localPort, quint16 peerPort)
{
    int result = -1;
    // A directory that can't be opened skips the loop and leaves -1, the same result as for a
    // socket that isn't found.
    DIR *dir = ::opendir("/proc/self/fd");
    while (dirent *e = dir ? ::readdir(dir) : nullptr) {
        // The entries "." and ".." turn into 0, so descriptor 0 is merely looked at again.
        // Descriptors that are no sockets fall out at getsockname.
        const int fd = std::atoi(e->d_name);
        sockaddr_in local{};
        sockaddr_in peer{};
        socklen_t n = sizeof local;
        socklen_t m = sizeof peer;
        // An address of another family may be longer than sockaddr_in; the system then cuts it to
        // the given size, and the family check drops the socket before its port is read.
        if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &n) != 0 || local.sin_family != AF_INET
            || ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &m) != 0)
            continue;
        // Both ends of a loopback connection can belong to this process. The order of the two
        // ports tells them apart: with the relay's port as the local one, only the accepted socket
        // matches.
        if (ntohs(local.sin_port) != localPort || ntohs(peer.sin_port) != peerPort)
            continue;
        int flag = 0;
        socklen_t len = sizeof flag;
        if (::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &flag, &len) == 0)
            result = flag;
    }
    if (dir)
        ::closedir(dir);
    return result;
}

// One masked client text frame (the mask is all zero bytes).
QByteArray clientFrame(const QByteArray &payload)
{
    QByteArray f;
    // 0x81 is the final-fragment bit together with opcode 1, text: the message is complete in this
    // one frame.
    f.append(char(0x81));
    const qint64 n = payload.size();
    // The length takes one of three forms, each with the mask bit 0x80 in its first byte. 125 fits
    // into that byte as 0xFD; 300 is written as 0xFE and then 0x01 0x2C, high byte first; from
    // 65536 on, 0xFF and eight bytes follow.
    if (n < 126) {
        f.append(char(0x80 | n));
    } else if (n < 65536) {
        f.append(char(0x80 | 126));
        f.append(char(n >> 8)).append(char(n & 0xff));
    } else {
        f.append(char(0x80 | 127));
        for (int i = 7; i >= 0; --i)
            f.append(char((n >> (8 * i)) & 0xff));
    }
    f.append(QByteArray(4, '\0'));
    return f + payload;
}

// JSON text written with single quotes, for readability.
QString q(const char *text)
{
    // Each apostrophe is replaced, even one after a backslash: \' in the text becomes \", an
    // escaped quote in the JSON. A real apostrophe therefore can't be written this way.
    return QString::fromUtf8(text).replace('\'', '"');
}

} // namespace

class TestDevSchoolRelay : public QObject, private RelaySchool
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // When a check fails in here, Qt Test runs none of the test functions, so they can rely on
        // a started relay.
        QVERIFY(startSchool());
        QVERIFY(relay());
        QVERIFY(relay()->port() != 0);
        QCOMPARE(url().host(), QStringLiteral("127.0.0.1"));
    }

    void cleanupTestCase() { stopSchool(); }

    void loginNeedsIssuedToken_data()
    {
        QTest::addColumn<QString>("service");
        QTest::addColumn<QString>("tokenOf"); // account the token was issued to; "" none
        QTest::addColumn<QString>("tokenText"); // used instead when not empty
        QTest::addColumn<bool>("accepted");
        QTest::newRow("issued to the account") << "signal" << "1001" << "" << true;
        QTest::newRow("issued to another account") << "signal" << "1002" << "" << false;
        QTest::newRow("made up") << "signal" << "" << "0123456789abcdef" << false;
        QTest::newRow("empty") << "signal" << "" << "" << false;
        // The token is good for account 1001, but nothing has registered an authenticator for
        // "video", and a service without one has to refuse everybody.
        QTest::newRow("service without a check") << "video" << "1001" << "" << false;
    }

    void loginNeedsIssuedToken()
    {
        QFETCH(QString, service);
        QFETCH(QString, tokenOf);
        QFETCH(QString, tokenText);
        QFETCH(bool, accepted);
        // An account in `tokenOf` gets a newly issued token; otherwise the row's own text is used,
        // also when that is empty.
        const QString t = tokenOf.isEmpty() ? tokenText : token(tokenOf);
        RelayPeer peer;
        QCOMPARE(peer.login(url(), "1001", t, service), accepted);
        // The peer's answer and the relay's own record have to agree, so a refused login must not
        // leave the account online either.
        QCOMPARE(relay()->isOnline("1001", service), accepted);
        // This wait comes before the peer's own close(), because only then does it show that the
        // relay ended the connection.
        if (!accepted)
            QVERIFY(peer.waitClosed());
        peer.close();
        QVERIFY(peer.waitClosed());
        // The relay learns of the close a little later than the peer. The next row uses account
        // 1001 again and expects to find it offline where its login is refused.
        QTRY_VERIFY(!relay()->isOnline("1001", service));
    }

    void requestBeforeLoginIsRefused()
    {
        RelayPeer peer;
        QVERIFY(peer.open(url()));
        // A join is a valid request otherwise, so the refusal can only come from the missing
        // login. The error has to arrive before the connection ends, and the channel must stay
        // empty.
        peer.send({{"op", "join"}, {"channel", "room"}});
        QCOMPARE(peer.waitFor("error").value("code").toInt(), 7);
        QVERIFY(peer.waitClosed());
        QVERIFY(relay()->members("room").isEmpty());

        // The first connection is gone by now, so the unreadable text needs a new one. Here only
        // the close is required, not an error frame.
        RelayPeer garbage;
        QVERIFY(garbage.open(url()));
        garbage.sendRaw("not json");
        QVERIFY(garbage.waitClosed());
    }

    void joinsAndLeavesAreReported()
    {
        auto a = online("2001", "room");
        // The second peer goes online without a channel, so that the answer to its join can be
        // looked at instead of being taken out by join().
        auto b = online("2002");
        QVERIFY(a && b);
        b->send({{"op", "join"}, {"channel", "room"}});
        const QJsonObject joined = b->waitFor("joined");
        // The list in the answer already contains the account that has just joined.
        QCOMPARE(joined.value("members").toArray().toVariantList(), QVariantList({"2001", "2002"}));
        QCOMPARE(a->waitFor("memberJoined").value("account").toString(), QStringLiteral("2002"));
        QCOMPARE(relay()->members("room"), QStringList({"2001", "2002"}));

        b->send({{"op", "leave"}, {"channel", "room"}});
        QCOMPARE(b->waitFor("left").value("code").toInt(), 0);
        QCOMPARE(a->waitFor("memberLeft").value("account").toString(), QStringLiteral("2002"));

        QVERIFY(b->join("room"));
        QVERIFY(!a->waitFor("memberJoined").isEmpty());
        // No "leave" is sent this time, yet the other member has to get the same "memberLeft" as
        // after a request.
        b->close(); // a closed connection leaves every channel
        QCOMPARE(a->waitFor("memberLeft").value("account").toString(), QStringLiteral("2002"));
        QTRY_COMPARE(relay()->members("room"), QStringList({"2001"}));

        b = online("2002", "room");
        QVERIFY(b);
        // An empty channel name is answered with "joinFailed", on a connection that is properly
        // logged in.
        b->send({{"op", "join"}, {"channel", ""}});
        QCOMPARE(b->waitFor("joinFailed").value("code").toInt(), 7);
    }

    void senderIsStampedByTheRelay()
    {
        auto a = online("3001", "class");
        auto b = online("3002", "class");
        auto outsider = online("3003");
        QVERIFY(a && b && outsider);
        // The text mixes characters of several UTF-8 bytes, one outside the basic plane, and a
        // quote and backslash that JSON has to escape, so a slip in any conversion on the way
        // shows.
        const QString text = QString::fromUtf8("板书 ✓ 😀 \"quoted\" \\ end");
        // The request claims to come from 9999; the delivery has to name 3002, the account this
        // connection logged in with.
        b->send({{"op", "channelMessage"}, {"channel", "class"}, {"id", "m1"}, {"text", text},
                 {"from", "9999"}, {"data", QJsonObject{{"volume", 7}}}});
        const QJsonObject got = a->waitFor("channelMessage");
        QCOMPARE(got.value("from").toString(), QStringLiteral("3002"));
        QCOMPARE(got.value("text").toString(), text);
        QCOMPARE(got.value("channel").toString(), QStringLiteral("class"));
        QCOMPARE(got.value("data").toObject().value("volume").toInt(), 7);
        QCOMPARE(b->waitFor("sent").value("id").toString(), QStringLiteral("m1"));
        // Both round trips have to come before the two checks below. A wrongly delivered message
        // would reach the inbox ahead of the answer to the query, whereas without the wait it
        // might still be on its way.
        QVERIFY(b->settle() && outsider->settle());
        QVERIFY(!b->has("channelMessage")); // no echo to the sender
        QVERIFY(!outsider->has("channelMessage"));

        // Being logged in is not enough to speak in a channel: a sender that isn't a member gets
        // code 5.
        outsider->send({{"op", "channelMessage"}, {"channel", "class"}, {"id", "m2"}, {"text", "x"}});
        QCOMPARE(outsider->waitFor("sendFailed").value("code").toInt(), 5);

        // These two accounts share no channel, and the message still arrives, because this relay
        // runs without the channel check. With the check, lessonChannelsAdmitTheirMembers expects
        // code 5 for the same request.
        outsider->send({{"op", "peerMessage"}, {"to", "3001"}, {"id", "p1"}, {"text", text}, {"from", "3002"}});
        const QJsonObject peer = a->waitFor("peerMessage");
        QCOMPARE(peer.value("from").toString(), QStringLiteral("3003"));
        QCOMPARE(peer.value("text").toString(), text);
        QCOMPARE(outsider->waitFor("sent").value("id").toString(), QStringLiteral("p1"));

        // A receiver that isn't online gives code 6, distinct from the 5 above.
        outsider->send({{"op", "peerMessage"}, {"to", "nobody"}, {"id", "p2"}, {"text", "x"}});
        QCOMPARE(outsider->waitFor("sendFailed").value("code").toInt(), 6);
    }

    // Deliveries and answers are written exactly as the relay's JSON writer
    // writes them, whatever form the request had: names in sorted order,
    // strings escaped the writer's way.
    void deliveriesKeepTheirExactForm_data()
    {
        // OP and TARGET stand for the operation and its channel or receiver.
        QTest::addColumn<QString>("request");
        QTest::addColumn<QString>("text"); // as delivered
        QTest::addColumn<QJsonValue>("data"); // as delivered; undefined: none
        // Undefined rather than null marks a row without data, since null would be a value that
        // JSON can carry.
        const QJsonValue none(QJsonValue::Undefined);
        QTest::newRow("plain") << q("{'op':OP,TARGET,'id':'e1','text':'hello'}") << "hello" << none;
        // The request holds these characters unescaped, among them a delete, a line separator and
        // U+FFFF, and the delivery has to match what QJsonDocument writes for them.
        const QString chars = QString::fromUtf8("板书 ✓ 😀 </script> / ") + QChar(0x7f) + QChar(0x2028) + QChar(0xffff);
        QTest::newRow("characters as they are")
            << q("{'op':OP,TARGET,'id':'e2','text':'") + chars + q("'}") << chars << none;
        QTest::newRow("space between the tokens")
            << " {\n\t\"op\" : OP ,TARGET , \"id\":\"e3\" ,\"text\" : \"spaced\" }\r\n" << "spaced" << none;
        QTest::newRow("escapes") << q("{'op':OP,TARGET,'id':'e4','text':'a\\'b\\\\c\\n\\u00e9\\/\\ud83d\\ude00'}")
                                 << QString::fromUtf8("a\"b\\c\né/😀") << none;
        QTest::newRow("escapes, no quote") << q("{'op':OP,TARGET,'id':'e4b','text':'\\u00e9\\/\\tx'}")
                                           << QString::fromUtf8("é/\tx") << none;
        // Strict JSON allows no raw tab inside a string. The row expects it to be accepted and
        // delivered as the escape that the writer makes of it.
        QTest::newRow("control character") << "{\"op\":OP,TARGET,\"id\":\"e5\",\"text\":\"a\tb\"}" << "a\tb" << none;
        QTest::newRow("name given twice") << q("{'op':OP,TARGET,'id':'e6','text':'first','text':'second'}")
                                          << "second" << none;
        QTest::newRow("sender named in the request")
            << q("{'from':'9999','op':OP,TARGET,'id':'e7','text':'mine','appId':'x'}") << "mine" << none;
        QTest::newRow("empty text") << q("{'op':OP,TARGET,'id':'e8','text':''}") << "" << none;
        QTest::newRow("no text") << q("{'op':OP,TARGET,'id':'e9'}") << "" << none;
        // The acknowledgement has to return this id as the number 7, not as the string "7".
        QTest::newRow("number as id") << q("{'op':OP,TARGET,'id':7,'text':'n'}") << "n" << none;
        // The request names "k" before "a"; the delivery has them sorted, inside the nested object
        // too.
        QTest::newRow("data") << q("{'op':OP,TARGET,'id':'e10','text':'t','data':{'k':[1,2.5,'s'],'a':null}}")
                              << "t" << QJsonValue(QJsonObject{{"a", QJsonValue::Null}, {"k", QJsonArray{1, 2.5, "s"}}});
        QTest::newRow("data as a string") << q("{'op':OP,TARGET,'id':'e11','text':'t','data':'d'}") << "t"
                                          << QJsonValue("d");
        // A delivery is made into a frame once for the whole channel: around
        // the sizes where the length field of the frame grows (126, 65536
        // bytes), and where each socket writes its own frames again.
        const QJsonObject empty{{"channel", "exact"}, {"ev", "channelMessage"},
                                {"from", QString::fromUtf8("ex\"act \\ 王")}, {"text", ""}};
        // The bytes a channel delivery needs besides its text: 75 here, as the quote and the
        // backslash in the name take two bytes each and the Chinese character three. For the row
        // of 125 bytes that leaves 50 times "y", one byte each. The sizes hold for the channel
        // delivery only; the peer message has no channel and a shorter "ev", which makes it 21
        // bytes smaller.
        const int overhead = QJsonDocument(empty).toJson(QJsonDocument::Compact).size();
        for (const int payload : {125, 126, 127, 65535, 65536, 300000}) {
            const QString long_(payload - overhead, QLatin1Char('y'));
            QTest::addRow("delivery of %d bytes", payload)
                << q("{'op':OP,TARGET,'id':'s%1','text':'%2'}").arg(payload).arg(long_) << long_ << none;
        }
    }

    void deliveriesKeepTheirExactForm()
    {
        QFETCH(QString, request);
        QFETCH(QString, text);
        QFETCH(QJsonValue, data);
        const QString sender = QString::fromUtf8("ex\"act \\ 王");
        auto from = online(sender, "exact");
        auto to = online("9102", "exact");
        QVERIFY(from && to);
        auto compact = [](const QJsonObject &o) {
            return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact));
        };

        // Each row is sent twice over the same two connections, first to the channel and then
        // straight to the receiver.
        for (const bool toChannel : {true, false}) {
            QString r = request;
            // The replacement hits each place where the capitals occur, so a row's text must
            // contain neither OP nor TARGET.
            r.replace("OP", toChannel ? q("'channelMessage'") : q("'peerMessage'"));
            r.replace("TARGET", toChannel ? q("'channel':'exact'") : q("'to':'9102'"));
            // The request goes out as raw text, because send() would write the JSON anew and lose
            // the spacing, escapes and repeated names under test.
            from->sendRaw(r);

            QJsonObject delivery{{"ev", toChannel ? "channelMessage" : "peerMessage"}, {"from", sender},
                                 {"text", text}};
            if (toChannel)
                delivery.insert("channel", "exact");
            if (!data.isUndefined())
                delivery.insert("data", data);
            // Compared as text, so spacing, escapes and the order of names count. The order of the
            // inserts above doesn't matter: QJsonObject keeps its names sorted.
            QCOMPARE(to->waitForFrame(delivery.value("ev").toString()), compact(delivery));
            // Read back from the request as a JSON value, so that its type is part of the
            // comparison.
            const QJsonValue id = QJsonDocument::fromJson(r.toUtf8()).object().value("id");
            QCOMPARE(from->waitForFrame("sent"), compact({{"ev", "sent"}, {"id", id}}));
        }
    }

    // Frames sent back to back, more than the relay takes in at a time,
    // reach every member complete and in the order they were sent, whichever
    // way the relay took for each of them; the answers come in order too.
    void lessonChannelsAdmitTheirMembers()
    {
        // The school with its lessons checks the signalling channels: lesson
        // 5001 has teacher 25 and students 26 and 27.
        DevSchool school;
        // A school with the default options, not the one from initTestCase. The local `relay` and
        // `online` hide the inherited helpers of the same names, which would talk to the other
        // school.
        QVERIFY(school.start());
        DevSchoolRelay *relay = school.module<DevSchoolRelay>();
        const auto online = [&](const QString &account) {
            auto peer = std::make_unique<RelayPeer>();
            return peer->login(relay->url(), account, school.state().issueSignalToken(account)) ? std::move(peer)
                                                                                                 : nullptr;
        };
        struct Case
        {
            const char *account;
            const char *channel;
            bool admitted;
        };
        const Case cases[] = {
            {"200", "5001", true},  // its teacher
            {"209", "5001", true},  // its students
            {"217", "5001", true},
            {"243", "5001", true},  // a supervisor
            {"248", "5001", false}, // another teacher
            {"321", "5001", false}, // a pupil of no lesson here
            {"201", "5001", false}, // the teacher's id with a student's role
            // (one login per account: a second login would end the first)
            {"345", "room", false}, // a channel that is no lesson
            {"353", "999999", false},
        };
        // The peers stay logged in after the loop and are used again below by their place in
        // `cases`, so a new row has to go at the end or the indexes must follow.
        std::vector<std::unique_ptr<RelayPeer>> peers;
        for (const Case &c : cases) {
            auto peer = online(QString::fromLatin1(c.account));
            QVERIFY2(peer, c.account);
            peer->send({{"op", "join"}, {"channel", c.channel}});
            // Only the expected answer is waited for. The opposite one stays in the inbox, and the
            // case then fails when the time-out has passed.
            const QJsonObject answer = peer->waitFor(c.admitted ? "joined" : "joinFailed", RelayPeer::kWaitMs);
            QVERIFY2(!answer.isEmpty(), qPrintable(QStringLiteral("%1 in %2").arg(c.account, c.channel)));
            // The relay's member list has to tell the same story as the answer; a refused account
            // must not appear in it.
            QCOMPARE(relay->members(QString::fromLatin1(c.channel)).contains(QString::fromLatin1(c.account)),
                     c.admitted);
            peers.push_back(std::move(peer));
        }

        // Peer messages only between accounts that share a channel: the
        // outsider 321 reaches nobody in the lesson, and nobody reaches it.
        RelayPeer &teacher = *peers.at(0);
        RelayPeer &pupil = *peers.at(1);
        RelayPeer &outsider = *peers.at(5);
        outsider.send({{"op", "peerMessage"}, {"to", "209"}, {"id", "x1"}, {"text", "steer"}});
        QCOMPARE(outsider.waitFor("sendFailed").value("code").toInt(), 5);
        teacher.send({{"op", "peerMessage"}, {"to", "321"}, {"id", "x2"}, {"text", "hello"}});
        QCOMPARE(teacher.waitFor("sendFailed").value("code").toInt(), 5);
        teacher.send({{"op", "peerMessage"}, {"to", "209"}, {"id", "x3"}, {"text", "hello"}});
        QVERIFY(!teacher.waitFor("sent").isEmpty());
        // Had the outsider's "steer" been delivered, it would be the first peer message here and
        // the text would differ. The check after it makes sure that no second one is waiting.
        QCOMPARE(pupil.waitFor("peerMessage").value("text").toString(), QStringLiteral("hello"));
        QVERIFY(!pupil.has("peerMessage"));
    }

    // The school's signalling: status and attributes only between accounts
    // that share a lesson's channel; to anyone else an account is offline.
    void queriesOnlyBetweenLessonMates()
    {
        DevSchool school;
        QVERIFY(school.start());
        DevSchoolRelay *relay = school.module<DevSchoolRelay>();
        const auto online = [&](const QString &account) {
            auto peer = std::make_unique<RelayPeer>();
            return peer->login(relay->url(), account, school.state().issueSignalToken(account)) ? std::move(peer)
                                                                                                 : nullptr;
        };
        auto teacher = online("200"); // lesson 5001's teacher and two of its students
        auto pupil = online("209");
        auto classmate = online("217");
        auto outsider = online("321"); // in no lesson here
        QVERIFY(teacher && pupil && classmate && outsider);
        // Nothing has to wait for this to take effect: the teacher's own query below uses the same
        // connection and is answered after it.
        teacher->send({{"op", "setAttr"}, {"name", "displayName"}, {"value", "Ms T"}});
        // Gives the online flag and the attributes as one asker sees them. Matching on the account
        // keeps an answer about somebody else from being taken. If an answer never came, the
        // attributes would be undefined, which is not equal to the null expected for a hidden
        // account.
        const auto ask = [](RelayPeer &asker, const QString &account) {
            asker.send({{"op", "queryStatus"}, {"account", account}});
            const bool isOnline = asker.waitFor("status", RelayPeer::kWaitMs, "account", account).value("online").toBool();
            asker.send({{"op", "getAttrs"}, {"account", account}});
            const QJsonValue attrs = asker.waitFor("attrs", RelayPeer::kWaitMs, "account", account).value("attrs");
            return std::make_pair(isOnline, attrs);
        };
        // Before any joins: nobody shares a lesson yet, but everyone sees itself.
        QCOMPARE(ask(*pupil, "200"), std::make_pair(false, QJsonValue(QJsonValue::Null)));
        // An account shares no channel with itself here, yet it may still ask about itself.
        QCOMPARE(ask(*teacher, "200").first, true);

        QVERIFY(teacher->join("5001"));
        QVERIFY(pupil->join("5001"));
        outsider->send({{"op", "join"}, {"channel", "5001"}});
        QVERIFY(!outsider->waitFor("joinFailed").isEmpty());
        const QJsonObject teacherAttrs{{"displayName", "Ms T"}};
        // The same question got "offline" and null before the two joins; only the shared channel
        // has changed the answer.
        QCOMPARE(ask(*pupil, "200"), std::make_pair(true, QJsonValue(teacherAttrs)));
        QCOMPARE(ask(*teacher, "209").first, true);
        // Admitted to the lesson, but not in its channel.
        QCOMPARE(ask(*classmate, "200"), std::make_pair(false, QJsonValue(QJsonValue::Null)));
        QCOMPARE(ask(*teacher, "217").first, false);
        // Outside the lesson, both ways.
        QCOMPARE(ask(*outsider, "200"), std::make_pair(false, QJsonValue(QJsonValue::Null)));
        QCOMPARE(ask(*outsider, "209"), std::make_pair(false, QJsonValue(QJsonValue::Null)));
        QCOMPARE(ask(*teacher, "321").first, false);
        // A lesson left is no longer shared.
        pupil->send({{"op", "leave"}, {"channel", "5001"}});
        QVERIFY(!pupil->waitFor("left").isEmpty());
        QCOMPARE(ask(*pupil, "200"), std::make_pair(false, QJsonValue(QJsonValue::Null)));
    }

    void burstsArriveCompleteAndInOrder()
    {
        auto sender = online("9201", "burst");
        auto a = online("9202", "burst");
        auto b = online("9203", "burst");
        QVERIFY(sender && a && b);
        // With about 4000 characters of padding each, the 400 messages come to some 1.6 million
        // bytes.
        const int count = 400;
        const QString pad(4000, 'x');
        QList<int> toA, toB, acks;
        for (int i = 0; i < count; ++i) {
            const QString text = QString::number(i) + ' ' + pad;
            const QString id = QString::number(i);
            // This test comes first, so 10, which would also fit the next branch, goes as a peer
            // message (10 % 7 is 3). Peer messages reach only 9202, so 3, 10 and 17 are missing
            // from what the other member should get.
            if (i % 7 == 3) {
                sender->send({{"op", "peerMessage"}, {"to", "9202"}, {"id", id}, {"text", text}});
                toA << i;
            } else if (i % 5 == 0) {
                sender->send({{"op", "channelMessage"}, {"channel", "burst"}, {"id", id}, {"text", text},
                              {"data", i}});
                toA << i;
                toB << i;
            } else {
                sender->send({{"op", "channelMessage"}, {"channel", "burst"}, {"id", id}, {"text", text}});
                toA << i;
                toB << i;
            }
            acks << i;
        }
        sender->flush(); // the relay finds the whole burst waiting at once
        // The sequence numbers of the frames with these "ev"s, in arrival order.
        auto numbers = [](const RelayPeer &peer, const QStringList &evs, const QString &key) {
            // Reads the inbox without taking anything out, so it can be called again while frames
            // are still arriving. "12 xxx" gives 12, and so does an id of "12", which has no space
            // to cut at.
            QList<int> got;
            for (const QJsonObject &f : peer.inbox)
                if (evs.contains(f.value("ev").toString()))
                    got << f.value(key).toString().section(' ', 0, 0).toInt();
            return got;
        };
        const QStringList messages{"channelMessage", "peerMessage"};
        // The counts are awaited first and the order is compared afterwards, when the lists are
        // complete. A lost frame therefore shows up as a time-out, a swapped one as a difference.
        QTRY_COMPARE_WITH_TIMEOUT(numbers(*a, messages, "text").size(), toA.size(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(numbers(*b, messages, "text").size(), toB.size(), 60000);
        QTRY_COMPARE_WITH_TIMEOUT(numbers(*sender, {"sent"}, "id").size(), acks.size(), 60000);
        QCOMPARE(numbers(*a, messages, "text"), toA);
        QCOMPARE(numbers(*b, messages, "text"), toB);
        QCOMPARE(numbers(*sender, {"sent"}, "id"), acks);
        QVERIFY(!sender->has("channelMessage"));
        // Only the channel messages with a number divisible by 5 carried data. Number 10 is
        // skipped by its "ev", since it went as a peer message without any.
        for (const QJsonObject &f : a->inbox)
            if (f.value("ev") == "channelMessage" && f.value("text").toString().section(' ', 0, 0).toInt() % 5 == 0)
                QCOMPARE(f.value("data").toInt(), f.value("text").toString().section(' ', 0, 0).toInt());
    }

    void attributesLiveWithTheLogin()
    {
        auto a = online("4001");
        auto b = online("4002");
        QVERIFY(a && b);
        a->send({{"op", "setAttr"}, {"name", "zeta"}, {"value", "1"}});
        a->send({{"op", "setAttr"}, {"name", "alpha"}, {"value", QString::fromUtf8("王")}});
        a->send({{"op", "setAttr"}, {"name", "zeta"}, {"value", "2"}});

        b->send({{"op", "queryStatus"}, {"account", "4001"}});
        QCOMPARE(b->waitFor("status").value("online").toBool(), true);
        b->send({{"op", "getAttrs"}, {"account", "4001"}});
        const QJsonObject attrs = b->waitFor("attrs").value("attrs").toObject();
        QCOMPARE(attrs, QJsonObject({{"alpha", QString::fromUtf8("王")}, {"zeta", "2"}}));
        // The relay lists the names in the order they were first set, and setting "zeta" again has
        // not moved it. The JSON object above can't show this, because its names are sorted.
        QCOMPARE(relay()->attributeNames("4001"), QStringList({"zeta", "alpha"}));

        a->send({{"op", "logout"}});
        QCOMPARE(a->waitFor("loggedOut").value("code").toInt(), 101);
        QVERIFY(a->waitClosed());
        b->send({{"op", "queryStatus"}, {"account", "4001"}});
        QCOMPARE(b->waitFor("status").value("online").toBool(), false);
        b->send({{"op", "getAttrs"}, {"account", "4001"}});
        // isNull() holds only for a real null. An answer that never came would give an undefined
        // value and fail here.
        QVERIFY(b->waitFor("attrs").value("attrs").isNull());
    }

    // A login keeps at most 32 attributes, names of at most 64 characters and
    // values of at most 4096: a setAttr past them is refused and changes
    // nothing, so an answer to getAttrs stays small.
    void attributesAreBounded()
    {
        auto a = online("4101");
        auto b = online("4102");
        QVERIFY(a && b);
        // Counts without taking the errors out, so the number grows over the whole test: 0 after
        // the first round, 4 after the second.
        const auto errors = [](RelayPeer &peer) {
            int n = 0;
            for (const QJsonObject &f : peer.inbox)
                n += f.value("ev") == "error" && f.value("op") == "setAttr" && f.value("code") == 8;
            return n;
        };
        // Sent in order on one connection: the answer to a query of its own
        // comes after the answers to everything before it.
        const auto settle = [](RelayPeer &peer) {
            peer.send({{"op", "getAttrs"}, {"account", "4101"}});
            return peer.waitFor("attrs").value("attrs").toObject();
        };
        // Fills both limits exactly, 32 names with 4096 characters each, and none of it may be
        // refused.
        for (int i = 0; i < 32; ++i)
            a->send({{"op", "setAttr"}, {"name", QStringLiteral("n%1").arg(i)}, {"value", QString(4096, 'v')}});
        QCOMPARE(settle(*a).size(), 32);
        QCOMPARE(errors(*a), 0);

        struct Refused { QString name; QString value; };
        const Refused refused[] = {
            {"n32", "one too many"},
            {QString(65, 'k'), "long name"},
            {"n0", QString(4097, 'w')}, // an existing name with a long value
        };
        for (const Refused &r : refused)
            a->send({{"op", "setAttr"}, {"name", r.name}, {"value", r.value}});
        a->send({{"op", "setAttr"}, {"name", "n1"}, {"value", "replaced"}}); // replacing stays possible
        a->send({{"op", "setAttr"}, {"name", QString(64, 'k')}, {"value", "x"}}); // the 33rd name: refused
        const QJsonObject attrs = settle(*a);
        // Three from the list and one for the 33rd name; the replacement of "n1" has to add none.
        QCOMPARE(errors(*a), 4);
        QCOMPARE(attrs.size(), 32);
        QCOMPARE(attrs.value("n0").toString(), QString(4096, 'v'));
        QCOMPARE(attrs.value("n1").toString(), QStringLiteral("replaced"));
        QCOMPARE(relay()->attributeNames("4101").size(), 32);
        b->send({{"op", "getAttrs"}, {"account", "4101"}});
        QCOMPARE(b->waitFor("attrs").value("attrs").toObject(), attrs);
    }

    void secondLoginEndsTheFirst()
    {
        auto first = online("5001", "room5");
        auto watcher = online("5002", "room5");
        QVERIFY(first && watcher);
        // The same account logs in again but joins nothing. The membership of the first connection
        // must end with it and not pass to the new one, so 5001 is online afterwards and yet
        // missing from the room.
        auto second = online("5001");
        QVERIFY(second);
        QCOMPARE(first->waitFor("loggedOut").value("code").toInt(), 103);
        QVERIFY(first->waitClosed());
        QCOMPARE(watcher->waitFor("memberLeft").value("account").toString(), QStringLiteral("5001"));
        QVERIFY(relay()->isOnline("5001"));
        QCOMPARE(relay()->members("room5"), QStringList({"5002"}));
    }

    void testControls()
    {
        auto a = online("6001", "room6");
        auto b = online("6002", "room6");
        QVERIFY(a && b);

        // Taken out of the channel, the account remains logged in, which is why kickAccount can
        // still find it below. Code 1 sets this apart from the 0 that answers a member's own
        // "leave".
        QVERIFY(relay()->removeFromChannel("room6", "6002"));
        QCOMPARE(b->waitFor("left").value("code").toInt(), 1);
        QCOMPARE(a->waitFor("memberLeft").value("account").toString(), QStringLiteral("6002"));
        // A second removal finds no member and reports false.
        QVERIFY(!relay()->removeFromChannel("room6", "6002"));

        QVERIFY(relay()->kickAccount("6002", 104));
        QCOMPARE(b->waitFor("loggedOut").value("code").toInt(), 104);
        QVERIFY(b->waitClosed());

        QVERIFY(relay()->dropConnection("6001"));
        QVERIFY(a->waitClosed());
        // Unlike a kick, a dropped connection ends without a word. After waitClosed() a
        // "loggedOut" sent before the close would already be in the inbox.
        QVERIFY(!a->has("loggedOut"));
        QVERIFY(!relay()->isOnline("6001"));
        QVERIFY(relay()->members("room6").isEmpty());
        QVERIFY(!relay()->dropConnection("6001"));
        QVERIFY(!relay()->kickAccount("nobody"));
    }

    void servicesAreSeparate()
    {
        // Registered on the shared relay, so "live" keeps accepting these keys in the tests that
        // run after this one.
        relay()->setAuthenticator("live", [](const QString &account, const QString &token) {
            return token == "key-" + account;
        });
        auto signal = online("7001", "room7");
        QVERIFY(signal);
        RelayPeer live;
        // The same account name is now logged in under two services, and neither login may end the
        // other.
        QVERIFY(live.login(url(), "7001", "key-7001", "live"));
        QVERIFY(live.join("room7"));
        // Not the same account, not the same channel.
        QVERIFY(signal->settle());
        QVERIFY(!signal->has("loggedOut"));
        QVERIFY(!signal->has("memberJoined"));
        QCOMPARE(relay()->members("room7"), QStringList({"7001"}));
        QCOMPARE(relay()->members("room7", "live"), QStringList({"7001"}));

        RelayPeer other;
        QVERIFY(other.login(url(), "7002", "key-7002", "live"));
        QVERIFY(other.join("room7"));
        other.send({{"op", "channelMessage"}, {"channel", "room7"}, {"id", "s1"}, {"text", "stream"},
                    {"data", QJsonArray{1, 2, 3}}});
        const QJsonObject got = live.waitFor("channelMessage");
        QCOMPARE(got.value("from").toString(), QStringLiteral("7002"));
        QCOMPARE(got.value("data").toArray(), QJsonArray({1, 2, 3}));
        // The message has already reached its receiver in "live", so after this round trip a copy
        // for the other service would be here too.
        QVERIFY(signal->settle());
        QVERIFY(!signal->has("channelMessage"));
    }

    // Accepted connections send small frames at once.
    void acceptedSocketsSendWithoutDelay()
    {
        auto peer = online("8001");
        QVERIFY(peer);
        // The relay's port is given as the local one, which picks the accepted socket and not the
        // peer's own end of the connection.
        QCOMPARE(noDelayOf(relay()->port(), peer->localPort()), 1);
    }

    // Before the login only a login-sized frame is taken.
    void largeFrameBeforeLoginIsRefused()
    {
        RelayPeer peer;
        QVERIFY(peer.open(url()));
        // Account and token are valid, so the padding of 102400 characters is the one thing left
        // to refuse. No "loginOk" may come, and the account must not be online after the close.
        peer.send({{"op", "login"}, {"service", "signal"}, {"account", "8002"}, {"token", token("8002")},
                   {"appId", "test"}, {"pad", QString(100 * 1024, 'x')}});
        QVERIFY(peer.waitClosed(20000));
        QVERIFY(!peer.has("loginOk"));
        QVERIFY(!relay()->isOnline("8002"));
    }

    void connectionWithoutLoginIsClosed()
    {
        RelayPeer peer;
        QVERIFY(peer.open(url()));
        // The peer sends nothing after opening, so the close has to come from the relay, within 30
        // seconds.
        QVERIFY(peer.waitClosed(30000));
    }

    // A peer that stops reading is dropped instead of being buffered for
    // without end.
    void peerThatDoesNotReadIsDropped()
    {
        // A bare TCP socket with the frames written by hand, because QWebSocket would go on
        // reading whatever arrives.
        QTcpSocket lazy;
        lazy.connectToHost(QHostAddress::LocalHost, relay()->port());
        QVERIFY(lazy.waitForConnected(10000));
        // With its one byte unread, Qt stops fetching from the system. The system's buffers fill
        // up next, and after that the data piles up on the relay's side.
        lazy.setReadBufferSize(1); // takes in next to nothing from here on
        lazy.write("GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                   "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        const QJsonObject login{{"op", "login"}, {"service", "signal"}, {"account", "8003"},
                                {"token", token("8003")}, {"appId", "test"}};
        lazy.write(clientFrame(QJsonDocument(login).toJson(QJsonDocument::Compact)));
        lazy.write(clientFrame(R"({"op":"join","channel":"flood"})"));
        // The join was written last, so once the member shows up, the handshake and the login
        // before it have gone through as well. The replies themselves are never read.
        QTRY_VERIFY_WITH_TIMEOUT(relay()->members("flood").contains("8003"), 20000);

        auto sender = online("8004", "flood");
        QVERIFY(sender);
        // Each message has 921600 characters, so the 200 rounds would offer the idle peer some 184
        // million bytes. The loop ends as soon as the relay has dropped it.
        const QString text(900 * 1024, 'y');
        for (int i = 0; i < 200 && relay()->isOnline("8003"); ++i) {
            sender->send({{"op", "channelMessage"}, {"channel", "flood"}, {"id", i}, {"text", text}});
            // Waiting for each acknowledgement keeps the sender in step, so the backlog grows only
            // towards the peer that doesn't read.
            QVERIFY(!sender->waitFor("sent", 20000).isEmpty());
        }
        QTRY_VERIFY_WITH_TIMEOUT(!relay()->isOnline("8003"), 20000);
        // The sender did read its answers, so it must still be online.
        QVERIFY(relay()->isOnline("8004"));
    }
};

ZM_TEST_GUILESS_MAIN(TestDevSchoolRelay)
#include "tst_devschoolrelay.moc"
