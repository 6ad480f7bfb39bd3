/*
 * Drives OssUploadThread with the node "upyun" against the fixture's storage service and checks
 * the signals, the block requests and the stored objects. The helper upload() runs one file to its
 * end and returns a Run, while blocks() reads back which blocks the service received. Most of the
 * upload tests set a switch on the storage first, such as a failing stage, a block order or a held
 * request, and then compare what was sent. init() resets those switches and the request log before
 * each test function and data row. Two static helpers of the uploader, the date and the HMAC, are
 * tested directly without a server request.
 */
#include "uploadfixture.h"
#include "zmtestmain.h"

#include "utils/uploader/ossuploadthread.h"
#include "utils/uploader/upyunmutipartuploader.h"

#include <QMessageAuthenticationCode>
#include <QRegularExpression>

namespace {
// Block size in bytes that the tests expect. Blocks are numbered from 0, unlike the parts of the
// other uploader, so block 2 starts at 2097152.
constexpr qint64 kBlock = 1048576;

struct Run
{
    int successes = 0;
    int failures = 0;
    // The name the service stored the file under, which differs from the requested one; tests need
    // it to look the object up.
    QString remoteName;
    QList<float> progress;
};
} // namespace

class TestUpyunUploader : public QObject
{
    Q_OBJECT

private:
    UploadFixture fx;

    Run upload(const QString &file, const QString &remote, const QString &bucket = QStringLiteral("zemiko"),
               int transferTimeoutMs = 0)
    {
        // Declared before the front and so destroyed after it; the lambdas hold references to it
        // for as long as the front can emit.
        Run run;
        OssUploadThread front;
        front.setNodeName(QStringLiteral("upyun"));
        front.setFileName(file);
        front.setRemoteName(remote);
        front.setBucketName(bucket);
        front.setTransferTimeout(transferTimeoutMs);
        connect(&front, &OssUploadThread::onUploadSuccess, this, [&](QString, QString r, QString node) {
            // Counted before the node is checked: a failing check leaves the lambda at once, and
            // the wait below would then run into its timeout.
            ++run.successes;
            run.remoteName = r;
            QCOMPARE(node, QStringLiteral("upyun"));
        });
        connect(&front, &OssUploadThread::onUploadFailed, this, [&](QString) { ++run.failures; });
        connect(&front, &OssUploadThread::onUploadProgress, this, [&](QString, float p) { run.progress << p; });
        front.start();
        // Wrapped in a lambda because the macro returns without a value on timeout, which this
        // function can't do.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(run.successes + run.failures > 0, 60000); }();
        // Leaves time for a wrong second end signal to be counted.
        QTest::qWait(20);
        return run;
    }

    QList<int> blocks()
    {
        QList<int> out;
        // Keeps the order of arrival, repeats and refused blocks, so a list such as 0, 0, 1 shows
        // exactly what was asked of the service.
        for (const auto &r : fx.requests(QStringLiteral("upload")))
            out << r.part;
        return out;
    }

private slots:
    void initTestCase() { QVERIFY(fx.start()); }
    void init()
    {
        fx.configure(DevSchoolStorage::demoAccessKeySecret(), DevSchoolStorage::demoOperatorPassword());
        fx.storage().clearRequests();
        fx.storage().failRestStage(QString());
        fx.storage().setRestOmitNextPart(false);
        fx.storage().setRestBlockOrder({});
        fx.storage().holdRequests(QStringLiteral("upload"), false);
    }

    void dateIgnoresTheLocale()
    {
        // Keeps the current default locale so that it can be set again below; the default is
        // global to the process.
        const QLocale saved;
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // The single-digit day, hour, minute and second show that the fields are padded with
        // zeros. The time is already UTC, so no shift is involved.
        const QDateTime t(QDate(2021, 3, 5), QTime(7, 4, 9), Qt::UTC);
        QCOMPARE(UpyunMutipartUploader::httpDate(t), QStringLiteral("Fri, 05 Mar 2021 07:04:09 GMT"));
        QLocale::setDefault(saved);
    }

