#include "zmtestmain.h"
#include "zmtestschool.h"

#include <QJsonDocument>

// The API functions: path, method and body of each operation, and the clock.
class TestZmHttpApi : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;

    // Sends the request and returns what the services received.
    DevSchoolRequest sent(ZmHttpRequest *request, const QString &path)
    {
        ZmOutcome out;
        zmWatch(request, &out);
        zmWaitDeleted(out);
        const auto list = m_school.state().requests(QStringLiteral("/api/") + path);
        return list.isEmpty() ? DevSchoolRequest() : list.last();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
    }

    void baseAddressJoinedAsIs()
    {
        const QString saved = apiBaseUrl();
        setApiBaseUrl(QStringLiteral("https://h/api/"));
        QCOMPARE(apiUrl(QStringLiteral("course/lesson/detail.json")), QStringLiteral("https://h/api/course/lesson/detail.json"));
        setApiBaseUrl(QStringLiteral("https://h/api"));
        QCOMPARE(apiUrl(QStringLiteral("x.json")), QStringLiteral("https://h/apix.json"));
        setApiBaseUrl(saved);
    }

    void md5Hex_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("digest");
        QTest::newRow("empty") << "" << "d41d8cd98f00b204e9800998ecf8427e";
        QTest::newRow("abc") << "abc" << "900150983cd24fb0d6963f7d28e17f72";
        QTest::newRow("utf-8") << QStringLiteral("密码") << QString::fromLatin1(QCryptographicHash::hash(QStringLiteral("密码").toUtf8(), QCryptographicHash::Md5).toHex());
    }

    void md5Hex()
    {
        QFETCH(QString, text);
        QFETCH(QString, digest);
        QCOMPARE(::md5Hex(text), digest);
    }

    void bodies_data()
    {
        QTest::addColumn<int>("op");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        int i = 0;
        QTest::newRow("agoraEnter") << i++ << "course/lesson/agoraEnter.json" << QByteArray("{\"id\":12,\"uid\":345}");
        QTest::newRow("agoraLeave") << i++ << "course/lesson/agoraLeave.json" << QByteArray("{\"id\":\"12\",\"uid\":345}");
        QTest::newRow("studentInfo") << i++ << "student/info.json" << QByteArray();
        QTest::newRow("teacherInfo") << i++ << "teacher/info.json" << QByteArray();
        QTest::newRow("nowtime") << i++ << "serve/nowtime.json" << QByteArray();
        QTest::newRow("sign") << i++ << "serve/agora/sign.json" << QByteArray("{\"account\":201}");
        QTest::newRow("sendcode") << i++ << "serve/sendcode.json" << QByteArray("{\"phoneNum\":\"13800000001\",\"type\":\"findpass\"}");
        QTest::newRow("sendcode register") << i++ << "serve/sendcode.json" << QByteArray("{\"phoneNum\":\"1\",\"type\":\"register\"}");
        QTest::newRow("findpass") << i++ << "serve/student/findpass.json" << QByteArray("{\"checkCode\":\"123456\",\"password\":\"p\",\"phoneNum\":\"13800000001\"}");
        QTest::newRow("day list") << i++ << "student/date/lesson/list.json" << QByteArray("{\"currentPage\":0,\"date\":1700000000000,\"pageSize\":100}");
        QTest::newRow("week list") << i++ << "teacher/lesson/list.json" << QByteArray("{\"endTime\":1700000000001,\"startTime\":1700000000000}");
        QTest::newRow("course list") << i++ << "course/employee/courselist.json" << QByteArray("{\"currentPage\":1,\"pageSize\":2000}");
        QTest::newRow("detail") << i++ << "course/lesson/detail.json" << QByteArray("{\"id\":5001}");
        QTest::newRow("material") << i++ << "serve/course/file/getmaterial.json" << QByteArray("{\"id\":1}");
        QTest::newRow("video") << i++ << "serve/course/video/upload.json" << QByteArray("{\"fileName\":\"x.mp4\",\"fileSize\":5000000000,\"host\":\"W\",\"teacherLessonId\":\"1234\",\"url\":\"/a/x.mp4\"}");
        QTest::newRow("audio") << i++ << "serve/course/audio/upload.json" << QByteArray("{\"fileName\":\"x.mp3\",\"fileSize\":7,\"host\":\"W\",\"tchVideoId\":9,\"teacherLessonId\":\"1\",\"url\":\"/a\"}");
        QTest::newRow("log report") << i++ << "serve/debugLog/report.json" << QByteArray("{\"lessonId\":3,\"logUrl\":\"L\",\"userType\":\"teacher\"}");
        QTest::newRow("edit") << i++ << "student/edit.json" << QByteArray("{\"id\":26,\"name\":\"N\"}");
    }

    void bodies()
    {
        QFETCH(int, op);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        ZmHttpRequest *r = nullptr;
        switch (op) {
        case 0: r = apiCourseLessonAgoraEnter(12, 345); break;
        case 1: r = apiCourseLessonAgoraLeave(345, QStringLiteral("12")); break;
        case 2: r = apiStudentInfo(); break;
        case 3: r = apiTeacherInfo(); break;
        case 4: r = apiServeNowTime(); break;
        case 5: r = apiServeAgoraSign(201); break;
        case 6: r = apiServeSendCode(QStringLiteral("13800000001"), false); break;
        case 7: r = apiServeSendCode(QStringLiteral("1"), true); break;
        case 8: r = apiServeStudentFindPass(QStringLiteral("13800000001"), QStringLiteral("p"), QStringLiteral("123456")); break;
        case 9: r = apiStudentDateLessonList(1700000000000LL); break;
        case 10: r = apiTeacherLessonList(1700000000000LL, 1700000000001LL); break;
        case 11: r = apiCourseEmployeeCourseList(1, 2000); break;
        case 12: r = apiCourseLessonDetail(5001); break;
        case 13: r = apiServeCourseFileGetMaterial(1); break;
        case 14: r = apiServeCourseVideoUpload(QStringLiteral("/a/x.mp4"), QStringLiteral("x.mp4"), QStringLiteral("W"), QStringLiteral("1234"), 5000000000LL); break;
        case 15: r = apiServeCourseAudioUpload(QStringLiteral("/a"), QStringLiteral("x.mp3"), QStringLiteral("W"), QStringLiteral("1"), 7, 9); break;
        case 16: r = apiServeDebugLogReport(QStringLiteral("teacher"), 3, QStringLiteral("L")); break;
        case 17: r = apiStudentEdit(QJsonObject{{"id", 26}, {"name", "N"}}); break;
        }
        QVERIFY(r);
        const DevSchoolRequest got = sent(r, path);
        QCOMPARE(got.method, QStringLiteral("POST"));
        QCOMPARE(got.body, body);
    }

    void loginSendsOnlyTheDigest()
    {
        const DevSchoolRequest got = sent(apiAuthLogin(QStringLiteral("teacher"), QStringLiteral("s3cret!"),
                                                       QStringLiteral("k"), QStringLiteral("teacher"), QStringLiteral("m")),
                                          QStringLiteral("auth/login.json"));
        QVERIFY(!got.body.contains("s3cret!"));
        const QJsonObject o = QJsonDocument::fromJson(got.body).object();
        QCOMPARE(o.value(QStringLiteral("password")).toString(), ::md5Hex(QStringLiteral("s3cret!")));
        QCOMPARE(o.value(QStringLiteral("platform")).toString(), QStringLiteral("windows"));
        QCOMPARE(o.value(QStringLiteral("language")).toString(), QStringLiteral("zh"));
        QCOMPARE(o.value(QStringLiteral("channelCode")).toString(), QStringLiteral("official"));
        QCOMPARE(o.value(QStringLiteral("appKey")).toString(), QStringLiteral("k"));
        QCOMPARE(o.value(QStringLiteral("userType")).toString(), QStringLiteral("teacher"));
        QCOMPARE(o.value(QStringLiteral("macId")).toString(), QStringLiteral("m"));
        QVERIFY(o.contains(QStringLiteral("osVer")));
        QCOMPARE(o.size(), 9);
    }

    // The clock: one request at a time, a reply without a time leaves it
    // unsynchronised, a failure is retried, the first good reply fixes it.
    void serverClock()
    {
        ZmAppConfig &config = ZmAppConfig::instance();
        QSignalSpy changed(&config, &ZmAppConfig::onNowTimeChanged);
        const QString path = QStringLiteral("/api/serve/nowtime.json");
        DevSchoolFault noTime;
        noTime.kind = DevSchoolFault::Body;
        noTime.path = path;
        noTime.body = "{\"status\":\"1\",\"data\":{}}";
        m_school.faults().add(noTime);
        m_school.state().clearRequests();

        QCOMPARE(config.nowTime(), qint64(0));
        QCOMPARE(config.nowTime(), qint64(0));
        QCOMPARE(config.nowTime(), qint64(0));
        QVERIFY(changed.wait(30000));
        QCOMPARE(m_school.state().requests(path).size(), 1);
        QCOMPARE(config.nowTime(), qint64(0)); // asks again

        DevSchoolFault broken;
        broken.kind = DevSchoolFault::Status;
        broken.path = path;
        m_school.faults().add(broken);
        DevSchoolFault fixed;
        fixed.kind = DevSchoolFault::Body;
        fixed.path = path;
        fixed.body = "{\"status\":\"1\",\"data\":{\"nowtimems\":1700000000123.75}}";
        m_school.faults().add(fixed);

        QVERIFY(changed.wait(30000)); // the failure was retried after 500 ms
        QCOMPARE(changed.size(), 2);
        QCOMPARE(m_school.state().requests(path).size(), 3);
        const qint64 t1 = config.nowTime();
        QVERIFY(t1 >= 1700000000123LL && t1 < 1700000000123LL + 60000);
        QTest::qWait(30);
        QVERIFY(config.nowTime() >= t1 + 30);
        QCOMPARE(m_school.state().requests(path).size(), 3); // synchronised for good
    }
};

ZM_TEST_GUILESS_MAIN(TestZmHttpApi)
#include "tst_zmhttpapi.moc"
