/*
 * Checks the rules that decide whose messages count in a lesson, and the two guards around them:
 * the rate limit for each sender and the trimming of text for the log. The role cases build their
 * answers from a small fixed lesson whose account numbers carry the role in the remainder by 8.
 * The rate cases move a clock by hand, so every count of passed and dropped messages can be worked
 * out exactly.
 */
#include "zmtestmain.h"

#include "agora/zmagoralog.h"
#include "agora/zmclassroles.h"
#include "agora/zmsenderratelimiter.h"

namespace {

// uid = server id * 8 + role
const int kTeacher = 25 * 8 + 0;      // 200, the lesson's teacher
const int kOtherTeacher = 31 * 8 + 0; // 248, a teacher of another lesson
const int kPupil = 26 * 8 + 1;        // 209
const int kDrawer = 27 * 8 + 1;       // 217, allowed to draw
const int kStranger = 40 * 8 + 1;     // 321, a pupil of another lesson
const int kSupervisor = 30 * 8 + 3;   // 243

// The type is given apart from the uid, so a test can build a record that contradicts its own
// account number.
ZmAppUserInfo member(int uid, int type)
{
    ZmAppUserInfo m;
    m.uid = uid;
    m.id = uid / 8;
    m.type = type;
    return m;
}

// The supervisor is left out of the members on purpose of the table below: its membership has to
// follow from the role alone.
ZmClassRoomInfo lesson()
{
    ZmClassRoomInfo c;
    c.roomId = QStringLiteral("5001");
    c.members = {member(kTeacher, 0), member(kPupil, 1), member(kDrawer, 1)};
    // A non-member in the drawing list draws nothing all the same.
    c.paintEnaList = {kDrawer, kStranger};
    return c;
}

} // namespace

// Who may say what in a lesson, the per-sender rate limit of the message
// paths, and the cut of outside text in the log.
class TestZmClassRoles : public QObject
{
    Q_OBJECT

private slots:
    // Vouching makes no difference to who somebody is, only to what they may do: the claimed rows
    // keep teacher and member but lose control and draw.
    void roles_data()
    {
        QTest::addColumn<int>("account");
        QTest::addColumn<bool>("vouched");
        QTest::addColumn<bool>("teacher");
        QTest::addColumn<bool>("member");
        QTest::addColumn<bool>("control");
        QTest::addColumn<bool>("draw");
        QTest::newRow("the lesson's teacher") << kTeacher << true << true << true << true << true;
        QTest::newRow("the teacher, only claimed") << kTeacher << false << true << true << false << false;
        QTest::newRow("another lesson's teacher") << kOtherTeacher << true << false << false << false << false;
        QTest::newRow("a pupil") << kPupil << true << false << true << false << false;
        QTest::newRow("a pupil allowed to draw") << kDrawer << true << false << true << false << true;
        QTest::newRow("that pupil, only claimed") << kDrawer << false << false << true << false << false;
        QTest::newRow("a stranger in the drawing list") << kStranger << true << false << false << false << false;
        // May control without being listed as a member, yet may not draw: 243 is neither the
        // teacher nor in the drawing list.
        QTest::newRow("a supervisor") << kSupervisor << true << false << true << true << false;
        QTest::newRow("a supervisor, only claimed") << kSupervisor << false << false << true << false << false;
        // 0 % 8 is 0, the teacher's role, so a missing sender has to be refused in its own right.
        QTest::newRow("no sender") << 0 << true << false << false << false << false;
        QTest::newRow("a negative sender") << -5 << true << false << false << false << false;
    }
    void roles()
    {
        QFETCH(int, account);
        QFETCH(bool, vouched);
        QFETCH(bool, teacher);
        QFETCH(bool, member);
        QFETCH(bool, control);
        QFETCH(bool, draw);
        const ZmClassRoles roles(lesson());
        QCOMPARE(roles.isTeacher(account), teacher);
        QCOMPARE(roles.isMember(account), member);
        QCOMPARE(roles.mayControl(account, vouched), control);
        QCOMPARE(roles.mayDraw(account, vouched), draw);
    }

    // Three conditions must hold together: both accounts are the same, the sender is vouched, and
    // it belongs to the lesson. Each refusal below breaks just one of them.
    void speaksOnlyForItself()
    {
        const ZmClassRoles roles(lesson());
        QVERIFY(roles.speaksForItself(kPupil, kPupil, true));
        QVERIFY(!roles.speaksForItself(kPupil, kPupil, false));
        QVERIFY(!roles.speaksForItself(kDrawer, kPupil, true));
        QVERIFY(!roles.speaksForItself(kStranger, kStranger, true));
    }

