/*
 * Uploads files through OssUploadThread to a local school server's object storage, then checks the
 * signals the front emits, the requests the storage recorded and the bytes it holds. A run goes
 * through upload(), which sets up a front, and runUpload(), which collects its signals into a
 * RunResult; tests that stop or restart a front drive it by hand. Resume tests first plant an
 * unfinished upload with the SDK, then clear the request log so that it shows the run alone. The
 * fixture is shared by all tests, and init() puts its switches back before each test function and
 * data row. The SDK has to be initialised before the first client is made and is shut down after
 * the last test.
 */
#include "uploadfixture.h"
#include "zmlogcapture.h"
#include "zmtestmain.h"

#include "devschoolfaults.h"

#include "utils/uploader/ossmutipartuploader.h"
#include "osssdk.h"
#include "utils/uploader/ossuploadthread.h"

#include <sstream>

using namespace AlibabaCloud::OSS;

namespace {
// Part size in bytes that the tests expect, and also the smallest size that goes multipart. A file
// of 2048001 bytes thus makes three parts: 1024000, 1024000 and 1.
constexpr qint64 kPart = 1024000;
using Seeds = QList<QPair<int, qint64>>;

// What one run reported. The ends are counted rather than flagged, so that a second success, or a
// failure after a success, shows up in a test.
struct RunResult
{
    int successes = 0;
    int failures = 0;
    // Both names come from the last success signal and stay empty when the run fails.
    QString remoteName;
    QString nodeName;
    // Reports in order of arrival, so tests can check the first, the last and the order between
    // them.
    QList<float> progress;
};

// Runs one upload through the front and waits for its end.
RunResult runUpload(OssUploadThread &front)
{
    RunResult out;
    // Context of the three connections. It is declared after the result and so destroyed before
    // it, which cuts the connections before the captured reference goes stale.
    QObject ctx;
    QObject::connect(&front, &OssUploadThread::onUploadSuccess, &ctx, [&](QString, QString remote, QString node) {
        ++out.successes;
        out.remoteName = remote;
        out.nodeName = node;
    });
    QObject::connect(&front, &OssUploadThread::onUploadFailed, &ctx, [&](QString) { ++out.failures; });
    QObject::connect(&front, &OssUploadThread::onUploadProgress, &ctx, [&](QString, float p) { out.progress << p; });
    front.start();
    // The macro leaves its function with a plain return on timeout, which a function returning a
    // RunResult can't do, so it sits in a lambda of its own. After a timeout this function still
    // returns, with both counters at 0, and the caller's checks fail as well.
    [&] { QTRY_VERIFY_WITH_TIMEOUT(out.successes + out.failures > 0, 30000); }();
    QTest::qWait(20); // nothing more may follow
    return out;
}

// An empty bucket, endpoint or node is passed on to the front as it is, so the defaults are
// applied by the code under test and not here.
RunResult upload(const QString &file, const QString &remote, const QString &bucket = QString(),
               const QString &endpoint = QString(), const QString &node = QString())
{
    OssUploadThread front;
    front.setFileName(file);
    front.setRemoteName(remote);
    front.setBucketName(bucket);
    front.setEndpoint(endpoint);
    front.setNodeName(node);
    return runUpload(front);
}
} // namespace

class TestOssUploaders : public QObject
{
    Q_OBJECT

private:
    // One server and storage for the whole class. Tests that store objects use separate keys, so
    // that an object from one can't satisfy or disturb another.
    UploadFixture fx;

    // A client of the tests' own that talks to the same service as the uploaders. It signs with
    // the demo credentials directly, whatever fx.configure() was given. Call it after
    // initTestCase(), since the SDK must be initialised first.
    std::unique_ptr<OssClient> sdk()
    {
        return std::make_unique<OssClient>((fx.school->baseUrl() + DevSchoolStorage::objectEndpointPath()).toStdString(),
                                           DevSchoolStorage::demoAccessKeyId().toStdString(),
                                           DevSchoolStorage::demoAccessKeySecret().toStdString(), ClientConfiguration());
    }

