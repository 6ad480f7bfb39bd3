/*
 * Tests UploadThread, OssAppendUploader and the SDK's own resumable upload against the fixture's
 * storage. Each test compares the stored object with the source content, and most also count the
 * requests to tell a fresh upload from a resumed or skipped one. State files and checkpoints on
 * disk are part of what is checked, since they decide where the next run starts. init() clears the
 * request list, so the counts cover one test only.
 */
#include "uploadfixture.h"
#include "zmtestmain.h"

#include "osssdk.h"
#include "utils/uploader/ossappenduploader.h"
#include "utils/uploader/uploadthread.h"

#include <QRegularExpression>
#include <QSettings>

using namespace AlibabaCloud::OSS;

class TestOldUploaders : public QObject
{
    Q_OBJECT

private:
    UploadFixture fx;

    // Runs an UploadThread to its end; returns the reported remote name, or
    // an empty text on failure.
    QString runUploadThread(const QString &file, qint64 now = 0)
    {
        auto *thread = new UploadThread(file);
        // Set before start(), so the thread sees the fixed time from its first step; 0 leaves its
        // own clock in place.
        if (now > 0)
            thread->setClock([now] { return now; });
        QString remote;
        bool ended = false;
        // With the test object as context, both lambdas run in the test's thread while the loop
        // below spins, so the locals need no lock.
        connect(thread, &UploadThread::signal_finishUpload, this, [&](QString, QString r) { remote = r; });
        connect(thread, &QThread::finished, this, [&] { ended = true; });
        thread->start();
        // On failure the QTRY macro does a plain "return;", which does not compile in a function
        // returning QString. The lambda gives it a void function to leave.
        [&] { QTRY_VERIFY_WITH_TIMEOUT(ended, 60000); }();
        QCoreApplication::processEvents();
        return remote;
    }

private slots:
    void initTestCase() { QVERIFY(fx.start()); }
    void init()
    {
        fx.storage().clearRequests();
        fx.storage().failPart(0);
    }