    void teacherFromTheRecordNotTheRole()
    {
        // A member record whose account does not carry its role counts for
        // nothing; nor does "any account of role 0".
        ZmClassRoomInfo c = lesson();
        // 249 % 8 is 1, so this record claims a teacher under a pupil's account. Placed first, it
        // would be picked by a search that stops at the first record of type 0.
        c.members.prepend(member(kOtherTeacher + 1, 0));
        const ZmClassRoles roles(c);
        QVERIFY(roles.isTeacher(kTeacher));
        QVERIFY(!roles.isTeacher(kOtherTeacher + 1));
        QVERIFY(!ZmClassRoles(ZmClassRoomInfo()).isTeacher(kTeacher));
        // A supervisor belongs even to a lesson with no members at all.
        QVERIFY(ZmClassRoles(ZmClassRoomInfo()).isMember(kSupervisor));
    }

    void rateLimitPerSender()
    {
        qint64 now = 1000;
        // Ten messages a second with a burst of 20.
        ZmSenderRateLimiter limiter(10, 20);
        limiter.setClock([&now] { return now; });
        int passed = 0;
        for (int i = 0; i < 100; ++i)
            passed += limiter.allow(kPupil) ? 1 : 0;
        QCOMPARE(passed, 20); // the burst
        // Another sender has a bucket of its own.
        QVERIFY(limiter.allow(kTeacher));
        // The first drop report comes at once, the next not within a second.
        QVERIFY(limiter.takeDropReport().contains(QStringLiteral("80 of 209")));
        // Dropped as well, making 81 so far, but the last report was only just taken; this drop
        // waits for the next one.
        QVERIFY(!limiter.allow(kPupil));
        QVERIFY(limiter.takeDropReport().isEmpty());
        // Half a second refills five.
        now += 500;
        passed = 0;
        for (int i = 0; i < 100; ++i)
            passed += limiter.allow(kPupil) ? 1 : 0;
        QCOMPARE(passed, 5);
        // 500 + 600 = 1100 ms since the first report, so the next is due. It holds the single drop
        // above and 95 of the last hundred, 96 in all; with the first 80 the total is 176.
        now += 600;
        QVERIFY(limiter.takeDropReport().contains(QStringLiteral("96 of 209")));
        QCOMPARE(limiter.droppedTotal(), qint64(176));
    }

    void rateLimitForgetsIdleSenders()
    {
        qint64 now = 0;
        ZmSenderRateLimiter limiter(10, 2);
        limiter.setClock([&now] { return now; });
        // Claimed senders without end: the table stays bounded.
        for (int i = 1; i <= 5000; ++i) {
            // Each sender appears once and spends one of its two. At ten a second that is refilled
            // after 100 ms, so forgetting an older sender loses nothing.
            limiter.allow(i);
            now += 1;
        }
        QVERIFY(limiter.trackedSenders() <= ZmSenderRateLimiter::MaxTrackedSenders);
    }

    void logTextIsCutAndEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("cut");
        QTest::newRow("short") << QStringLiteral("a\nb") << false;
        QTest::newRow("megabyte of ascii") << QString(1024 * 1024, QLatin1Char('x')) << true;
        // 5000 characters of three bytes each in UTF-8: the limit is in bytes, while the marker
        // gives the length of the original text in characters.
        QTest::newRow("cjk") << QString(5000, QChar(0x4e2d)) << true;
        QTest::newRow("control characters") << QString(5000, QChar(0x01)) << true;
    }
    void logTextIsCutAndEscaped()
    {
        QFETCH(QString, text);
        QFETCH(bool, cut);
        const QString out = zmAgoraEscapeForLog(text);
        const QString marker = QStringLiteral(" [cut, %1 characters]").arg(text.size());
        QCOMPARE(out.endsWith(marker), cut);
        const QString body = cut ? out.left(out.size() - marker.size()) : out;
        QVERIFY(body.toUtf8().size() <= ZmAgoraMaxLoggedText);
        QVERIFY(!out.contains(QLatin1Char('\n')));
        QVERIFY(!out.contains(QChar(0x01)));
        // The cut must not waste room either. The few bytes of slack are for a last character or
        // escape that no longer fitted whole.
        if (cut)
            QVERIFY(body.toUtf8().size() > ZmAgoraMaxLoggedText - 8);
    }

    void logCutKeepsSurrogatePairs()
    {
        QString text;
        // Each of these is two QChars and four bytes in UTF-8. A cut through the middle of one
        // would leave a lone high surrogate at the end, and the byte count would no longer divide
        // by four.
        for (int i = 0; i < 1000; ++i)
            text += QString::fromUcs4(U"\U0001F600");
        const QString out = zmAgoraEscapeForLog(text);
        const QString body = out.left(out.indexOf(QStringLiteral(" [cut")));
        QVERIFY(!body.isEmpty());
        QVERIFY(!body.back().isHighSurrogate());
        QCOMPARE(body.toUtf8().size() % 4, 0);
    }
};

ZM_TEST_GUILESS_MAIN(TestZmClassRoles)
#include "tst_zmclassroles.moc"