    // Starts an unfinished upload of the key with the given parts (number, size) of `data`.
    std::string seedUpload(const std::string &key, const QByteArray &data, const Seeds &parts)
    {
        auto client = sdk();
        // The bucket is the one the uploaders fall back to, so a later upload() with the same key
        // and no bucket can find this unfinished upload.
        const auto init = client->InitiateMultipartUpload(InitiateMultipartUploadRequest("zemiko", key));
        // An empty id stands for failure here and below; callers check for it before they rely on
        // the seeded state.
        if (!init.isSuccess())
            return std::string();
        // Part numbers start at 1, so part 3 is cut from offset 2 * 1024000 = 2048000. The size
        // may be smaller than a whole part, which is how tests plant parts that don't fill their
        // range.
        for (const auto &p : parts) {
            auto stream = std::make_shared<std::stringstream>(
                data.mid(int((p.first - 1) * kPart), int(p.second)).toStdString());
            UploadPartRequest req("zemiko", key, stream);
            req.setContentLength(p.second);
            req.setUploadId(init.result().UploadId());
            req.setPartNumber(p.first);
            if (!client->UploadPart(req).isSuccess())
                return std::string();
        }
        // No completion is sent, so the parts stay listed under this id and no object appears.
        return init.result().UploadId();
    }

private slots:
    void initTestCase()
    {
        // Comes first because the tests and the uploaders create SDK clients later on.
        initOssSdk();
        QVERIFY(fx.start());
        QVERIFY(fx.files.isValid());
    }
    void cleanupTestCase() { shutdownOssSdk(); }
    // Runs before each data row too, so a part left failing, a held request or a wrong secret from
    // one row doesn't reach the next.
    void init()
    {
        fx.configure(DevSchoolStorage::demoAccessKeySecret(), DevSchoolStorage::demoOperatorPassword());
        fx.storage().clearRequests();
        // Part numbers start at 1, so 0 matches no part and switches the failure off.
        fx.storage().failPart(0);
        fx.storage().holdRequests(QStringLiteral("uploadPart"), false);
    }