    void videoNameLosesItsSpaces()
    {
        const QString file = fx.makeFile(QStringLiteral("my lesson video.mp4"), 1048576 + 100, 2);
        const QString remote = runUploadThread(file);
        // Date folders, the name without its spaces, then 32 hex digits: "my lesson video.mp4"
        // becomes upload_mylessonvideo_<digits>.mp4. An empty name from a failed run does not
        // match either.
        const QRegularExpression shape(QStringLiteral("^tolm/\\d{4}/\\d{2}/\\d{2}/upload_mylessonvideo_[0-9a-f]{32}\\.mp4$"));
        QVERIFY2(shape.match(remote).hasMatch(), qPrintable(remote));
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), remote), UploadFixture::content(1048576 + 100, 2));
        // The state file lies beside the video and keeps the spaces: cutting the four characters
        // of ".mp4" gives "my lesson video.ini".
        QVERIFY(!QFile::exists(file.left(file.size() - 4) + QStringLiteral(".ini")));
    }

    // A state file older than a day is dropped; a younger one is resumed.
    void stateFileAge_data()
    {
        QTest::addColumn<qint64>("age");
        QTest::addColumn<bool>("resumed");
        // The limit is five minutes short of a full day (86,400 - 300), and an age of exactly
        // 86,100 s already counts as too old.
        QTest::newRow("86,100 s: fresh start") << qint64(86100) << false;
        QTest::newRow("86,099 s: resumed") << qint64(86099) << true;
    }
    void stateFileAge()
    {
        QFETCH(qint64, age);
        QFETCH(bool, resumed);
        const qint64 now = 1700000000;
        const QString file = fx.makeFile(QStringLiteral("state.mp4"), 5000, 3);
        const QString statePath = fx.files.filePath(QStringLiteral("state.ini"));
        {
            // The inner block ends the QSettings object, which writes the file before the upload
            // thread looks for it.
            QSettings state(statePath, QSettings::IniFormat);
            state.setValue(QStringLiteral("lastTime"), now - age);
            state.setValue(QStringLiteral("partId"), 0);
            state.setValue(QStringLiteral("uuid"), QStringLiteral("0123456789abcdef0123456789abcdef"));
            // The saved path begins with the bucket; the resumed request must use only the rest,
            // "tolm/earlier/...", as its key.
            state.setValue(QStringLiteral("path"), QStringLiteral("/zemiko/tolm/earlier/upload_state_x.mp4"));
            state.setValue(QStringLiteral("pos"), 0.5);
        }
        const QString remote = runUploadThread(file, now);
        // A resumed run goes straight to sending parts and never asks for a new upload.
        QCOMPARE(fx.requests(QStringLiteral("initiate")).size(), resumed ? 0 : 1);
        const auto uploads = fx.requests(QStringLiteral("upload"));
        QVERIFY(!uploads.isEmpty());
        if (resumed) {
            // The service has no such upload any more: the run fails and drops the state.
            QCOMPARE(uploads.first().key, QStringLiteral("tolm/earlier/upload_state_x.mp4"));
            QVERIFY(remote.isEmpty());
        } else {
            QVERIFY(remote.startsWith(QStringLiteral("tolm/")));
            QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), remote), UploadFixture::content(5000, 3));
        }
        QVERIFY(!QFile::exists(statePath));
    }

    void appendUploader_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::newRow("new object") << false;
        QTest::newRow("same size already stored") << true;
    }
    void appendUploader()
    {
        QFETCH(bool, stored);
        const QString key = QStringLiteral("append/%1.bin").arg(stored);
        // Same size but other content (seed 9 against 1), so the object found at the end shows
        // whether the uploader sent its file. Equal size alone makes it skip the put, and success
        // is still reported.
        if (stored)
            QVERIFY(fx.storage().putObject(QStringLiteral("zemiko"), key, UploadFixture::content(3000, 9)));
        auto *uploader = new OssAppendUploader;
        uploader->setFileName(fx.makeFile(QStringLiteral("append.bin"), 3000, 1).toLocal8Bit());
        uploader->setRemoteName(key.toUtf8());
        uploader->setBucketName("zemiko");
        uploader->setEndpoint((fx.school->baseUrl() + DevSchoolStorage::objectEndpointPath()).toLocal8Bit());
        QSignalSpy success(uploader->signalObject(), &OssSignalObject::onUploadSuccess);
        uploader->start();
        QTRY_COMPARE_WITH_TIMEOUT(success.size(), 1, 60000);
        QCOMPARE(fx.requests(QStringLiteral("put")).size(), stored ? 0 : 1);
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), UploadFixture::content(3000, stored ? 9 : 1));
    }

    // The SDK's resumable upload keeps a checkpoint and goes on from it.
    void resumableUploadCheckpoint()
    {
        const QString file = fx.makeFile(QStringLiteral("resumable/data.bin"), 10000, 8);
        const QString checkpoints = QFileInfo(file).absolutePath();
        OssClient client((fx.school->baseUrl() + DevSchoolStorage::objectEndpointPath()).toStdString(),
                         DevSchoolStorage::demoAccessKeyId().toStdString(),
                         DevSchoolStorage::demoAccessKeySecret().toStdString(), ClientConfiguration());
        // Parts of 3000 bytes cut the 10000 bytes into four: 3000, 3000, 3000 and 1000. A single
        // thread keeps them in order.
        UploadObjectRequest request("zemiko", "resumable.bin", file.toStdString(), checkpoints.toStdString(), 3000, 1);
        QList<qint64> seen;
        TransferProgress progress;
        progress.Handler = [&seen](size_t, int64_t transferred, int64_t total, void *) {
            QCOMPARE(total, int64_t(10000));
            seen << transferred;
        };
        request.setTransferProgress(progress);

        // Parts 1 and 2 get through and part 3 is refused, so the checkpoint (*.ucp) records two
        // finished parts.
        fx.storage().failPart(3);
        QVERIFY(!client.ResumableUploadObject(request).isSuccess());
        QCOMPARE(QDir(checkpoints).entryList({QStringLiteral("*.ucp")}).size(), 1);

        fx.storage().failPart(0);
        // Without this the list would still hold the parts of the first run.
        fx.storage().clearRequests();
        seen.clear();
        QVERIFY(client.ResumableUploadObject(request).isSuccess());
        QCOMPARE(fx.parts(QStringLiteral("uploadPart")), (QList<int>{3, 4}));
        // Progress includes the 6000 bytes from the first run; counting only the resumed parts
        // would end at 4000.
        QCOMPARE(seen.last(), qint64(10000));
        QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), QStringLiteral("resumable.bin")), UploadFixture::content(10000, 8));
        // A finished upload removes its checkpoint, so a later run would start afresh.
        QCOMPARE(QDir(checkpoints).entryList({QStringLiteral("*.ucp")}).size(), 0);
    }
};

ZM_TEST_GUILESS_MAIN(TestOldUploaders)
#include "tst_olduploaders.moc"
