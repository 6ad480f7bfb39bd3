/*
 * Runs the log uploader against the fixture's storage: the first test goes through the shared
 * logger, the others build a ZmLogUploader of their own. The path under test is the same
 * throughout: a folder is queued, packed into a zip beside itself, sent, and then reported by
 * signal. Packing and sending go on while the event loop runs, so the tests wait for a signal or
 * for an entry in the storage's request list before they check anything. Those counts hold only
 * because init() empties the list before each test.
 */
#include "uploadfixture.h"
#include "zmtestmain.h"

#include "utils/uploader/zmloguploader.h"
#include "utils/zmlogger.h"
#include "utils/zmzipwriter.h"

#include <QSemaphore>
#include <QThread>

class TestLogUploader : public QObject
{
    Q_OBJECT

private:
    // Shared by all tests. init() resets the settings and the request list but not the files, so
    // each test uses folder names of its own.
    UploadFixture fx;

    // Creates log/<name> with app.log of the given size and a second file one level down, so that
    // packing has to go into subfolders. Both QFile objects close on return, which puts the
    // content on disk before the caller queues the folder.
    QString makeLogFolder(const QString &name, qint64 size = 2000)
    {
        const QString folder = fx.files.filePath(QStringLiteral("log/") + name);
        QDir().mkpath(folder + QStringLiteral("/sub"));
        QFile f(folder + QStringLiteral("/app.log"));
        f.open(QIODevice::WriteOnly);
        f.write(UploadFixture::content(size));
        QFile g(folder + QStringLiteral("/sub/crash.txt"));
        g.open(QIODevice::WriteOnly);
        g.write("crash");
        return folder;
    }

private slots:
    void initTestCase() { QVERIFY(fx.start()); }
    void init()
    {
        // Two tests switch to a wrong secret; without this line the tests after them would have
        // their uploads refused.
        fx.configure(DevSchoolStorage::demoAccessKeySecret(), DevSchoolStorage::demoOperatorPassword());
        fx.storage().clearRequests();
        fx.storage().failPart(0);
    }

