#include "zmtestmain.h"
#include "zmtestschool.h"

#include "http/zmhttpmanager.h"
#include "http/zmnet.h"

#include <zmsidemoduleloader.h>

#include <QTcpServer>
#include <QThreadPool>

#include <future>

namespace {
// A clock for the time-out check that moves only when a test moves it.
qint64 g_clockMs = 1000000;
qint64 testClock()
{
    return g_clockMs;
}

// A transport whose one reply is finished by the test, with the body it holds.
class FinishedReplyTransport : public ZmHttpTransport
{
public:
    class Reply : public ZmHttpReply
    {
    public:
        explicit Reply(const QByteArray &body) : m_body(body) {}
        bool isOpen() const override { return true; }
        bool isFinished() const override { return true; }
        void abort() override {}
        qint64 bytesAvailable() const override { return m_body.size(); }
        QByteArray readAll() override { return std::exchange(m_body, QByteArray()); }
        QString contentType() const override { return QStringLiteral("application/json"); }

    private:
        QByteArray m_body;
    };

    explicit FinishedReplyTransport(const QByteArray &body) : m_body(body) {}
    ZmHttpReply *send(const ZmHttpCall &, ZmHttpReplyEvents *events) override
    {
        m_events = events;
        return new Reply(m_body);
    }
    // The reply's end, as the network tells it.
    void finish() { m_events->replyFinished(); }

private:
    QByteArray m_body;
    ZmHttpReplyEvents *m_events = nullptr;
};

ZmHttpCall localCall()
{
    ZmHttpCall call;
    call.url = QStringLiteral("https://127.0.0.1/api/x.json");
    return call;
}

// A JSON object of about `bytes` bytes, its last member "end": true.
QByteArray largeJson(int bytes)
{
    QByteArray out("{\"data\":[");
    while (out.size() < bytes)
        out += "{\"name\":\"Lesson of a long day\",\"id\":12345},";
    out += "{}],\"end\":true}";
    return out;
}

// Lets clock time pass until the request has ended.
bool letTimePass(const ZmOutcome &out, int stepMs)
{
    return QTest::qWaitFor(
        [&out, stepMs] {
            g_clockMs += stepMs;
            return out.deleted;
        },
        60000);
}
} // namespace