    void sizePicksUploader_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("node");
        QTest::addColumn<bool>("multipart");
        // 1023999 bytes, the largest size that still goes out as a single put.
        QTest::newRow("below one part") << qint64(kPart - 1) << QString() << false;
        // Exactly 1024000 bytes: the limit itself already belongs to multipart, even though there
        // is just one part to send.
        QTest::newRow("one whole part") << kPart << QString() << true;
        // The node name is compared with its case. This spelling doesn't select the other service,
        // so the file lands in the object storage, and the name is reported back unchanged.
        QTest::newRow("node differs in case only") << qint64(1000) << QStringLiteral("UpYun") << false;
        // Nothing is sent as content, yet the run has to succeed, store an empty object and end
        // with progress 1, so progress can't rest on a plain division by the size.
        QTest::newRow("empty file") << qint64(0) << QString() << false;
    }
    void sizePicksUploader()
    {
        QFETCH(qint64, size);
        QFETCH(QString, node);
        QFETCH(bool, multipart);
        // The row name becomes part of the key, as in "pick/one whole part.bin", so blanks in keys
        // are covered as well.
        const QString key = QStringLiteral("pick/%1.bin").arg(QTest::currentDataTag());
        // The last argument picks the content. The same number goes to UploadFixture::content()
        // below, which gives the expected bytes without reading the file back.
        const QString file = fx.makeFile(key, size, 3);
        const RunResult out = upload(file, key, QString(), QString(), node);
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.failures, 0);
        QCOMPARE(out.nodeName, node);
        // This and the next check go together: exactly one of the two upload ways may leave a
        // request, and the other must leave none.
        QCOMPARE(fx.requests(QStringLiteral("put")).size(), multipart ? 0 : 1);
        QCOMPARE(fx.requests(QStringLiteral("initiate")).size(), multipart ? 1 : 0);
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), UploadFixture::content(size, 3));
        QCOMPARE(out.progress.last(), 1.0f);
    }

    void multipartParts_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QList<int>>("parts");
        // An exact multiple of the part size must not produce an empty third part.
        QTest::newRow("two whole parts") << qint64(2048000) << QStringLiteral("mp/two.zip") << QList<int>{1, 2};
        // The third part holds the single byte left over.
        QTest::newRow("one byte more") << qint64(2048001) << QStringLiteral("mp/three.zip") << QList<int>{1, 2, 3};
        // Here the key is the point: it has to survive URL encoding and signing in each multipart
        // request. The size gives parts of 1024000 and 476000 bytes.
        QTest::newRow("non-ASCII key") << qint64(1500000) << QStringLiteral("mp/日志-é.zip") << QList<int>{1, 2};
    }
    void multipartParts()
    {
        QFETCH(qint64, size);
        QFETCH(QString, key);
        QFETCH(QList<int>, parts);
        const QString file = fx.makeFile(QStringLiteral("mp-%1.bin").arg(size), size, 7);
        const RunResult out = upload(file, key);
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.remoteName, key);
        // Compares the numbers in order of arrival, so a repeated or swapped part fails as well as
        // a missing one.
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), parts);
        QCOMPARE(fx.requests(QStringLiteral("complete")).size(), 1);
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), UploadFixture::content(size, 7));
        // Progress rises to 1 and ends there.
        QVERIFY(!out.progress.isEmpty());
        // Compares neighbours and so begins at the second report. Equal values are allowed, a step
        // back is not.
        for (int i = 1; i < out.progress.size(); ++i)
            QVERIFY(out.progress[i] >= out.progress[i - 1]);
        QCOMPARE(out.progress.last(), 1.0f);
        QCOMPARE(fx.storage().unfinishedUploads(), 0);
    }

    // A stored object counts as done only when it has the local size.
    void existingObject_data()
    {
        QTest::addColumn<qint64>("storedSize");
        QTest::addColumn<bool>("sent");
        // The stored bytes differ from the local file's, but the size alone decides, so nothing is
        // sent.
        QTest::newRow("same size: skipped") << qint64(1100000) << false;
        // A difference of one byte is enough to send the file again.
        QTest::newRow("other size: replaced") << qint64(1099999) << true;
    }
    void existingObject()
    {
        QFETCH(qint64, storedSize);
        QFETCH(bool, sent);
        const QString key = QStringLiteral("exist/%1.zip").arg(storedSize);
        QVERIFY(fx.storage().putObject(QStringLiteral("zemiko"), key, UploadFixture::content(storedSize, 1)));
        // 1100000 bytes is above one part, so a run that does send is seen as an initiate request.
        const QString file = fx.makeFile(QStringLiteral("exist.bin"), 1100000, 2);
        const RunResult out = upload(file, key);
        QCOMPARE(out.successes, 1);
        // Holds for the skipped row too: a skipped upload still reports full progress.
        QCOMPARE(out.progress.last(), 1.0f);
        QCOMPARE(fx.requests(QStringLiteral("initiate")).size(), sent ? 1 : 0);
        // In the skipped row both sizes are 1100000, so this says little there; the missing
        // initiate request above is what proves the skip.
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key).size(), int(sent ? 1100000 : storedSize));
        if (sent)
            QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), UploadFixture::content(1100000, 2));
    }

    void resumeFromListedParts()
    {
        // 4096500 bytes make five parts, the last one of 500 bytes. With parts 1 to 3 seeded, 4
        // and 5 remain to be sent.
        const qint64 size = 4 * kPart + 500;
        const QByteArray data = UploadFixture::content(size, 9);
        const QString key = QStringLiteral("resume/ok.zip");
        QVERIFY(!seedUpload(key.toStdString(), data, {{1, kPart}, {2, kPart}, {3, kPart}}).empty());
        // Seeding goes through the same service and leaves its own initiate and uploadPart
        // requests, which would be counted below.
        fx.storage().clearRequests();
        const RunResult out = upload(fx.makeFile(QStringLiteral("resume.bin"), size, 9), key);
        QCOMPARE(out.successes, 1);
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), (QList<int>{4, 5}));
        QCOMPARE(fx.requests(QStringLiteral("initiate")).size(), 0);
        // Reused parts count as done from the first report on: 3072000 of 4096500 bytes, about
        // 0.75.
        QVERIFY(out.progress.first() >= float(3 * kPart) / float(size));
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), data);
    }

    // Listed parts are reused only where they fill their range; the upload
    // completes with exactly parts 1..N.
    void resumeChecksListedParts_data()
    {
        QTest::addColumn<Seeds>("seeded");
        QTest::addColumn<QList<int>>("sent");
        QTest::addColumn<int>("initiated");
        // Part 2 was seeded with 1000 bytes where 1024000 are due. Part 1 is kept, and part 2 is
        // sent again under the same upload.
        QTest::newRow("part of the wrong size is sent again")
            << Seeds{{1, kPart}, {2, 1000}} << QList<int>{2, 3} << 0;
        // The file has three parts, so a listed part 5 belongs to no range. Including it in the
        // completion would append foreign bytes, which the comparison of the stored object would
        // reveal.
        QTest::newRow("part beyond the file is left out")
            << Seeds{{1, kPart}, {5, kPart}} << QList<int>{2, 3} << 0;
        // With a first part of 5 bytes the listed upload is given up altogether: one new initiate,
        // and all three parts are sent.
        QTest::newRow("odd first part: new upload")
            << Seeds{{1, 5}} << QList<int>{1, 2, 3} << 1;
    }
    void resumeChecksListedParts()
    {
        // The alias is needed here, because the comma inside the pair type would split the macro's
        // arguments.
        QFETCH(Seeds, seeded);
        QFETCH(QList<int>, sent);
        QFETCH(int, initiated);
        // 2048010 bytes: two whole parts and a third of 10 bytes.
        const qint64 size = 2 * kPart + 10;
        // Seeded parts come from bigger data so that part 5 exists.
        const QByteArray seedData = UploadFixture::content(6 * kPart, 4);
        // Each row has its own key, so a row can't pick up an upload or object left by the one
        // before.
        const QString key = QStringLiteral("resume/%1.zip").arg(QTest::currentDataTag());
        QVERIFY(!seedUpload(key.toStdString(), seedData, seeded).empty());
        fx.storage().clearRequests();
        const RunResult out = upload(fx.makeFile(QStringLiteral("resume2.bin"), size, 4), key);
        QCOMPARE(out.successes, 1);
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), sent);
        QCOMPARE(fx.requests(QStringLiteral("initiate")).size(), initiated);
        // Part 1 of the first two rows comes from the bigger seed data, so this relies on
        // content() giving the same leading bytes for both sizes.
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), UploadFixture::content(size, 4));
    }

    void failingPartStopsTheRun()
    {
        // Part 2 of 3 is refused, so the list below can show that part 1 went before it and that
        // part 3 was not tried.
        fx.storage().failPart(2);
        const QString key = QStringLiteral("fail/part.zip");
        const RunResult out = upload(fx.makeFile(QStringLiteral("fail.bin"), 3 * kPart, 5), key);
        QCOMPARE(out.failures, 1);
        QCOMPARE(out.successes, 0);
        // The refused request is in the log as well, hence 2 is listed.
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), (QList<int>{1, 2}));
        QCOMPARE(fx.requests(QStringLiteral("complete")).size(), 0);
        QVERIFY(!fx.storage().hasObject(QStringLiteral("zemiko"), key));

        // The next run resumes the unfinished upload and sends only what is missing.
        fx.storage().failPart(0);
        // Without this the parts of the first run would be mixed into the second list.
        fx.storage().clearRequests();
        const RunResult again = upload(fx.makeFile(QStringLiteral("fail.bin"), 3 * kPart, 5), key);
        QCOMPARE(again.successes, 1);
        // Part 1 is taken over from the failed run, which shows that a failure leaves the
        // unfinished upload in place instead of aborting it.
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), (QList<int>{2, 3}));
    }

    // Empty bucket or endpoint: both uploaders use the default bucket and endpoint.
    void defaults_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("bucket");
        QTest::addColumn<QString>("endpoint");
        QTest::newRow("single, both empty") << qint64(100) << QString() << QString();
        // A given endpoint doesn't help without a bucket: this one doesn't lead to the fixture's
        // service, so the run succeeds only if it is dropped in favour of the default.
        QTest::newRow("single, bucket empty, endpoint given") << qint64(100) << QString() << QStringLiteral("127.0.0.1:1");
        QTest::newRow("multipart, both empty") << qint64(kPart + 1) << QString() << QString();
        // The reverse case: a given bucket is dropped when the endpoint is empty, and the object
        // lands in the default bucket.
        QTest::newRow("multipart, endpoint empty") << qint64(kPart + 1) << QStringLiteral("other") << QString();
    }
    void defaults()
    {
        QFETCH(qint64, size);
        QFETCH(QString, bucket);
        QFETCH(QString, endpoint);
        const QString key = QStringLiteral("defaults/%1").arg(QTest::currentDataTag());
        const RunResult out = upload(fx.makeFile(QStringLiteral("defaults.bin"), size), key, bucket, endpoint);
        QCOMPARE(out.successes, 1);
        QVERIFY(fx.storage().hasObject(QStringLiteral("zemiko"), key));
    }

    void explicitBucketAndEndpoint()
    {
        // With both values given, both are used. The endpoint is the address sdk() builds, so it
        // is the bucket that tells this case from the defaults.
        const QString endpoint = fx.school->baseUrl() + DevSchoolStorage::objectEndpointPath();
        const RunResult out = upload(fx.makeFile(QStringLiteral("explicit.bin"), kPart + 1), QStringLiteral("x.bin"),
                                   QStringLiteral("records"), endpoint);
        QCOMPARE(out.successes, 1);
        QVERIFY(fx.storage().hasObject(QStringLiteral("records"), QStringLiteral("x.bin")));
    }

    void failures_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("missingFile");
        QTest::addColumn<bool>("wrongSecret");
        QTest::newRow("missing file") << qint64(0) << true << false;
        QTest::newRow("wrong secret, single") << qint64(10) << false << true;
        QTest::newRow("wrong secret, multipart") << qint64(kPart) << false << true;
    }
    void failures()
    {
        QFETCH(qint64, size);
        QFETCH(bool, missingFile);
        QFETCH(bool, wrongSecret);
        // Applies to this row only, as init() sets the right secret again before the next one.
        if (wrongSecret)
            fx.configure(QStringLiteral("not-the-secret"), DevSchoolStorage::demoOperatorPassword());
        // The path lies in the fixture's directory, but no file is made there.
        const QString file = missingFile ? fx.files.filePath(QStringLiteral("nothing-here.zip"))
                                         : fx.makeFile(QStringLiteral("failures.bin"), size);
        const RunResult out = upload(file, QStringLiteral("failures/x.zip"));
        QCOMPARE(out.failures, 1);
        QCOMPARE(out.successes, 0);
        QVERIFY(!fx.storage().hasObject(QStringLiteral("zemiko"), QStringLiteral("failures/x.zip")));
    }

    // stop() from the front's thread while the worker is inside a part request.
    void stopDuringPart()
    {
        // Has to be set before the start, or the part could be answered before the test gets to
        // stop it.
        fx.storage().holdRequests(QStringLiteral("uploadPart"), true);
        OssUploadThread front;
        front.setFileName(fx.makeFile(QStringLiteral("stop.bin"), 2 * kPart));
        front.setRemoteName(QStringLiteral("stop/held.zip"));
        QSignalSpy failed(&front, &OssUploadThread::onUploadFailed);
        QSignalSpy success(&front, &OssUploadThread::onUploadSuccess);
        front.start();
        // One held request proves that the worker is waiting inside the part upload, so the stop
        // hits a running request and not the gap before it.
        QTRY_COMPARE_WITH_TIMEOUT(fx.storage().heldRequests(), 1, 10000);
        front.stop();
        // The failure has to come while the request is still held, so the stop can't be waiting
        // for the server's answer.
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        fx.storage().releaseHeld();
        // Gives the released answer time to arrive; it must not add a second end signal or carry
        // the upload on to its completion.
        QTest::qWait(50);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(success.size(), 0);
        QVERIFY(!front.isRunning());
        QCOMPARE(fx.requests(QStringLiteral("complete")).size(), 0);
    }

    // A stop that comes before the worker has made its client is not lost.
    void stopRightAfterStart_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("single") << qint64(1000);
        QTest::newRow("multipart") << kPart;
    }
    void stopRightAfterStart()
    {
        QFETCH(qint64, size);
        OssUploadThread front;
        front.setFileName(fx.makeFile(QStringLiteral("early.bin"), size));
        // The size keeps the keys of the two rows apart.
        front.setRemoteName(QStringLiteral("stop/early-%1.zip").arg(size));
        QSignalSpy failed(&front, &OssUploadThread::onUploadFailed);
        QSignalSpy success(&front, &OssUploadThread::onUploadSuccess);
        front.start();
        // No event loop runs between the two calls, so the stop can reach the front before the
        // worker has got anywhere.
        front.stop();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 10000);
        QCOMPARE(success.size(), 0);
        QVERIFY(!fx.storage().hasObject(QStringLiteral("zemiko"), QStringLiteral("stop/early-%1.zip").arg(size)));
    }

    void frontRunsOneUploadAtATime()
    {
        OssUploadThread front;
        front.stop(); // idle: nothing happens
        QVERIFY(!front.isRunning());
        front.setFileName(fx.makeFile(QStringLiteral("once.bin"), 2000));
        front.setRemoteName(QStringLiteral("once/a.bin"));
        QSignalSpy success(&front, &OssUploadThread::onUploadSuccess);
        front.start();
        // The front is busy with the first start, so one put and one success are expected below.
        front.start(); // ignored
        QTRY_COMPARE_WITH_TIMEOUT(success.size(), 1, 10000);
        QTest::qWait(50);
        QCOMPARE(success.size(), 1);
        QCOMPARE(fx.requests(QStringLiteral("put")).size(), 1);

        // A receiver may start the next upload from its slot.
        front.setRemoteName(QStringLiteral("once/b.bin"));
        int starts = 0;
        connect(&front, &OssUploadThread::onUploadSuccess, this, [&](QString, QString remote, QString) {
            // The counter limits this to one restart. The success of c.bin calls the slot again,
            // but the name no longer matches and the chain ends.
            if (remote == QLatin1String("once/b.bin") && starts++ == 0) {
                front.setRemoteName(QStringLiteral("once/c.bin"));
                // A start on a busy front is ignored, as shown above, so the front has to be idle
                // again by the time it emits the success.
                front.start();
            }
        });
        front.start();
        // Three successes in total: a.bin, b.bin, and c.bin started from the slot.
        QTRY_COMPARE_WITH_TIMEOUT(success.size(), 3, 10000);
        QVERIFY(fx.storage().hasObject(QStringLiteral("zemiko"), QStringLiteral("once/c.bin")));
    }

    // A size header that is no number ends the upload as a failure; nothing
    // is thrown on the worker thread.
    void badObjectSizeHeader_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::newRow("not a number") << QByteArray("twelve");
        // Made of digits only, but larger than 9223372036854775807, the top of the signed 64-bit
        // range, so the conversion itself has to report the overflow.
        QTest::newRow("beyond 64 bits") << QByteArray("99999999999999999999999");
        // Parses well as a number, so a check of the conversion alone would let it through.
        QTest::newRow("negative") << QByteArray("-5");
    }
    void badObjectSizeHeader()
    {
        QFETCH(QByteArray, value);
        DevSchoolFault f;
        f.kind = DevSchoolFault::Header;
        f.path = DevSchoolStorage::objectEndpointPath() + QStringLiteral("/*");
        f.status = 200;
        f.headerName = "x-oss-object-size";
        f.headerValue = value;
        fx.school->faults().add(f); // the run's first request asks for the object's size
        // Turns the blanks of the row names into dashes, as in "size/not-a-number.zip".
        const QString key = QStringLiteral("size/%1.zip").arg(QTest::currentDataTag()).replace(QLatin1Char(' '), QLatin1Char('-'));
        const RunResult out = upload(fx.makeFile(QStringLiteral("size.bin"), kPart + 10, 3), key);
        // Done before the checks, because a failing check leaves the function at once and init()
        // doesn't remove faults itself.
        fx.school->faults().clear();
        QCOMPARE(out.failures, 1);
        QCOMPARE(out.successes, 0);
        QCOMPARE(fx.requests(QStringLiteral("uploadPart")).size(), 0);
    }

    // An unfinished upload of the same key that holds another file's parts:
    // a part is reused only when it holds this file's bytes.
    void resumeReusesOnlyTheSameContent()
    {
        const qint64 size = 3 * kPart;
        const QString key = QStringLiteral("resume/other-file.zip");
        // Both seeded parts have the right number and size, so nothing but their content tells
        // them from the parts of the local file.
        QVERIFY(!seedUpload(key.toStdString(), UploadFixture::content(size, 7), {{1, kPart}, {2, kPart}}).empty());
        fx.storage().clearRequests();
        const RunResult out = upload(fx.makeFile(QStringLiteral("other.bin"), size, 8), key);
        QCOMPARE(out.successes, 1);
        // No check is made on initiate requests: the parts may be replaced in the old upload or
        // sent to a new one.
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), (QList<int>{1, 2, 3}));
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), UploadFixture::content(size, 8));
    }

    // Texts of the storage service go into the log escaped: a line break in
    // an error message cannot forge a log line.
    void serverTextIsLoggedEscaped()
    {
        DevSchoolFault f;
        f.kind = DevSchoolFault::Status;
        f.path = DevSchoolStorage::objectEndpointPath() + QStringLiteral("/*");
        f.status = 403;
        // The JSON escapes turn into a real line break and an escape character once the body is
        // parsed, so the text reaches the logging code with raw control characters.
        f.body = "{\"code\":\"Denied\",\"message\":\"denied\\n12:00:00:000  I  1 [ forged : 1] upload success !\\u001b[2J\"}";
        fx.school->faults().add(f);
        ZmLogCapture log;
        const RunResult out = upload(fx.makeFile(QStringLiteral("small.bin"), 100), QStringLiteral("log/forged.zip"));
        fx.school->faults().clear();
        QCOMPARE(out.failures, 1);
        // The key contains the word too, so a further line naming the key would be counted here
        // and fail the next check.
        const QStringList lines = log.containing(QStringLiteral("forged"));
        QCOMPARE(lines.size(), 1);
        QVERIFY2(!lines.first().contains(QLatin1Char('\n')) && !lines.first().contains(QChar(0x1b)), qPrintable(lines.first()));
        // The line break has to appear as two characters, a backslash and an n, with the text
        // after it still on the same line.
        QVERIFY(lines.first().contains(QStringLiteral("denied\\n12:00:00:000")));
    }
};

// The class with Q_OBJECT is defined in this source file, so its generated moc code has to be
// included below, after the definition.
ZM_TEST_GUILESS_MAIN(TestOssUploaders)
#include "tst_ossuploaders.moc"