    // The logger's side: earlier folders after sign-in, the current one on request.
    void loggerQueuesAndCleansUp()
    {
        // The logger is one instance for the whole process, so what is set here stays until the
        // end of the test takes it back.
        ZmLogger *logger = ZmLogger::instance();
        ZmLogUploader *uploader = logger->logUploader();
        QSignalSpy current(logger, &ZmLogger::onCurLogUploaded);

        // Before the log folder exists nothing is queued.
        logger->uploadCurrentLog(7);
        // Request 7 must be dropped, not kept for later: further down, exactly one report arrives
        // and it carries 42.
        QCOMPARE(uploader->queued(), 0);
        QVERIFY(!uploader->isBusy());

        // Name and clock come before setLogDir(), because the current folder's name depends on
        // them: 09:41 on 13 March 2020 gives Student-3.4.3-2020-03-13-09.
        QCoreApplication::setApplicationName(QStringLiteral("Student"));
        ZmLogger::instance()->setClock([] { return QDateTime(QDate(2020, 3, 13), QTime(9, 41)); });
        const QString root = fx.files.filePath(QStringLiteral("loggerlogs"));
        QStringList earlier;
        // Two folders from the day before and one from the same day, two hours back: only the hour
        // 09 folder is the current one.
        for (const char *hour : {"2020-03-12-08", "2020-03-12-10", "2020-03-13-07"}) {
            const QString folder = root + QStringLiteral("/Student-3.4.3-") + QLatin1String(hour);
            QDir().mkpath(folder);
            QFile f(folder + QStringLiteral("/app.log"));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("earlier start\n");
            earlier << folder;
        }
        logger->setLogDir(root);
        const QString cur = root + QStringLiteral("/Student-3.4.3-2020-03-13-09");
        QCOMPARE(logger->currentLogDir(), cur);

        logger->setUserId(QStringLiteral("81"));
        logger->setUserName(QStringLiteral("pupil"));
        logger->uploadHistoryLogs();
        // The supervisor's request waits for the running upload.
        logger->uploadCurrentLog(42);
        // The current folder goes last, so its report also means that the three earlier ones are
        // finished and the checks below need no wait of their own.
        QTRY_COMPARE_WITH_TIMEOUT(current.size(), 1, 60000);
        for (const QString &folder : earlier) {
            QVERIFY2(!QFileInfo::exists(folder), qPrintable(folder));
            QVERIFY(!QFile::exists(folder + QStringLiteral(".zip")));
            QVERIFY(fx.storage().hasObject(QStringLiteral("zemiko"), QStringLiteral("zemiko-log/pupil-81/") +
                                                                         QFileInfo(folder).fileName() + QStringLiteral(".zip")));
        }
        const QString key = QStringLiteral("zemiko-log/pupil-81/Student-3.4.3-2020-03-13-09.zip");
        QCOMPARE(current[0][0].toString(), fx.school->baseUrl() + QStringLiteral("/oss-public/zemiko/") + key);
        // The number given to uploadCurrentLog() comes back with the address, so the answer can be
        // matched to its request.
        QCOMPARE(current[0][1].toInt(), 42);
        // The current folder stays after its upload and only its zip goes, while the earlier
        // folders lose both.
        QVERIFY(QFile::exists(cur + QStringLiteral("/app.log")));
        QVERIFY(!QFile::exists(cur + QStringLiteral(".zip")));
        // The current folder is uploaded last, after every earlier one.
        const auto puts = fx.requests(QStringLiteral("put"));
        // Three earlier folders plus the current one.
        QCOMPARE(puts.size(), 4);
        QCOMPARE(puts.last().key, key);

        // A failed upload leaves the zip and the folder.
        fx.configure(QStringLiteral("not-the-secret"), DevSchoolStorage::demoOperatorPassword());
        // The successful uploads removed the earlier folders, so this is the only one left besides
        // the current one, and exactly one put is expected.
        const QString failing = root + QStringLiteral("/Student-3.4.3-2020-03-13-08");
        QDir().mkpath(failing);
        fx.storage().clearRequests();
        logger->uploadHistoryLogs();
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(QStringLiteral("put")).size(), 1, 60000);
        // A refused put is listed too, perhaps before the uploader has handled the answer. The
        // pause gives a wrong deletion or report time to show.
        QTest::qWait(100);
        QVERIFY(QFileInfo(failing).isDir());
        QVERIFY(QFile::exists(failing + QStringLiteral(".zip")));
        QCOMPARE(current.size(), 1);
        logger->uninit();
        ZmLogger::instance()->setClock(nullptr);
    }

    void keyNamesTheUser()
    {
        ZmLogUploader uploader;
        uploader.setUserName(QStringLiteral("pupil"));
        uploader.setUserId(QStringLiteral("81"));
        QCOMPARE(uploader.objectKey(QStringLiteral("/x/log/Student-3.4.3-2020-03-13-09.zip")),
                 QStringLiteral("zemiko-log/pupil-81/Student-3.4.3-2020-03-13-09.zip"));
    }

    // Folders go one after another, each zipped beside itself, and the public
    // address serves what was uploaded.
    void queueGoesOneByOne()
    {
        ZmLogUploader uploader;
        uploader.setUserName(QStringLiteral("pupil"));
        uploader.setUserId(QStringLiteral("81"));
        QStringList folders;
        for (int i = 0; i < 3; ++i) {
            // The middle folder is far larger than its neighbours, so a long upload sits between
            // two short ones.
            folders << makeLogFolder(QStringLiteral("Student-3.4.3-2020-03-13-0%1").arg(i), i == 1 ? 1100000 : 2000);
            uploader.addFolder(folders.last());
        }
        QSignalSpy uploaded(&uploader, &ZmLogUploader::onLogUploaded);
        // Nothing calls uploadNext() after these two lines, yet three reports are expected: the
        // uploader takes the next folder by itself.
        uploader.uploadNext();
        uploader.uploadNext(); // a second call while one runs starts nothing more
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 3, 60000);
        // Still busy with the third report in: onLogUploaded does not mean that the uploader is
        // idle.
        QVERIFY(uploader.isBusy());
        for (int i = 0; i < 3; ++i) {
            const QString zip = folders[i] + QStringLiteral(".zip");
            QCOMPARE(uploaded[i][0].toString(), zip);
            const QString key = QStringLiteral("zemiko-log/pupil-81/") + QFileInfo(zip).fileName();
            QCOMPARE(uploaded[i][1].toString(), fx.school->baseUrl() + QStringLiteral("/oss-public/zemiko/") + key);
            // The uploader leaves its zip in place, so the stored object can be compared with it
            // byte by byte. Deleting it is up to whoever receives the report.
            QFile local(zip);
            QVERIFY(local.open(QIODevice::ReadOnly));
            QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), local.readAll());
        }
        // One upload at a time: each one ends before the next begins.
        int running = 0;
        // A put counts up and down again in one pass, while an initiate holds the count at 1 until
        // its complete. Any upload that begins in between finds 1 instead of 0 and fails the
        // comparison.
        for (const auto &r : fx.storage().requests()) {
            if (r.operation == QLatin1String("put") || r.operation == QLatin1String("initiate"))
                QCOMPARE(running++, 0);
            if (r.operation == QLatin1String("put") || r.operation == QLatin1String("complete"))
                --running;
        }
    }

    // A folder of logs takes up to a second to pack: never on the GUI thread.
    void packsOffTheGuiThread()
    {
        QThread *packedOn = nullptr;
        // The second constructor argument replaces the packing step. It still makes the real zip,
        // as the upload needs one.
        ZmLogUploader uploader(nullptr, [&packedOn](const QString &zip, const QString &folder) {
            packedOn = QThread::currentThread();
            return zmZipFolder(zip, folder);
        });
        uploader.addFolder(makeLogFolder(QStringLiteral("Student-3.4.3-2020-03-15-08")));
        QSignalSpy uploaded(&uploader, &ZmLogUploader::onLogUploaded);
        uploader.uploadNext();
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 1, 60000);
        QVERIFY(packedOn);
        QVERIFY(packedOn != QThread::currentThread());
    }

    // Destroyed while a folder is being packed: the packing ends first, and
    // its end finds nothing left to call.
    void destroyedWhilePacking()
    {
        // "started" tells the test that packing has begun, and "goOn" holds the packing until the
        // test lets it continue.
        QSemaphore started, goOn;
        bool packed = false;
        auto *uploader = new ZmLogUploader(nullptr, [&](const QString &zip, const QString &folder) {
            started.release();
            // The limit of 30 s lets the packing thread end even if the release never comes.
            goOn.tryAcquire(1, 30000);
            packed = zmZipFolder(zip, folder);
            return packed;
        });
        uploader->addFolder(makeLogFolder(QStringLiteral("Student-3.4.3-2020-03-15-09")));
        uploader->uploadNext();
        QVERIFY(started.tryAcquire(1, 30000));
        // Must come before the delete: the destructor waits for the packing, so a later release
        // would leave it waiting until the 30 s run out.
        goOn.release();
        delete uploader;
        // True only if the destructor waited. The packing function writes to this test's locals,
        // so it must not outlive them.
        QVERIFY(packed);
        QTest::qWait(50); // any late report of the packing would come now
        QCOMPARE(fx.requests(QStringLiteral("put")).size(), 0);
    }

    void failedUploadIsSkipped()
    {
        fx.configure(QStringLiteral("not-the-secret"), DevSchoolStorage::demoOperatorPassword());
        ZmLogUploader uploader;
        const QString a = makeLogFolder(QStringLiteral("fail-a"));
        const QString b = makeLogFolder(QStringLiteral("fail-b"));
        uploader.addFolder(a);
        // This path is never created. It must neither send a request nor stop the queue, hence two
        // puts for three entries.
        uploader.addFolder(fx.files.filePath(QStringLiteral("log/not-a-folder")));
        uploader.addFolder(b);
        QSignalSpy uploaded(&uploader, &ZmLogUploader::onLogUploaded);
        uploader.uploadNext();
        // An empty queue only means that the last folder was taken out, not that its upload ended,
        // so the second put is awaited separately.
        QTRY_COMPARE_WITH_TIMEOUT(uploader.queued(), 0, 60000);
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(QStringLiteral("put")).size(), 2, 60000);
        QTest::qWait(100);
        QCOMPARE(uploaded.size(), 0);
        QVERIFY(QFile::exists(a + QStringLiteral(".zip")));
        QVERIFY(QFile::exists(a + QStringLiteral("/app.log")));
    }

    // The same folder asked for twice in a row: each upload has its zip, and
    // the first one's clean-up never deletes the second one's.
    void sameFolderTwiceEachHasItsZip()
    {
        ZmLogUploader uploader;
        uploader.setUserName(QStringLiteral("pupil"));
        uploader.setUserId(QStringLiteral("81"));
        const QString folder = makeLogFolder(QStringLiteral("Student-3.4.3-2020-03-14-10"));
        const QString zip = folder + QStringLiteral(".zip");
        int reported = 0;
        QStringList problems;
        // Deletes each uploaded zip, as the logger does.
        connect(&uploader, &ZmLogUploader::onLogUploaded, this, [&](const QString &fileName, const QString &) {
            ++reported;
            if (!QFile::exists(fileName))
                problems << QStringLiteral("zip %1 gone before its report").arg(reported);
            QFile::remove(fileName);
        });
        // Both rounds use the same zip path. If the second zip were written before the first
        // report was handled, the remove() above would delete it and the second round would find
        // it gone.
        uploader.addFolder(folder);
        uploader.uploadNext();
        uploader.addFolder(folder);
        uploader.uploadNext();
        // Also stops at the first problem, so a failure shows its message instead of a timeout.
        QTRY_VERIFY_WITH_TIMEOUT(reported == 2 || !problems.isEmpty(), 20000);
        QCOMPARE(problems, QStringList());
        QTest::qWait(50);
        QCOMPARE(reported, 2);
        QVERIFY(!QFile::exists(zip));
        QCOMPARE(fx.requests(QStringLiteral("put")).size(), 2);
    }
};

ZM_TEST_GUILESS_MAIN(TestLogUploader)
#include "tst_loguploader.moc"
