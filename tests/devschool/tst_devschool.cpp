/*
 * Runs the local school services inside the test process, sends them requests through the client's
 * own API calls and checks the JSON replies. Signing in stores a token in the client's global
 * settings, so the requests that follow in a case act as that user. One server with one set of
 * data serves most cases, and what a case changes there stays for the later ones. Raw sockets send
 * requests that have to be malformed or slow, and two cases start the separate devschool program
 * and talk to it from outside.
 */
#include "zmtestmain.h"
#include "../http/zmtestschool.h"

#include "devschoolapi.h"
#include "devschooldata.h"
#include "devschooltls.h"
#include "http/zmhttpmanager.h"

#include <QDate>
#include <QDateTime>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QTemporaryDir>

#include <sys/stat.h>

// The local school services answer the client's requests as the client's
// views read them.
class TestDevSchool : public QObject
{
    Q_OBJECT

private:
    // Started once for the whole run. Stored videos, comments, profile edits and a changed
    // password stay in it, so a new case must not count on untouched data.
    ZmTestSchool m_school;

    QString appKey(const QString &userType)
    {
        return m_school.school->module<DevSchoolApi>()->appKey(userType);
    }

    // Runs the request; returns the parsed reply (empty when it failed).
    QJsonObject reply(ZmHttpRequest *request, ZmOutcome *outcome = nullptr)
    {
        ZmOutcome out;
        // The result is collected in out because the request object is gone once the wait ends.
        zmWatch(request, &out);
        zmWaitDeleted(out);
        if (outcome)
            *outcome = out;
        // A body that is not JSON gives an empty object, so later lookups yield empty strings and
        // zeros instead of failing here.
        return QJsonDocument::fromJson(out.body.toUtf8()).object();
    }

    // A missing "data" gives an empty object, which lets lookups be chained without checks in
    // between.
    static QJsonObject data(const QJsonObject &reply) { return reply.value(QStringLiteral("data")).toObject(); }

    // Signs in like the login window; returns the signalling number.
    int signIn(const QString &account, const QString &password, const QString &userType)
    {
        // Drops the previous user's token, so that the login is not sent under it. After a refused
        // login the client stays signed out.
        setApiToken(QString());
        const QJsonObject login = reply(apiAuthLogin(account, password, appKey(userType), userType, QStringLiteral("mac")));
        // The status is a string in the JSON. As a number it would read as an empty string and
        // count as a refusal.
        if (login.value(QStringLiteral("status")).toString() != QLatin1String("1"))
            return -1;
        // Must come before the info request below, which is answered for the user that the token
        // belongs to.
        setApiToken(data(login).value(QStringLiteral("token")).toString());
        // The signalling number is the id times 8 plus a digit for the role: 0 for a teacher, 1
        // for a student, 3 for an employee. An employee's id is already in the login reply; the
        // other two roles have to ask for it.
        if (userType == QLatin1String("employee"))
            return data(login).value(QStringLiteral("uid")).toInt() * 8 + 3;
        const QJsonObject info = reply(userType == QLatin1String("teacher") ? apiTeacherInfo() : apiStudentInfo());
        return data(info).value(QStringLiteral("id")).toInt() * 8 + (userType == QLatin1String("teacher") ? 0 : 1);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
    }

    void tlsVerifiedWithTheCertificateOnly()
    {
        QSslSocket socket;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        // Replaces the whole list of authorities, so the handshake can succeed only through the
        // school's own certificate.
        conf.setCaCertificates(QSslCertificate::fromPath(m_school.school->caCertificatePath()));
        socket.setSslConfiguration(conf);
        socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_school.school->httpsPort());
        // Blocks this thread without running its event loop, so the server has to answer from
        // another thread.
        QVERIFY(socket.waitForEncrypted(30000));
        socket.abort();