    void hmacSha1_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("short key") << QByteArray("0123456789abcdef0123456789abcdef");
        // SHA-1 works on blocks of 64 bytes. A key of exactly that length is used as it is, a
        // shorter one is padded with zeros, and a longer one is replaced by its 20-byte hash.
        QTest::newRow("64-byte key") << QByteArray(64, 'k');
        QTest::newRow("long key is hashed first") << QByteArray(100, 'x');
        QTest::newRow("empty key") << QByteArray();
    }
    void hmacSha1()
    {
        QFETCH(QByteArray, key);
        const QByteArray message("PUT&/zemiko/tolm/a.jpg&Fri, 05 Mar 2021 07:04:09 GMT");
        // Qt's own implementation gives the expected value. It returns the raw digest, so the
        // uploader's function must return raw bytes too and not hex text.
        QCOMPARE(UpyunMutipartUploader::hmacSha1(key, message),
                 QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1));
    }

    // The path, the signature and the reported name of an avatar upload.
    void avatarPath()
    {
        const QString file = fx.makeFile(QStringLiteral("12-345.jpg"), 5000, 1);
        const Run run = upload(file, QStringLiteral("zemiko-avatar/12-345.jpg"));
        QCOMPARE(run.failures, 0);
        QCOMPARE(run.successes, 1);
        // The requested "zemiko-avatar/12-345.jpg" gains a leading folder, its base name becomes a
        // folder, and the file name becomes 32 hex digits with the old suffix.
        const QRegularExpression shape(QStringLiteral("^tolm/zemiko-avatar/12-345/[0-9a-f]{32}\\.jpg$"));
        QVERIFY2(shape.match(run.remoteName).hasMatch(), qPrintable(run.remoteName));
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), run.remoteName), UploadFixture::content(5000, 1));
        // 5000 bytes fit in one block, so the single report is the final one.
        QCOMPARE(run.progress, (QList<float>{1.0f}));
        const auto init = fx.requests(QStringLiteral("initiate"));
        QCOMPARE(init.size(), 1);
        QCOMPARE(init.first().type, QStringLiteral("image/jpeg"));
    }

    void multipartType_data()
    {
        QTest::addColumn<QString>("remote");
        QTest::addColumn<QString>("type");
        QTest::newRow("mp4") << QStringLiteral("rec/a.mp4") << QStringLiteral("video/mp4");
        // The suffix is compared with its case, so the upper-case form falls back to the image
        // type.
        QTest::newRow("MP4") << QStringLiteral("rec/b.MP4") << QStringLiteral("image/jpeg");
        // Names that don't end in mp4 get the JPEG type, even when they belong to another image
        // format.
        QTest::newRow("png") << QStringLiteral("rec/c.png") << QStringLiteral("image/jpeg");
    }
    void multipartType()
    {
        QFETCH(QString, remote);
        QFETCH(QString, type);
        // The local file ends in .bin in all rows, so the type can only come from the remote name.
        const Run run = upload(fx.makeFile(QStringLiteral("t.bin"), 10), remote);
        QCOMPARE(run.successes, 1);
        QCOMPARE(fx.requests(QStringLiteral("initiate")).first().type, type);
    }

    // The service decides which block comes next.
    void blockSteering_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QList<int>>("sent");
        // 2097159 bytes make two whole blocks and a third of 7 bytes.
        QTest::newRow("in order") << 2 * kBlock + 7 << QList<int>{} << QList<int>{0, 1, 2};
        // The short last block goes first here, so its offset must come from the block number and
        // not from the bytes sent so far.
        QTest::newRow("backwards") << 2 * kBlock + 7 << QList<int>{2, 1, 0} << QList<int>{2, 1, 0};
        // A repeated block is sent again without question. It also adds a progress report, so
        // three reports are expected for a file of two blocks.
        QTest::newRow("one block asked twice") << kBlock + 1 << QList<int>{0, 0, 1} << QList<int>{0, 0, 1};
    }
    void blockSteering()
    {
        QFETCH(qint64, size);
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, sent);
        fx.storage().setRestBlockOrder(order);
        const Run run = upload(fx.makeFile(QStringLiteral("steer.bin"), size, 6), QStringLiteral("steer/v.mp4"));
        QCOMPARE(run.successes, 1);
        QCOMPARE(blocks(), sent);
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), run.remoteName), UploadFixture::content(size, 6));
        // No report for the end marker: the 1.0 comes after the completion only.
        QCOMPARE(run.progress.size(), sent.size());
        QCOMPARE(run.progress.last(), 1.0f);
    }

    void failures_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QString>("stage");
        QTest::addColumn<int>("block");
        QTest::addColumn<bool>("omitNext");
        QTest::addColumn<QList<int>>("order");
        QTest::addColumn<QList<int>>("sent");
        QTest::newRow("initiate fails") << kBlock << "initiate" << -1 << false << QList<int>{} << QList<int>{};
        // The refused block 1 is logged and listed; block 2 is not tried.
        QTest::newRow("second block fails") << 3 * kBlock << "upload" << 1 << false << QList<int>{} << QList<int>{0, 1};
        QTest::newRow("complete fails") << kBlock << "complete" << -1 << false << QList<int>{} << QList<int>{0};
        // Block 0 is accepted, but the answer doesn't name the next one. The uploader has to give
        // up instead of going on with block 1 by itself.
        QTest::newRow("no next part id") << 2 * kBlock << "" << -1 << true << QList<int>{} << QList<int>{0};
        // The file ends at byte 1048576, just where block 1 would begin. There is nothing to read,
        // so the run fails without sending that request.
        QTest::newRow("asked for a block past the end") << kBlock << "" << -1 << false << QList<int>{0, 1} << QList<int>{0};
        // An empty file: the service asks for no block, and block -1 yields no data.
        QTest::newRow("empty file, no block to send") << qint64(0) << "" << -1 << false << QList<int>{} << QList<int>{};
    }
    void failures()
    {
        QFETCH(qint64, size);
        QFETCH(QString, stage);
        QFETCH(int, block);
        QFETCH(bool, omitNext);
        QFETCH(QList<int>, order);
        QFETCH(QList<int>, sent);
        fx.storage().failRestStage(stage, block);
        fx.storage().setRestOmitNextPart(omitNext);
        fx.storage().setRestBlockOrder(order);
        const Run run = upload(fx.makeFile(QStringLiteral("fail.bin"), size), QStringLiteral("fail/v.mp4"));
        QCOMPARE(run.failures, 1);
        QCOMPARE(run.successes, 0);
        QCOMPARE(blocks(), sent);
        // A completion may reach the service only in the row where the completion itself is
        // refused; in the others the run has to end earlier.
        QCOMPARE(fx.requests(QStringLiteral("complete")).size(), stage == QLatin1String("complete") ? 1 : 0);
        // The hex part of the stored name isn't known beforehand, so the keys are searched for the
        // part that is.
        QVERIFY(fx.storage().objectKeys(QStringLiteral("zemiko")).filter(QStringLiteral("fail/v")).isEmpty());
    }

    void refusedSignature()
    {
        fx.configure(DevSchoolStorage::demoAccessKeySecret(), QStringLiteral("wrong-passwd"));
        const Run run = upload(fx.makeFile(QStringLiteral("sig.bin"), 10), QStringLiteral("sig/a.jpg"));
        QCOMPARE(run.failures, 1);
        const auto init = fx.requests(QStringLiteral("initiate"));
        // A single request shows that a refused signature is not tried again.
        QCOMPARE(init.size(), 1);
        QCOMPARE(init.first().status, 401);
    }

    void missingFileFailsAtOnce()
    {
        OssUploadThread front;
        front.setNodeName(QStringLiteral("upyun"));
        front.setFileName(fx.files.filePath(QStringLiteral("absent.jpg")));
        front.setRemoteName(QStringLiteral("a/absent.jpg"));
        QSignalSpy failed(&front, &OssUploadThread::onUploadFailed);
        front.start();
        // Checked without running the event loop, so the failure has to be emitted before start()
        // returns.
        QCOMPARE(failed.size(), 1);
        QVERIFY(fx.storage().requests().isEmpty());
    }

    void stopAbortsTheRunningRequest()
    {
        // Holds the block requests but not the initiate, so the upload gets as far as its first
        // block and waits there.
        fx.storage().holdRequests(QStringLiteral("upload"), true);
        OssUploadThread front;
        front.setNodeName(QStringLiteral("upyun"));
        front.setFileName(fx.makeFile(QStringLiteral("stop.bin"), 2 * kBlock));
        front.setRemoteName(QStringLiteral("stop/v.mp4"));
        front.setBucketName(QStringLiteral("zemiko"));
        QSignalSpy failed(&front, &OssUploadThread::onUploadFailed);
        QSignalSpy success(&front, &OssUploadThread::onUploadSuccess);
        front.start();
        QTRY_COMPARE_WITH_TIMEOUT(fx.storage().heldRequests(), 1, 60000);
        front.stop();
        // Again without an event loop in between: stop() has to emit the failure itself before it
        // returns.
        QCOMPARE(failed.size(), 1);
        fx.storage().releaseHeld();
        // Time for the released answer to come in, which must not cause another signal.
        QTest::qWait(100);
        QCOMPARE(failed.size(), 1);
        QCOMPARE(success.size(), 0);
        QVERIFY(!front.isRunning());
    }

    // A service that stops answering ends the upload with a failure instead
    // of keeping the front busy.
    void stalledServerEndsTheUpload()
    {
        fx.storage().holdRequests(QStringLiteral("upload"), true);
        // The limit of 300 ms is far below the helper's own wait of 60000 ms, so it is the
        // transfer timeout that ends the run.
        const Run run = upload(fx.makeFile(QStringLiteral("stalled.jpg"), 1000), QStringLiteral("zemiko-avatar/7-8.jpg"),
                               QStringLiteral("zemiko"), 300);
        fx.storage().releaseHeld();
        QCOMPARE(run.failures, 1);
        QCOMPARE(run.successes, 0);
        QCOMPARE(fx.requests(QStringLiteral("complete")).size(), 0);
    }
};

// The moc output is included after the class because the class is defined in this source file.
ZM_TEST_GUILESS_MAIN(TestUpyunUploader)
#include "tst_upyunuploader.moc"