class TestZmHttpRequest : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;
    QString nowTimeUrl() const { return apiUrl(QStringLiteral("serve/nowtime.json")); }
    QString nowTimePath() const { return QStringLiteral("/api/serve/nowtime.json"); }

    DevSchoolRequest lastRequest(const QString &path)
    {
        const auto list = m_school.state().requests(path);
        return list.isEmpty() ? DevSchoolRequest() : list.last();
    }

    // The time-out check's clock of the requests made from now on.
    static void setClock(std::function<qint64()> clock)
    {
        ZmHttpManager::Options options = ZmHttpManager::instance()->options();
        options.api.clock = std::move(clock);
        ZmHttpManager::instance()->setOptions(options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
        ZmHttpManager::Options options = ZmHttpManager::instance()->options();
        options.api.checkIntervalMs = 20;
        ZmHttpManager::instance()->setOptions(options);
    }

    void cleanup()
    {
        setClock(nullptr);
        m_school.faults().clear();
        m_school.trust(true);
        setApiToken(QString());
    }

    void tokenHeaderOnlyOnceSet()
    {
        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 30000), &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.successes, 1);
        DevSchoolRequest r = lastRequest(nowTimePath());
        QVERIFY(!r.headers.contains(QStringLiteral("auth-token")));
        QCOMPARE(r.headers.value(QStringLiteral("client-version")), QStringLiteral("1000"));
        QCOMPARE(r.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));

        setApiToken(QStringLiteral("tok-1"));
        ZmOutcome second;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 30000), &second);
        QVERIFY(zmWaitDeleted(second));
        r = lastRequest(nowTimePath());
        QCOMPARE(r.headers.value(QStringLiteral("auth-token")), QStringLiteral("tok-1"));

        // GET carries the same headers, the JSON content type included.
        ZmOutcome get;
        zmWatch(ZmHttpManager::instance()->get(m_school.school->httpsBaseUrl() + QStringLiteral("/files/courseware/demo/plugins/index.json"), 30000), &get);
        QVERIFY(zmWaitDeleted(get));
        QCOMPARE(get.successes, 1);
        r = lastRequest(QStringLiteral("/files/courseware/demo/plugins/index.json"));
        QCOMPARE(r.method, QStringLiteral("GET"));
        QCOMPARE(r.headers.value(QStringLiteral("auth-token")), QStringLiteral("tok-1"));
        QCOMPARE(r.headers.value(QStringLiteral("content-type")), QStringLiteral("application/json"));
    }

    void languageByRole_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("language");
        QTest::newRow("none") << -1 << "zh-cn";
        QTest::newRow("teacher") << 0 << "en-us";
        QTest::newRow("student") << 1 << "zh-cn";
        QTest::newRow("supervisor") << 3 << "zh-cn";
    }

    void languageByRole()
    {
        QFETCH(int, type);
        QFETCH(QString, language);
        ZmAppConfig::instance().userInfo().type = type;
        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 30000), &out);
        QVERIFY(zmWaitDeleted(out));
        ZmAppConfig::instance().userInfo().type = -1;
        QCOMPARE(lastRequest(nowTimePath()).headers.value(QStringLiteral("language")), language);
    }

    void outcomes_data()
    {
        QTest::addColumn<int>("fault"); // -1: none
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("errType"); // -1: success, -2: failure of type 0 or 1
        QTest::addColumn<int>("errCode");
        QTest::addColumn<QString>("err");
        const int none = -1;
        QTest::newRow("json object") << none << QByteArray() << 0 << -1 << 0 << "";
        QTest::newRow("empty object") << int(DevSchoolFault::Body) << QByteArray("{}") << 0 << -1 << 0 << "";
        QTest::newRow("empty array") << int(DevSchoolFault::Body) << QByteArray("[]") << 0 << -1 << 0 << "";
        QTest::newRow("empty body") << int(DevSchoolFault::Body) << QByteArray("") << 0 << 0 << -333 << "json parse error !";
        QTest::newRow("not json") << int(DevSchoolFault::NotJson) << QByteArray() << 0 << 0 << -333 << "json parse error !";
        // The client sees a truncated body, or the closed connection: either way one failure.
        QTest::newRow("cut short") << int(DevSchoolFault::CutShort) << QByteArray() << 0 << -2 << 0 << "";
        QTest::newRow("404") << int(DevSchoolFault::Status) << QByteArray() << 404 << 1 << 404 << "network error !";
        QTest::newRow("500") << int(DevSchoolFault::Status) << QByteArray() << 500 << 1 << 500 << "network error !";
        QTest::newRow("redirect not followed") << int(DevSchoolFault::Redirect) << QByteArray() << 302 << 0 << -333 << "json parse error !";
        QTest::newRow("silent server") << int(DevSchoolFault::Stall) << QByteArray() << 0 << 3 << -10000 << "http timeout !";
    }

    void outcomes()
    {
        QFETCH(int, fault);
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        QFETCH(int, errType);
        QFETCH(int, errCode);
        QFETCH(QString, err);
        if (fault >= 0) {
            DevSchoolFault f;
            f.kind = DevSchoolFault::Kind(fault);
            f.path = nowTimePath();
            f.body = body;
            f.status = status;
            f.afterBytes = 5;
            f.location = QStringLiteral("/elsewhere");
            m_school.faults().add(f);
        }
        // Only the silent server's answer never comes: a short time-out ends it.
        // Every other answer has all the time it needs.
        const int timeoutMs = errType == 3 ? 300 : 60000;
        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), timeoutMs), &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        if (errType == -1) {
            QCOMPARE(out.successes, 1);
            QVERIFY(!out.body.isEmpty());
        } else if (errType == -2) {
            QCOMPARE(out.fails, 1);
            QVERIFY(out.errType == 0 || out.errType == 1);
        } else {
            QCOMPARE(out.fails, 1);
            QCOMPARE(out.errType, errType);
            QCOMPARE(out.errCode, errCode);
            QCOMPARE(out.err, err);
        }
    }

    // Bodies over the inline limit are checked on a worker thread: their
    // outcome comes in a later turn of the event loop, the same as a small
    // body's, and a body that is not JSON still fails as such.
    void bodyCheckedOnWorker_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<bool>("json");
        QTest::addColumn<bool>("onWorker");
        const QByteArray large = largeJson(2 * 1024 * 1024);
        QTest::newRow("small json, inline") << QByteArray("{\"status\":\"1\"}") << true << false;
        QTest::newRow("small, cut, inline") << QByteArray("{\"status\":") << false << false;
        QTest::newRow("large json, on a worker") << large << true << true;
        QTest::newRow("large, cut, on a worker") << large.left(large.size() - 2) << false << true;
        QTest::newRow("large, stray byte, on a worker")
            << QByteArray(large).insert(large.indexOf("},{", 1000) + 1, '#') << false << true;
    }

    void bodyCheckedOnWorker()
    {
        QFETCH(QByteArray, body);
        QFETCH(bool, json);
        QFETCH(bool, onWorker);
        FinishedReplyTransport transport(body);
        ZmHttpRequestOptions options;
        options.inlineCheckBytes = 64 * 1024;
        ZmOutcome out;
        QStringList order;
        auto *request = new ZmHttpRequest(&transport, localCall(), 60000, options);
        ZmRequestGuard<ZmHttpRequest> guard{request};
        zmWatch(request, &out);
        QByteArray bytes;
        connect(request, &ZmHttpRequest::onSuccess, this, [&order] { order << QStringLiteral("success"); });
        connect(request, &ZmHttpRequest::onSuccessByte, this, [&order, &bytes](const QByteArray &b) {
            order << QStringLiteral("bytes");
            bytes = b;
        });
        connect(request, &ZmHttpRequest::onFinish, this, [&order] { order << QStringLiteral("finish"); });
        transport.finish();
        QCOMPARE(out.outcomes(), onWorker ? 0 : 1);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        if (json) {
            QCOMPARE(out.successes, 1);
            QCOMPARE(out.body.toUtf8(), body);
            QCOMPARE(bytes, body);
            QCOMPARE(order, QStringList({QStringLiteral("success"), QStringLiteral("bytes"), QStringLiteral("finish")}));
        } else {
            QCOMPARE(out.fails, 1);
            QCOMPARE(out.errType, int(ZmHttpRequest::JsonError));
            QCOMPARE(out.errCode, -333);
        }
    }

    // A request quit or deleted while its body is being checked: the check's
    // result goes nowhere (under AddressSanitizer: nothing is read after its
    // deletion), and a quit request reports the quit alone.
    void endedWhileBodyChecked_data()
    {
        QTest::addColumn<bool>("deleteIt"); // false: quit
        QTest::addColumn<int>("check"); // when the request ends: 0 waiting for a thread, 1 running, 2 done, unreported
        for (bool deleteIt : {false, true}) {
            const char *how = deleteIt ? "deleted" : "quit";
            QTest::addRow("%s, check waiting", how) << deleteIt << 0;
            QTest::addRow("%s, check running", how) << deleteIt << 1;
            QTest::addRow("%s, check done", how) << deleteIt << 2;
        }
    }

    void endedWhileBodyChecked()
    {
        QFETCH(bool, deleteIt);
        QFETCH(int, check);
        // The checks' one thread, held by the test until the request has ended.
        QThreadPool checkers;
        checkers.setMaxThreadCount(1);
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        if (check == 0)
            checkers.start([released] { released.wait(); });
        else
            release.set_value();
        ZmHttpRequestOptions options;
        options.checkThreads = &checkers;
        FinishedReplyTransport transport(largeJson(4 * 1024 * 1024));
        ZmOutcome out;
        auto *request = new ZmHttpRequest(&transport, localCall(), 60000, options);
        ZmRequestGuard<ZmHttpRequest> guard{request};
        zmWatch(request, &out);
        transport.finish();
        if (check == 2)
            checkers.waitForDone(); // its result waits in the event queue
        QCOMPARE(out.outcomes(), 0);
        if (deleteIt)
            delete request;
        else
            request->quit();
        if (check == 0)
            release.set_value();
        checkers.waitForDone();
        QVERIFY(zmWaitDeleted(out));
        // The check's end is reported from the event loop: a few turns more.
        for (int i = 0; i < 10; ++i)
            QCoreApplication::processEvents();
        QCOMPARE(out.successes + out.fails, 0);
        QCOMPARE(out.quits, deleteIt ? 0 : 1);
        QCOMPARE(out.finishes, deleteIt ? 0 : 1);
    }

    void refusedConnection()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        const quint16 port = probe.serverPort();
        probe.close();
        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(QStringLiteral("http://127.0.0.1:%1/api/x.json").arg(port), QString(), 30000), &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QCOMPARE(out.errType, 1);
        QCOMPARE(out.errCode, 0);
    }

    void untrustedCertificate()
    {
        m_school.trust(false);
        ZmOutcome out;
        // A host name of its own, so that no connection made earlier is reused.
        const QString url = QStringLiteral("https://localhost:%1/api/serve/nowtime.json").arg(m_school.school->httpsPort());
        zmWatch(ZmHttpManager::instance()->post(url, QString(), 30000), &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QCOMPARE(out.errType, 2);
        QCOMPARE(out.errCode, -1000);
        QCOMPARE(out.err, QStringLiteral("ssl error !"));
    }

    void timeoutOnlyAfterItsTime()
    {
        setClock(testClock);
        DevSchoolFault f;
        f.kind = DevSchoolFault::Stall;
        f.path = nowTimePath();
        f.times = 2;
        m_school.faults().add(f);

        // Answered after many checks but before its 2 s: a success.
        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 2000), &out);
        QVERIFY(QTest::qWaitFor([this] { return m_school.faults().heldCount() == 1; }, 60000));
        g_clockMs += 2000;
        QTest::qWait(200); // ten checks at the edge of the time-out
        QVERIFY(!out.deleted);
        m_school.faults().releaseStalls();
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.fails, 0);

        // One millisecond more, and it is over.
        ZmOutcome late;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 2000), &late);
        QVERIFY(QTest::qWaitFor([this] { return m_school.faults().heldCount() == 1; }, 60000));
        g_clockMs += 2001;
        QVERIFY(zmWaitDeleted(late));
        QCOMPARE(late.fails, 1);
        QCOMPARE(late.errType, 3);
        QCOMPARE(late.err, QStringLiteral("http timeout !"));
    }

    void quitGivesQuitOnly()
    {
        DevSchoolFault f;
        f.kind = DevSchoolFault::Stall;
        f.path = nowTimePath();
        m_school.faults().add(f);
        ZmOutcome out;
        ZmHttpRequest *request = ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 30000);
        zmWatch(request, &out);
        QTRY_VERIFY(m_school.faults().heldCount() == 1);
        request->quit();
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.quits, 1);
        QCOMPARE(out.successes + out.fails, 0);
        QCOMPARE(out.finishes, 1);
    }

    void userDataTravelsWithTheRequest()
    {
        ZmHttpRequest *request = apiServeNowTime();
        request->setUserData(QVariant(42));
        int seen = 0;
        connect(request, &ZmHttpRequest::onSuccess, this, [&seen, request] { seen = request->userData().toInt(); });
        ZmOutcome out;
        zmWatch(request, &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(seen, 42);
    }

    // The network module still loading when the first request comes: the
    // request waits for the load, then goes out as usual.
    void requestBeforeModuleReadyCompletes()
    {
        std::promise<void> waiting;
        const std::shared_future<void> waited = waiting.get_future().share();
        bool told = false;
        ZmSideModuleLoader loader(
            [waited](std::string *) -> const void * {
                waited.wait(); // until a request waits for this load
                return zmNetApi();
            },
            std::chrono::seconds(120), [&waiting, &told] {
                if (!told)
                    waiting.set_value();
                told = true;
            });
        loader.prepare();
        ZmHttpManager manager([&loader] { return static_cast<const ZmNetApi *>(loader.get(nullptr)); });
        ZmOutcome out;
        zmWatch(manager.post(nowTimeUrl(), QString(), 30000), &out);
        QVERIFY(told);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.finishes, 1);
        manager.stop();
    }

    // Without the network module every request fails with a network error,
    // from the event loop, and the reason is logged.
    void missingModuleFailsRequests()
    {
        ZmSideModuleLoader loader(
            [](std::string *error) -> const void * {
                *error = "zemiko-net.so: cannot open shared object file";
                return nullptr;
            },
            std::chrono::seconds(120));
        std::string error;
        QVERIFY(!loader.get(&error));
        QCOMPARE(QString::fromStdString(error), QStringLiteral("zemiko-net.so: cannot open shared object file"));

        ZmHttpManager manager([&loader] { return static_cast<const ZmNetApi *>(loader.get(nullptr)); });
        QTest::ignoreMessage(QtCriticalMsg, "no request can be sent: the network module is missing");
        for (int i = 0; i < 2; ++i) {
            ZmOutcome out;
            ZmHttpRequest *request = manager.post(nowTimeUrl(), QString(), 30000);
            zmWatch(request, &out); // connected after the call: the failure comes later
            QVERIFY(zmWaitDeleted(out));
            QCOMPARE(out.fails, 1);
            QCOMPARE(out.errType, int(ZmHttpRequest::NetworkError));
            QCOMPARE(out.finishes, 1);
        }
    }

    // A load that takes longer than the wait fails the caller that waited;
    // a later caller gets the module once it is loaded.
    void loadLongerThanTheWait()
    {
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        ZmSideModuleLoader loader(
            [released](std::string *) -> const void * {
                released.wait();
                return zmNetApi();
            },
            std::chrono::milliseconds(0));
        loader.prepare();
        std::string error;
        QVERIFY(!loader.get(&error));
        QVERIFY2(error.find("still loading") != std::string::npos, error.c_str());
        release.set_value();
        QVERIFY(QTest::qWaitFor([&loader] { return loader.get(nullptr) == zmNetApi(); }, 60000));
    }

    // Last: the manager cannot be restarted.
    void requestAfterStopFails()
    {
        // A request still open when the manager stops loses its reply with
        // it, and still ends with exactly one outcome.
        DevSchoolFault f;
        f.kind = DevSchoolFault::Stall;
        f.path = nowTimePath();
        m_school.faults().add(f);
        setClock(testClock);
        ZmOutcome open;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 300), &open);
        QVERIFY(QTest::qWaitFor([this] { return m_school.faults().heldCount() == 1; }, 60000));
        ZmHttpManager::instance()->stop();
        QVERIFY(letTimePass(open, 301));
        QVERIFY(zmWaitDeleted(open));
        QCOMPARE(open.outcomes(), 1);
        QCOMPARE(open.finishes, 1);
        QCOMPARE(open.errType, 3);
        m_school.faults().releaseStalls();

        ZmOutcome out;
        zmWatch(ZmHttpManager::instance()->post(nowTimeUrl(), QString(), 30000), &out);
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.errType, 1);
        QCOMPARE(out.finishes, 1);
    }
};

ZM_TEST_GUILESS_MAIN(TestZmHttpRequest)
#include "tst_zmhttprequest.moc"