        QSslSocket plain; // the system's authorities alone do not know it
        plain.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_school.school->httpsPort());
        QVERIFY(!plain.waitForEncrypted(10000));
        // Tells a rejected certificate from a connection that failed for some other reason, such
        // as a closed port.
        QVERIFY(!plain.sslHandshakeErrors().isEmpty());
    }

    void signInRefusals_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userType");
        QTest::addColumn<bool>("rightKey");
        QTest::newRow("wrong password") << "teacher" << "nope" << "teacher" << true;
        // The password is right for this account; only the role differs.
        QTest::newRow("wrong role") << "teacher" << "teacher123" << "student" << true;
        QTest::newRow("wrong key") << "teacher" << "teacher123" << "teacher" << false;
    }

    void signInRefusals()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, userType);
        QFETCH(bool, rightKey);
        // The wrong key has 32 characters like a real one, so it is refused for its value and not
        // for its length.
        const QString key = rightKey ? appKey(userType) : QStringLiteral("0123456789abcdef0123456789abcdef");
        const QJsonObject r = reply(apiAuthLogin(account, password, key, userType, QStringLiteral("m")));
        // A refused login is still a readable reply, with status "0" and a message, unlike a
        // request without a token, which fails with code 401.
        QCOMPARE(r.value(QStringLiteral("status")).toString(), QStringLiteral("0"));
        QVERIFY(!r.value(QStringLiteral("msg")).toString().isEmpty());
        QVERIFY(!data(r).contains(QStringLiteral("token")));
    }

    void signInAllRoles_data()
    {
        QTest::addColumn<QString>("account");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("userType");
        QTest::addColumn<int>("uid");
        // The numbers follow from the ids: teacher 25 gives 25 * 8 + 0 = 200, student 26 gives 26
        // * 8 + 1 = 209 and employee 30 gives 30 * 8 + 3 = 243.
        QTest::newRow("teacher") << "teacher" << "teacher123" << "teacher" << 200;
        QTest::newRow("student") << "student" << "student123" << "student" << 209;
        QTest::newRow("supervisor") << "supervisor" << "supervisor123" << "employee" << 243;
    }

    void signInAllRoles()
    {
        QFETCH(QString, account);
        QFETCH(QString, password);
        QFETCH(QString, userType);
        QFETCH(int, uid);
        // Also leaves the token set for the requests below. The number uid + 8 used next keeps the
        // role digit and moves to the next id, so 200 becomes 208, teacher 26.
        QCOMPARE(signIn(account, password, userType), uid);
        // Someone else's number gets no signalling token.
        QCOMPARE(reply(apiServeAgoraSign(uid + 8)).value(QStringLiteral("status")).toString(), QStringLiteral("0"));
        const QString token = data(reply(apiServeAgoraSign(uid))).value(QStringLiteral("token")).toString();
        QVERIFY(!token.isEmpty());
        // The server's own state checks the token, which shows that it was issued for this number
        // and is not just some text.
        QVERIFY(m_school.state().checkSignalToken(QString::number(uid), token));
    }

    void signedOutRequestsRefused()
    {
        setApiToken(QString());
        ZmOutcome out;
        reply(apiTeacherLessonList(0, 1), &out);
        // The refusal shows up as an error of the request itself, so it is read from the outcome
        // and not from the JSON.
        QCOMPARE(out.errType, 1);
        QCOMPARE(out.errCode, 401);
    }

    // Whatever the time of day, exactly one lesson runs at the time the
    // data was made (the one to enter at once, 5001); the week keeps its
    // other lessons.
    void oneLessonRunsNowAtAnyTime()
    {
        QTemporaryDir dir;
        const QDate wednesday = QDate(2026, 12, 16);
        // Steps through 144 times of day, from 00:00 to 23:50, so the lessons are also laid out
        // close to both ends of the day.
        for (int minutes = 0; minutes < 24 * 60; minutes += 10) {
            const qint64 now = QDateTime(wednesday, QTime(0, 0).addSecs(minutes * 60)).toMSecsSinceEpoch();
            // New data for each time, so that no lesson from the previous round can be counted.
            DevSchoolData data;
            data.seed(dir.path(), now);
            // Declared after data, so the lock is released before the mutex it holds is destroyed.
            std::lock_guard<std::mutex> lock(data.mutex());
            QStringList running;
            // The start belongs to a lesson and the end does not. When one lesson ends at 10:00
            // and the next starts then, only the second runs at 10:00.
            for (const DevSchoolLesson &l : data.lessons())
                if (l.startTime <= now && now < l.endTime)
                    running << QString::number(l.tchLessonId);
            // Comparing the list checks the count and the id at once, and the message names the
            // time of day and the lessons found.
            QVERIFY2(running == QStringList{QStringLiteral("5001")},
                     qPrintable(QStringLiteral("%1: %2").arg(QTime(0, 0).addSecs(minutes * 60).toString(), running.join(','))));
            QVERIFY(data.lessons().size() >= 9);
        }
    }

    void teacherWeekAndLesson()
    {
        QCOMPARE(signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher")), 200);
        // dayOfWeek() is 1 for Monday and 7 for Sunday, so a Wednesday goes back 1 - 3 = -2 days
        // and a Sunday 1 - 7 = -6.
        const QDate monday = QDate::currentDate().addDays(1 - QDate::currentDate().dayOfWeek());
        const qint64 from = QDateTime(monday, QTime(0, 0)).toMSecsSinceEpoch();
        // The last millisecond of Sunday. Going through dates instead of adding seven times 24
        // hours stays right in a week when the clocks change.
        const qint64 to = QDateTime(monday.addDays(7), QTime(0, 0)).toMSecsSinceEpoch() - 1;
        const QJsonArray courses = data(reply(apiTeacherLessonList(from, to))).value(QStringLiteral("courseList")).toArray();
        QVERIFY(!courses.isEmpty());
        int lessons = 0;
        int runningNow = 0;
        const qint64 now = QDateTime::currentMSecsSinceEpoch();
        for (const auto &c : courses) {
            QVERIFY(!c.toObject().value(QStringLiteral("courseLevel")).toString().isEmpty());
            for (const auto &l : c.toObject().value(QStringLiteral("subLessonList")).toArray()) {
                const QJsonObject o = l.toObject();
                ++lessons;
                QVERIFY(o.value(QStringLiteral("tchLessonId")).toInt() > 0);
                // A string that holds a JSON list, not a JSON array, so toArray() would find
                // nothing here.
                QCOMPARE(o.value(QStringLiteral("courseware")).toString(), QStringLiteral("[1]"));
                // Milliseconds since 1970 do not fit an int, and toInt() would return 0. A double
                // holds them exactly.
                const qint64 start = qint64(o.value(QStringLiteral("startTime")).toDouble());
                const qint64 end = qint64(o.value(QStringLiteral("endTime")).toDouble());
                // Only the start has to lie in the week; a lesson late on Sunday may end after it.
                QVERIFY(start >= from && start <= to && end > start);
                if (start <= now && now < end)
                    ++runningNow;
            }
        }
        QVERIFY(lessons >= 8);
        QCOMPARE(runningNow, 1);

        // Entering the lesson that runs now.
        const QJsonObject detail = data(reply(apiCourseLessonDetail(5001)));
        QVERIFY(!detail.value(QStringLiteral("type")).toString().isEmpty());
        // This is the plain id. The signalling number of the same teacher is 25 * 8 = 200, which
        // the enter and leave calls below take.
        QCOMPARE(detail.value(QStringLiteral("teacher")).toObject().value(QStringLiteral("id")).toInt(), 25);
        QCOMPARE(detail.value(QStringLiteral("teacher")).toObject().value(QStringLiteral("firstName")).toString(), QStringLiteral("Emma"));
        QCOMPARE(detail.value(QStringLiteral("studentList")).toArray().size(), 2);
        QVERIFY(!detail.value(QStringLiteral("lesson")).toObject().value(QStringLiteral("englishName")).toString().isEmpty());
        const QString key = data(reply(apiCourseLessonAgoraEnter(5001, 200))).value(QStringLiteral("channelKey")).toString();
        // The key has to fit both the channel and the user it was asked for.
        QVERIFY(m_school.state().checkChannelKey(QStringLiteral("5001"), QStringLiteral("200"), key));
        // 201 is 25 * 8 + 1, a student's number, so the signed-in teacher may not enter with it.
        QCOMPARE(reply(apiCourseLessonAgoraEnter(5001, 201)).value(QStringLiteral("status")).toString(), QStringLiteral("0"));
        QCOMPARE(reply(apiCourseLessonAgoraLeave(200, QStringLiteral("5001"))).value(QStringLiteral("status")).toString(), QStringLiteral("1"));

        // A registered recording shows in the lesson's videos.
        reply(apiServeCourseVideoUpload(QStringLiteral("/zemiko-record/video/5001/x.mp4"), QStringLiteral("x.mp4"),
                                        QStringLiteral("https://store"), QStringLiteral("5001"), 10));
        const QJsonArray videos = data(reply(apiCourseLessonDetail(5001))).value(QStringLiteral("lesson")).toObject().value(QStringLiteral("videoFiles")).toArray();
        // Exactly one holds only while no other case registers a video for lesson 5001 on the
        // shared server.
        QCOMPARE(videos.size(), 1);
        // The full address is the store's address followed directly by the path, which brings its
        // own leading slash.
        QCOMPARE(videos.at(0).toObject().value(QStringLiteral("wareUrl")).toString(), QStringLiteral("https://store/zemiko-record/video/5001/x.mp4"));
    }

    void studentDayAndMaterial()
    {
        QCOMPARE(signIn(QStringLiteral("student"), QStringLiteral("student123"), QStringLiteral("student")), 209);
        const QJsonObject info = data(reply(apiStudentInfo()));
        QCOMPARE(info.value(QStringLiteral("englishName")).toString(), QStringLiteral("Leo"));
        bool today = false;
        // The calendar marks a day by its local midnight in milliseconds. The comparison below is
        // exact, so server and test must use the same time zone.
        const qint64 midnight = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
        for (const auto &d : info.value(QStringLiteral("classDateList")).toArray())
            if (qint64(d.toObject().value(QStringLiteral("date")).toDouble()) == midnight)
                today = d.toObject().value(QStringLiteral("hasClass")).toBool();
        // Fails as well when the calendar has no entry for today, because the flag then keeps its
        // first value.
        QVERIFY(today);

        const QJsonArray day = data(reply(apiStudentDateLessonList(midnight))).value(QStringLiteral("courseList")).toArray();
        QVERIFY(!day.isEmpty());
        const QJsonObject first = day.at(0).toObject();
        QVERIFY(first.value(QStringLiteral("lesson")).toObject().value(QStringLiteral("tchLessonId")).toInt() > 0);
        QCOMPARE(first.value(QStringLiteral("teacher")).toObject().value(QStringLiteral("firstName")).toString(), QStringLiteral("Emma"));
        QVERIFY(!first.value(QStringLiteral("studentList")).toArray().isEmpty());
        // Only the key has to be there; its value may be empty.
        QVERIFY(first.value(QStringLiteral("previewDto")).toObject().contains(QStringLiteral("fileResource")));

        // The material: its archive downloads and holds the lesson page.
        const QJsonObject material = data(reply(apiServeCourseFileGetMaterial(1)));
        const QString zipUrl = material.value(QStringLiteral("zipUrl")).toString();
        QVERIFY(zipUrl.startsWith(QStringLiteral("https://127.0.0.1:")));
        QVERIFY(!material.value(QStringLiteral("url")).toString().isEmpty());
        QTemporaryDir dir;
        ZmOutcome out;
        ZmHttpFileRequest *download = apiDownload(zipUrl, dir.path() + QStringLiteral("/1.zip"), 0);
        zmWatch(download, &out);
        QVERIFY(zmWaitDeleted(out));
        // Counts the success reports, so a download that reported twice would fail here too.
        QCOMPARE(out.successes, 1);
        QFile zip(dir.path() + QStringLiteral("/1.zip"));
        QVERIFY(zip.open(QIODevice::ReadOnly));
        const QByteArray bytes = zip.readAll();
        // A ZIP archive with entries starts with these four bytes, which a saved error page would
        // not. Entry names are stored uncompressed, so the search below finds them in the raw
        // bytes without unpacking.
        QVERIFY(bytes.startsWith("PK\x03\x04"));
        // The demo package: the page, its overlay list and its page media.
        for (const char *entry : {"template.html", "zmcourseware.js", "qwebchannel.js", "plugins/index.json",
                                  "data/pres/clip1.mp4", "data/pres/song1.mp3"})
            QVERIFY2(bytes.contains(entry), entry);
        QVERIFY(zipUrl.endsWith(QStringLiteral("/files/courseware/demo.zip")));

        // Profile edit is kept.
        reply(apiStudentEdit(QJsonObject{{"id", 26}, {"school", "New school"}}));
        // Asks again instead of trusting the reply to the edit. Id 26 is the signed-in student,
        // whose number is 26 * 8 + 1 = 209.
        QCOMPARE(data(reply(apiStudentInfo())).value(QStringLiteral("school")).toString(), QStringLiteral("New school"));
    }

    void supervisorCourseList()
    {
        QCOMPARE(signIn(QStringLiteral("supervisor"), QStringLiteral("supervisor123"), QStringLiteral("employee")), 243);
        // The reply's "data" is an object that has the rows under a second "data". A page size of
        // 2000 takes the whole list in one page.
        const QJsonArray list = data(reply(apiCourseEmployeeCourseList(1, 2000))).value(QStringLiteral("data")).toArray();
        QVERIFY(list.size() >= 8);
        const QJsonObject c = list.at(0).toObject();
        // toString() gives an empty string for a number or a missing key, so these fields have to
        // be non-empty strings. A failure names the key.
        for (const char *key : {"courseLessonName", "courseType", "courseWare", "teacherName", "teacherStatus"})
            QVERIFY2(!c.value(QLatin1String(key)).toString().isEmpty(), key);
        QVERIFY(c.value(QStringLiteral("lessonId")).toInt() > 0);
        QVERIFY(!c.value(QStringLiteral("studentList")).toArray().isEmpty());
        // Page 2 with three rows a page is rows 4 to 6, which is a full page because the list has
        // at least eight.
        QCOMPARE(data(reply(apiCourseEmployeeCourseList(2, 3))).value(QStringLiteral("data")).toArray().size(), 3);
    }

    // Paging numbers that do not fit are refused, not looped over.
    void pagingIsValidated_data()
    {
        QTest::addColumn<int>("page");
        QTest::addColumn<int>("pageSize");
        QTest::addColumn<bool>("accepted");
        // 1 << 30 is 1073741824. Skipping two such pages already needs 2147483648, one more than
        // the largest int.
        QTest::newRow("product beyond int") << 3 << (1 << 30) << false;
        QTest::newRow("largest page") << std::numeric_limits<int>::max() << 2 << false;
        // Skips 999 * 10 = 9990 rows, which fits an int. The request is valid and the page is just
        // empty.
        QTest::newRow("page past the end") << 1000 << 10 << true;
        QTest::newRow("zero and negative") << 0 << -5 << true;
    }
    void pagingIsValidated()
    {
        QFETCH(int, page);
        QFETCH(int, pageSize);
        QFETCH(bool, accepted);
        QCOMPARE(signIn(QStringLiteral("supervisor"), QStringLiteral("supervisor123"), QStringLiteral("employee")), 243);
        const QJsonObject r = reply(apiCourseEmployeeCourseList(page, pageSize));
        QCOMPARE(r.value(QStringLiteral("status")).toString(), accepted ? QStringLiteral("1") : QStringLiteral("0"));
        // One bound serves all four rows: a refusal and a page past the end have no rows, and zero
        // with a negative size may give one at most.
        QVERIFY(data(r).value(QStringLiteral("data")).toArray().size() <= 1);
    }

    // Request bodies beyond the limit are refused before they are read.
    void oversizedBodyIsRefused()
    {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, m_school.school->httpPort());
        QVERIFY(socket.waitForConnected(10000));
        // Announces ten thousand million bytes, more than 32 bits can count, and sends one. A
        // server that waited for the body would not answer in time.
        socket.write("POST /api/serve/nowtime.json HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                     "Content-Type: application/json\r\nContent-Length: 10000000000\r\n\r\n{");
        QByteArray answer;
        // The status line may arrive in pieces, so each poll adds to what came before.
        QTRY_VERIFY_WITH_TIMEOUT((answer += socket.readAll()).contains("\r\n"), 20000);
        QVERIFY2(answer.startsWith("HTTP/1.1 413"), answer.constData());
    }

    // The fault control routes exist only when switched on, and take JSON only.
    void faultRoutesNeedTheSwitchAndJson()
    {
        auto post = [](quint16 port, const QByteArray &type) {
            QTcpSocket socket;
            socket.connectToHost(QHostAddress::LocalHost, port);
            if (!socket.waitForConnected(10000))
                return QByteArray();
            const QByteArray body = R"({"kind":"status","path":"/api/serve/nowtime.json","status":500})";
            // "Connection: close" makes the server end the connection after its answer, which ends
            // the read loop below at once instead of after ten idle seconds.
            socket.write("POST /_devschool/faults HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\nContent-Type: "
                         + type + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body);
            QByteArray answer;
            while (socket.waitForReadyRead(10000))
                answer += socket.readAll();
            // "HTTP/1.1 404" is 8 + 1 + 3 = 12 characters. A failed connection gives an empty
            // array, which matches none of the expected answers.
            return answer.left(12);
        };
        QCOMPARE(post(m_school.school->httpPort(), "application/json"), QByteArray("HTTP/1.1 404"));

        DevSchool::Options options;
        // Only the routing is tested on this second server, so it starts without the demo data.
        options.seedDemo = false;
        options.faultRoutes = true;
        DevSchool testing(options);
        QVERIFY(testing.start());
        QCOMPARE(post(testing.httpPort(), "application/x-www-form-urlencoded"), QByteArray("HTTP/1.1 415"));
        QCOMPARE(post(testing.httpPort(), "text/plain"), QByteArray("HTTP/1.1 415"));
        // Shows that the two refusals above came from the content type, since the body is the same
        // in all the calls.
        QCOMPARE(post(testing.httpPort(), "application/json"), QByteArray("HTTP/1.1 200"));
    }

    // The private key is never readable by others, not even for a moment.
    void keyFilesArePrivateFromTheStart()
    {
        QTemporaryDir dir;
        // With no mask, a file gets exactly the mode it is created with, so 0600 has to come from
        // the function and not from the user's settings.
        const mode_t saved = ::umask(0);
        QFile f;
        const bool opened = devSchoolOpenPrivateFile(f, dir.filePath(QStringLiteral("new.key")));
        struct stat st{};
        // Looks while the file is still open, so the mode is right before anything could be
        // written and closed.
        const int rc = ::stat(QFile::encodeName(dir.filePath(QStringLiteral("new.key"))).constData(), &st);
        f.close();
        // An existing file that others could read is made private first.
        QFile wide(dir.filePath(QStringLiteral("old.key")));
        // Created under the empty mask, so others can read it until the function under test opens
        // it.
        QVERIFY(wide.open(QIODevice::WriteOnly));
        wide.close();
        QFile g;
        const bool reopened = devSchoolOpenPrivateFile(g, wide.fileName());
        struct stat st2{};
        ::stat(QFile::encodeName(wide.fileName()).constData(), &st2);
        ::umask(saved);
        // These checks leave the function when they fail, so the mask, which belongs to the whole
        // process, is put back before them.
        QVERIFY(opened && reopened);
        QCOMPARE(rc, 0);
        // Masking with 0777 drops the file type bits that stat() reports in the same field. 0600
        // is read and write for the owner only.
        QCOMPARE(st.st_mode & 0777, mode_t(0600));
        QCOMPARE(st2.st_mode & 0777, mode_t(0600));

        DevSchool::Options options;
        options.seedDemo = false;
        options.dataDir = dir.filePath(QStringLiteral("data"));
        ::umask(0);
        DevSchool school(options);
        // Starting creates the files checked below. The result is kept and checked only after the
        // mask is back.
        const bool started = school.start();
        ::umask(saved);
        QVERIFY(started);
        for (const char *file : {"data/tls/server.key", "data/appkeys.json"}) {
            struct stat fs{};
            QVERIFY2(::stat(QFile::encodeName(dir.filePath(QLatin1String(file))).constData(), &fs) == 0, file);
            QVERIFY2((fs.st_mode & 0777) == 0600, file);
        }
    }

    void passwordReset()
    {
        // Anonymous sign-in first, as the find-password page does.
        setApiToken(QString());
        // An empty account and password with a valid key still gets a token, which is all that the
        // requests below need.
        const QJsonObject anon = reply(apiAuthLogin(QString(), QString(), appKey(QStringLiteral("student")),
                                                    QStringLiteral("student"), QStringLiteral("m")));
        QCOMPARE(anon.value(QStringLiteral("status")).toString(), QStringLiteral("1"));
        setApiToken(data(anon).value(QStringLiteral("token")).toString());
        // No account has this phone number, so no code is sent; the next one belongs to a student.
        QCOMPARE(reply(apiServeSendCode(QStringLiteral("13900000000"), false)).value(QStringLiteral("status")).toString(), QStringLiteral("0"));
        QCOMPARE(reply(apiServeSendCode(QStringLiteral("13800000002"), false)).value(QStringLiteral("status")).toString(), QStringLiteral("1"));
        QCOMPARE(reply(apiServeStudentFindPass(QStringLiteral("13800000002"), md5Hex(QStringLiteral("newpass1")), QStringLiteral("000000"))).value(QStringLiteral("status")).toString(), QStringLiteral("0"));
        // The same request as above with the right code. The failed try before it must not have
        // used the code up.
        QCOMPARE(reply(apiServeStudentFindPass(QStringLiteral("13800000002"), md5Hex(QStringLiteral("newpass1")), DevSchoolApi::demoCheckCode())).value(QStringLiteral("status")).toString(), QStringLiteral("1"));
        // The phone number and the new password sign in.
        QCOMPARE(signIn(QStringLiteral("13800000002"), QStringLiteral("newpass1"), QStringLiteral("student")), 217);
    }

    void commentService()
    {
        QCOMPARE(signIn(QStringLiteral("teacher"), QStringLiteral("teacher123"), QStringLiteral("teacher")), 200);
        const QString base = m_school.school->httpsBaseUrl() + QStringLiteral("/comment/");
        // Before a comment exists the id reads as 0, whether the reply has a zero or no id at all.
        // The path takes the lesson, then the student.
        QCOMPARE(data(reply(apiGet(base + QStringLiteral("queryRegularComment/5001/26")))).value(QStringLiteral("id")).toInt(), 0);
        reply(apiPost(base + QStringLiteral("addOrUpdateRegular"),
                      QJsonObject{{"learnComment", "L"}, {"goodComment", "G"}, {"betterComment", "B"},
                                  {"stdId", 26}, {"tchId", 25}, {"teacherLessonId", 5001}}));
        const QJsonObject stored = data(reply(apiGet(base + QStringLiteral("queryRegularComment/5001/26"))));
        // A positive id tells a stored comment from the empty answer above.
        QVERIFY(stored.value(QStringLiteral("id")).toInt() > 0);
        QCOMPARE(stored.value(QStringLiteral("goodComment")).toString(), QStringLiteral("G"));
    }

    void programStartsOnItsOwn()
    {
        QTemporaryDir dir;
        const QString optionsFile = dir.path() + QStringLiteral("/zemiko.json");
        QFile seed(optionsFile);
        QVERIFY(seed.open(QIODevice::WriteOnly));
        // A setting put there beforehand, to see that the program adds its own values to the file
        // and keeps what it finds.
        seed.write("{\"appMode\":\"2\"}");
        seed.close();
        QProcess program;
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/devschool"),
                      {QStringLiteral("--data"), dir.path() + QStringLiteral("/data"), QStringLiteral("--client-options"), optionsFile});
        QVERIFY(program.waitForStarted(30000));
        QByteArray printed;
        // The files below are read as soon as this line appears, so the program has to write them
        // before it prints it.
        QTRY_VERIFY_WITH_TIMEOUT((printed += program.readAllStandardOutput()).contains("api "), 60000);
        QFile written(optionsFile);
        QVERIFY(written.open(QIODevice::ReadOnly));
        const QJsonObject options = QJsonDocument::fromJson(written.readAll()).object();
        QCOMPARE(options.value(QStringLiteral("appMode")).toString(), QStringLiteral("2"));
        QVERIFY(options.value(QStringLiteral("url")).toString().endsWith(QStringLiteral("/api/")));
        QCOMPARE(options.value(QStringLiteral("appKeyStudent")).toString().size(), 32);
        QVERIFY(QFile::exists(options.value(QStringLiteral("caCertificates")).toString()));
        // Beside the options: the storage node that recordings are uploaded
        // to, on these services' object store, whose objects it serves.
        QFile nodesFile(QFileInfo(optionsFile).absolutePath() + QStringLiteral("/upload.json"));
        QVERIFY(nodesFile.open(QIODevice::ReadOnly));
        const QJsonArray nodes = QJsonDocument::fromJson(nodesFile.readAll()).array();
        QCOMPARE(nodes.size(), 1);
        const QJsonObject node = nodes.first().toObject();
        QVERIFY(!node.value(QStringLiteral("nodeName")).toString().isEmpty());
        // Bucket and endpoint have to be the same in both files, or uploads would go to a
        // different place than the options name.
        QCOMPARE(node.value(QStringLiteral("bucketName")).toString(), options.value(QStringLiteral("ossBucket")).toString());
        QCOMPARE(node.value(QStringLiteral("endPoint")).toString(), options.value(QStringLiteral("ossEndpoint")).toString());
        QVERIFY(node.value(QStringLiteral("webUrl")).toString().startsWith(QStringLiteral("http://127.0.0.1:")));
        // Stored pictures are shown from the HTTPS server, with its own port.
        const QUrl avatars(options.value(QStringLiteral("avatarWebUrl")).toString());
        QCOMPARE(avatars.scheme(), QStringLiteral("https"));
        // Same path as the storage node's web address, but on the port of the HTTPS API, so the
        // two addresses differ in scheme and port only.
        QCOMPARE(avatars.path(), QUrl(node.value(QStringLiteral("webUrl")).toString()).path());
        QCOMPARE(avatars.port(), QUrl(options.value(QStringLiteral("url")).toString()).port());
        // Its API answers, over its own certificate.
        ZmAppConfig::instance().setStartupOptions(options);
        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(options.value(QStringLiteral("url")).toString() + QStringLiteral("serve/nowtime.json"), QString(), 30000), &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.successes, 1);
        // Sends the terminate signal, after which the program has to end by itself within the wait
        // below.
        program.terminate();
        QVERIFY(program.waitForFinished(30000));
        // The startup options were replaced for the whole process above, so trust in the shared
        // school is set again for the cases that follow.
        m_school.trust(true);
    }

    // Asked to stop, the program ends within a few seconds even while a
    // client keeps a request going by sending its body byte by byte.
    void programStopsOnTermWhateverClientsDo()
    {
        QTemporaryDir dir;
        QProcess program;
        program.start(QCoreApplication::applicationDirPath() + QStringLiteral("/devschool"),
                      {QStringLiteral("--data"), dir.path()});
        QVERIFY(program.waitForStarted(10000));
        QByteArray printed;
        QTRY_VERIFY_WITH_TIMEOUT((printed += program.readAllStandardOutput()).contains("https "), 20000);
        // Takes the rest of the line after "http ". The line with "https " does not match, because
        // an s stands before its space.
        const QString http = QString::fromUtf8(printed).section(QStringLiteral("http "), 1, 1).section(QLatin1Char('\n'), 0, 0);
        const quint16 port = quint16(QUrl(http).port());
        QVERIFY(port > 0);

        QTcpSocket slow;
        slow.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(slow.waitForConnected(10000));
        // The header is complete but none of the body is sent. At one byte every 200 ms, the
        // announced million would take 200000 seconds, more than two days.
        slow.write("POST /api/serve/nowtime.json HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                   "Content-Type: application/json\r\nContent-Length: 1000000\r\n\r\n");
        QTimer drip;
        connect(&drip, &QTimer::timeout, &slow, [&slow] { slow.write(" "); });
        drip.start(200);
        // Long enough for the first bytes to arrive, so the request is under way when the signal
        // comes.
        QTest::qWait(500);
        program.terminate();
        // Polls with the event loop running, so the timer goes on sending bytes during the
        // shutdown. The blocking waitForFinished() would stop them and the case would prove
        // nothing.
        QTRY_VERIFY_WITH_TIMEOUT(program.state() == QProcess::NotRunning, 60000);
        drip.stop();
    }
};

ZM_TEST_GUILESS_MAIN(TestDevSchool)
#include "tst_devschool.moc"
