#include "uploadfixture.h"
#include "zmtestmain.h"

#include "utils/uploader/zmloguploader.h"

class TestLogUploader : public QObject
{
    Q_OBJECT

private:
    UploadFixture fx;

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
        fx.configure(DevSchoolStorage::demoAccessKeySecret(), DevSchoolStorage::demoOperatorPassword());
        fx.storage().clearRequests();
        fx.storage().failPart(0);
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
            folders << makeLogFolder(QStringLiteral("Student-3.4.3-2020-03-13-0%1").arg(i), i == 1 ? 1100000 : 2000);
            uploader.addFolder(folders.last());
        }
        QSignalSpy uploaded(&uploader, &ZmLogUploader::onLogUploaded);
        uploader.uploadNext();
        uploader.uploadNext(); // a second call while one runs starts nothing more
        QTRY_COMPARE_WITH_TIMEOUT(uploaded.size(), 3, 20000);
        QVERIFY(uploader.isBusy());
        for (int i = 0; i < 3; ++i) {
            const QString zip = folders[i] + QStringLiteral(".zip");
            QCOMPARE(uploaded[i][0].toString(), zip);
            const QString key = QStringLiteral("zemiko-log/pupil-81/") + QFileInfo(zip).fileName();
            QCOMPARE(uploaded[i][1].toString(), fx.school->baseUrl() + QStringLiteral("/oss-public/zemiko/") + key);
            QFile local(zip);
            QVERIFY(local.open(QIODevice::ReadOnly));
            QCOMPARE(fx.storage().object(QStringLiteral("zemiko"), key), local.readAll());
        }
        // One upload at a time: each one ends before the next begins.
        int running = 0;
        for (const auto &r : fx.storage().requests()) {
            if (r.operation == QLatin1String("put") || r.operation == QLatin1String("initiate"))
                QCOMPARE(running++, 0);
            if (r.operation == QLatin1String("put") || r.operation == QLatin1String("complete"))
                --running;
        }
    }

    void failedUploadIsSkipped()
    {
        fx.configure(QStringLiteral("not-the-secret"), DevSchoolStorage::demoOperatorPassword());
        ZmLogUploader uploader;
        const QString a = makeLogFolder(QStringLiteral("fail-a"));
        const QString b = makeLogFolder(QStringLiteral("fail-b"));
        uploader.addFolder(a);
        uploader.addFolder(fx.files.filePath(QStringLiteral("log/not-a-folder")));
        uploader.addFolder(b);
        QSignalSpy uploaded(&uploader, &ZmLogUploader::onLogUploaded);
        uploader.uploadNext();
        QTRY_COMPARE_WITH_TIMEOUT(uploader.queued(), 0, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(fx.requests(QStringLiteral("put")).size(), 2, 10000);
        QTest::qWait(100);
        QCOMPARE(uploaded.size(), 0);
        QVERIFY(QFile::exists(a + QStringLiteral(".zip")));
        QVERIFY(QFile::exists(a + QStringLiteral("/app.log")));
    }
};

ZM_TEST_GUILESS_MAIN(TestLogUploader)
#include "tst_loguploader.moc"
