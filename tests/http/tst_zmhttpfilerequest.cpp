#include "zmtestmain.h"
#include "zmtestschool.h"

#include "http/zmhttpmanager.h"
#include "http/zmresumerecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <limits>


class TestZmHttpFileRequest : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;
    QTemporaryDir m_dir;
    QByteArray m_content; // the served file, 1 200 000 bytes
    int m_n = 0;

    QString fileUrl(const QString &name = QStringLiteral("big.bin")) const
    {
        return m_school.school->httpsBaseUrl() + QStringLiteral("/files/test/") + name;
    }
    QString filePath(const QString &name) const { return QStringLiteral("/files/test/") + name; }
    // A fresh target path for each download test.
    QString target() { return m_dir.path() + QStringLiteral("/t%1/sub/lesson.zip").arg(++m_n); }

    void addFault(DevSchoolFault::Kind kind, const QString &path, qint64 afterBytes = 0, int times = 1,
                  const QString &location = QString())
    {
        DevSchoolFault f = zmFault(kind, path);
        f.afterBytes = afterBytes;
        f.times = times;
        f.location = location;
        m_school.faults().add(f);
    }

    QString lastRange(const QString &path)
    {
        const auto list = m_school.state().requests(path);
        return list.isEmpty() ? QString() : list.last().headers.value(QStringLiteral("range"));
    }

    // Until the server holds the transfer and part of the file is on disk.
    // Held after more than the client keeps in memory (1 024 000 bytes), the
    // temporary file shows that the client has read what came before the hold.
    static const qint64 kHeldAfter = 1100000;
    bool waitHeldOnDisk(const QString &path)
    {
        return QTest::qWaitFor(
            [&] { return m_school.faults().heldCount() == 1 && QFile::exists(path + QStringLiteral(".temp")); },
            60000);
    }

    ZmOutcome download(const QString &url, const QString &path, int timeoutMs = 0)
    {
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(url, path, timeoutMs);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        zmWatchProgress(request, &out);
        zmWaitDeleted(out);
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_school.start());
        ZmTestStallClock::install();
        m_content = zmPatternBytes(1200000, 7, 251);
        const QString folder = m_school.school->dataDir() + QStringLiteral("/files/test");
        QDir().mkpath(folder);
        for (const char *name : {"big.bin", "http-notes.bin"}) {
            QFile f(folder + QLatin1Char('/') + QLatin1String(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(m_content);
        }
        QFile empty(folder + QStringLiteral("/empty.bin"));
        QVERIFY(empty.open(QIODevice::WriteOnly));
    }

    void cleanup()
    {
        m_school.faults().clear();
    }

    void completeDownload()
    {
        const QString path = target();
        QVERIFY(!QDir(QFileInfo(path).path()).exists());
        QFile stale(path);
        QDir().mkpath(QFileInfo(path).path());
        QVERIFY(stale.open(QIODevice::WriteOnly));
        stale.write("old");
        stale.close();

        const ZmOutcome out = download(fileUrl(), path);
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QCOMPARE(lastRange(filePath(QStringLiteral("big.bin"))), QStringLiteral("bytes=0-"));
        QVERIFY(zmReadFile(path) == m_content);
        QVERIFY(!QFile::exists(path + QStringLiteral(".temp")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".ini")));
        QVERIFY(!out.progress.isEmpty());
        QCOMPARE(out.progress.last(), 1.0f);
    }

    void onlyTheSchemeIsUpgraded()
    {
        // "http" in the path stays; the scheme becomes https.
        QString url = fileUrl(QStringLiteral("http-notes.bin"));
        url.replace(QStringLiteral("https://"), QStringLiteral("http://"));
        const QString path = target();
        const ZmOutcome out = download(url, path);
        QCOMPARE(out.successes, 1);
        QCOMPARE(m_school.state().requests(filePath(QStringLiteral("http-notes.bin"))).size(), 1);
        QVERIFY(zmReadFile(path) == m_content);
    }

    // The record's writes run behind the transfer, in their order; a read
    // and a removal come after every write queued before them.
    void resumeRecordWritesKeepTheirOrder()
    {
        const QString path = target() + QStringLiteral(".ini");
        QDir().mkpath(QFileInfo(path).path());
        for (int i = 1; i <= 200; ++i)
            ZmResumeRecords::setValue(path, QStringLiteral("download/n"), QString::number(i));
        QCOMPARE(ZmResumeRecords::value(path, QStringLiteral("download/n")).toString(), QStringLiteral("200"));

        for (int i = 1; i <= 200; ++i)
            ZmResumeRecords::setValue(path, QStringLiteral("validator/n%1").arg(i), QByteArray("\"v\""));
        ZmResumeRecords::remove(path);
        ZmResumeRecords::flush();
        QVERIFY(!QFile::exists(path));
        QVERIFY(!ZmResumeRecords::value(path, QStringLiteral("download/n")).isValid());
    }

    void cutShortThenResumed()
    {
        const QString path = target();
        addFault(DevSchoolFault::CutShort, filePath(QStringLiteral("big.bin")), 600000);
        const ZmOutcome first = download(fileUrl(), path);
        QCOMPARE(first.fails, 1);
        QCOMPARE(first.outcomes(), 1);
        QCOMPARE(first.errType, 1);
        QVERIFY(!QFile::exists(path));
        const qint64 partial = QFileInfo(path + QStringLiteral(".temp")).size();
        QVERIFY(partial > 0 && partial <= 600000);
        QSettings record(path + QStringLiteral(".ini"), QSettings::IniFormat);
        QCOMPARE(record.value(QStringLiteral("download/lesson")).toString(), QString::number(m_content.size()));

        const ZmOutcome second = download(fileUrl(), path);
        QCOMPARE(second.successes, 1);
        QCOMPARE(second.outcomes(), 1);
        QCOMPARE(lastRange(filePath(QStringLiteral("big.bin"))), QStringLiteral("bytes=%1-").arg(partial));
        QVERIFY(!second.progress.isEmpty());
        QVERIFY(second.progress.first() >= float(double(partial) / m_content.size()) - 1e-6f);
        QVERIFY(zmReadFile(path) == m_content);
        QVERIFY(!QFile::exists(path + QStringLiteral(".temp")));
        QVERIFY(!QFile::exists(path + QStringLiteral(".ini")));
    }

    void wholeFileAnswerToResumeStartsOver()
    {
        const QString path = target();
        QDir().mkpath(QFileInfo(path).path());
        QFile temp(path + QStringLiteral(".temp"));
        QVERIFY(temp.open(QIODevice::WriteOnly));
        temp.write(QByteArray(1000, 'x'));
        temp.close();
        addFault(DevSchoolFault::IgnoreRange, filePath(QStringLiteral("big.bin")));
        const ZmOutcome out = download(fileUrl(), path);
        QCOMPARE(lastRange(filePath(QStringLiteral("big.bin"))), QStringLiteral("bytes=1000-"));
        QCOMPARE(out.successes, 1);
        QVERIFY(zmReadFile(path) == m_content);
    }

    void emptyFile()
    {
        // The server answers the range of an empty file with the whole (empty) file.
        const QString path = target();
        addFault(DevSchoolFault::IgnoreRange, filePath(QStringLiteral("empty.bin")));
        const ZmOutcome out = download(fileUrl(QStringLiteral("empty.bin")), path);
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.outcomes(), 1);
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(QFileInfo(path).size(), qint64(0));
        QVERIFY(!QFile::exists(path + QStringLiteral(".temp")));
    }

    void redirectFollowed()
    {
        const QString path = target();
        addFault(DevSchoolFault::Redirect, filePath(QStringLiteral("moved.bin")), 0, 1, QStringLiteral("big.bin"));
        const ZmOutcome out = download(fileUrl(QStringLiteral("moved.bin")), path);
        QCOMPARE(out.successes, 1);
        QCOMPARE(out.outcomes(), 1);
        QVERIFY(zmReadFile(path) == m_content);
        for (float p : out.progress)
            QVERIFY(p > 0.0f); // nothing reported for the redirect itself
    }

    void redirectLoopEnds()
    {
        addFault(DevSchoolFault::Redirect, filePath(QStringLiteral("loop.bin")), 0, -1, QStringLiteral("loop.bin"));
        const ZmOutcome out = download(fileUrl(QStringLiteral("loop.bin")), target());
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.errType, 1);
        QCOMPARE(out.errCode, int(QNetworkReply::TooManyRedirectsError));
        QCOMPARE(m_school.state().requests(filePath(QStringLiteral("loop.bin"))).size(),
                 ZmHttpFileRequest::kMaxRedirects + 1);
    }

    void stallEndsTheTransfer_data()
    {
        QTest::addColumn<bool>("redirected");
        QTest::newRow("direct") << false;
        QTest::newRow("after a redirect") << true;
    }

    void stallEndsTheTransfer()
    {
        QFETCH(bool, redirected);
        const QString path = target();
        addFault(DevSchoolFault::Stall, filePath(QStringLiteral("big.bin")), kHeldAfter);
        QString url = fileUrl();
        if (redirected) {
            addFault(DevSchoolFault::Redirect, filePath(QStringLiteral("moved.bin")), 0, 1, QStringLiteral("big.bin"));
            url = fileUrl(QStringLiteral("moved.bin"));
        }
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(url, path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        QVERIFY(waitHeldOnDisk(path));
        QVERIFY(!out.deleted); // no verdict while the clock stands still
        QVERIFY(ZmTestStallClock::passUntilDeleted(out));
        QCoreApplication::processEvents();
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QCOMPARE(out.errType, 3);
        QCOMPARE(out.errCode, -10000);
        QCOMPARE(out.err, QStringLiteral("download file out of time !"));
        QVERIFY(QFile::exists(path + QStringLiteral(".temp"))); // kept for the next attempt
        m_school.faults().releaseStalls();
    }

    void quitKeepsThePartialFile()
    {
        const QString path = target();
        addFault(DevSchoolFault::Stall, filePath(QStringLiteral("big.bin")), kHeldAfter);
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(fileUrl(), path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        QVERIFY(waitHeldOnDisk(path));
        request->quit();
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.quits, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QVERIFY(QFile::exists(path + QStringLiteral(".temp")));
        m_school.faults().releaseStalls();
    }

    void overallTimeout()
    {
        addFault(DevSchoolFault::Stall, filePath(QStringLiteral("big.bin")), 100000);
        // The stall clock stands still: only the overall time-out can end it.
        const ZmOutcome out = download(fileUrl(), target(), 200);
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.errType, 3);
        m_school.faults().releaseStalls();
    }

    void unwritableTemporaryFile()
    {
        const QString path = target();
        QVERIFY(QDir().mkpath(path + QStringLiteral(".temp"))); // a folder where the file should go
        const ZmOutcome out = download(fileUrl(), path);
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.errType, 5);
        QCOMPARE(out.err, QStringLiteral("write file error !"));
    }

    void httpErrorStatus()
    {
        const ZmOutcome out = download(fileUrl(QStringLiteral("missing.bin")), target());
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.errType, 1);
        QCOMPARE(out.errCode, int(QNetworkReply::ContentNotFoundError));
    }

    // The request is abandoned while its worker is waiting for the server
    // (held) or taking a byte at a time (trickle): quit reports once, deleting
    // reports nothing; either way the worker is stopped and joined before the
    // call returns, and what arrived stays in the temporary file.
    void abandonedDuringTransfer_data()
    {
        QTest::addColumn<bool>("trickle");
        QTest::addColumn<bool>("deleteIt");
        QTest::newRow("held, quit") << false << false;
        QTest::newRow("held, deleted") << false << true;
        QTest::newRow("trickling, quit") << true << false;
        QTest::newRow("trickling, deleted") << true << true;
    }
    void abandonedDuringTransfer()
    {
        QFETCH(bool, trickle);
        QFETCH(bool, deleteIt);
        const QString path = target();
        const QString temp = path + QStringLiteral(".temp");
        if (trickle) {
            DevSchoolFault f = zmFault(DevSchoolFault::Trickle, filePath(QStringLiteral("big.bin")));
            f.afterBytes = kHeldAfter;
            f.trickleMs = 1;
            m_school.faults().add(f);
        } else {
            addFault(DevSchoolFault::Stall, filePath(QStringLiteral("big.bin")), kHeldAfter);
        }
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(fileUrl(), path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        // The server holding back says nothing of what the client has
        // written yet: some of it is waited for on disk.
        if (!trickle)
            QVERIFY(waitHeldOnDisk(path));
        QVERIFY(QTest::qWaitFor([&] { return QFileInfo(temp).size() > (trickle ? kHeldAfter : 0); }, 60000));
        if (deleteIt)
            delete request;
        else
            request->quit();
        // The worker has ended: the partial file no longer grows.
        const qint64 kept = QFileInfo(temp).size();
        QVERIFY(kept >= (trickle ? kHeldAfter : 1));
        m_school.faults().releaseStalls();
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(QFileInfo(temp).size(), kept);
        QCOMPARE(out.quits, deleteIt ? 0 : 1);
        QCOMPARE(out.outcomes(), deleteIt ? 0 : 1);
        QCOMPARE(out.finishes, deleteIt ? 0 : 1);
        QVERIFY(!QFile::exists(path));
    }

    // One target, one download at a time: a second download of a target under
    // way (named otherwise) fails at once and leaves the first alone, which
    // completes with the file; once the first has ended, the target can be
    // fetched again.
    void secondDownloadOfATargetUnderWay()
    {
        const QString path = target();
        addFault(DevSchoolFault::Stall, filePath(QStringLiteral("big.bin")), kHeldAfter);
        ZmOutcome first;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(fileUrl(), path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &first);
        QVERIFY(waitHeldOnDisk(path));

        const QString samePath = QFileInfo(path).path() + QStringLiteral("/./") + QFileInfo(path).fileName();
        const ZmOutcome second = download(fileUrl(), samePath);
        QCOMPARE(second.fails, 1);
        QCOMPARE(second.outcomes(), 1);
        QCOMPARE(second.errType, int(ZmHttpFileRequest::FileError));
        QCOMPARE(first.outcomes(), 0);

        m_school.faults().releaseStalls();
        QVERIFY(zmWaitDeleted(first));
        QCOMPARE(first.successes, 1);
        QCOMPARE(first.outcomes(), 1);
        QVERIFY(zmReadFile(path) == m_content);

        const ZmOutcome again = download(fileUrl(), samePath);
        QCOMPARE(again.successes, 1);
        QVERIFY(zmReadFile(path) == m_content);
    }

    // A write that fails on the worker (a full disk) ends the download with
    // a file error; the partial file goes, and the next attempt starts anew.
    void writeFailureIsAFileError()
    {
        if (!QFileInfo::exists(QStringLiteral("/dev/full")))
            QSKIP("no /dev/full to stand for a full disk");
        const QString path = target();
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QVERIFY(QFile::link(QStringLiteral("/dev/full"), path + QStringLiteral(".temp")));
        const ZmOutcome out = download(fileUrl(), path);
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QCOMPARE(out.errType, int(ZmHttpFileRequest::FileError));
        QCOMPARE(out.errCode, -10001);
        QCOMPARE(out.err, QStringLiteral("write file error !"));
        QVERIFY(!QFileInfo(path + QStringLiteral(".temp")).exists());
        QVERIFY(!QFile::exists(path));

        const ZmOutcome again = download(fileUrl(), path);
        QCOMPARE(again.successes, 1);
        QVERIFY(zmReadFile(path) == m_content);
    }

    // Progress reaches the request's thread at most once per interval of the
    // clock, and once more at the end: with the clock standing still a whole
    // file (some 75 pieces) gives at most the first report and the last; with
    // the interval passing at every read, every piece is reported.
    void progressIsThrottledByTheClock()
    {
        const ZmOutcome still = download(fileUrl(), target());
        QCOMPARE(still.successes, 1);
        QVERIFY(!still.progress.isEmpty());
        QVERIFY2(still.progress.size() <= 2, qPrintable(QString::number(still.progress.size())));
        QCOMPARE(still.progress.last(), 1.0f);

        // A clock that moves by the interval at each read; the stall check
        // (on the same clock) gets a window it cannot reach here.
        static std::atomic<qint64> ticks{0};
        ZmHttpManager::Options options = ZmHttpManager::instance()->options();
        options.downloads.clock = [] { return ticks.fetch_add(ZmHttpFileRequest::kProgressIntervalMs) + 1; };
        options.downloads.stallPollMs = 20;
        options.downloads.stallWindowMs = std::numeric_limits<int>::max();
        ZmHttpManager::instance()->setOptions(options);
        const ZmOutcome moving = download(fileUrl(), target());
        ZmTestStallClock::install();
        QCOMPARE(moving.successes, 1);
        QVERIFY2(moving.progress.size() > 2, qPrintable(QString::number(moving.progress.size())));
        QVERIFY(std::is_sorted(moving.progress.begin(), moving.progress.end()));
        QCOMPARE(moving.progress.last(), 1.0f);
    }

    // The transfer trusts what the program trusts: without the services'
    // certificate the download fails as a TLS error and writes nothing.
    void untrustedServerIsATlsError()
    {
        m_school.trust(false);
        const QString path = target();
        const ZmOutcome out = download(fileUrl(), path);
        m_school.trust(true);
        QCOMPARE(out.fails, 1);
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.errType, int(ZmHttpFileRequest::SslError));
        QCOMPARE(out.err, QStringLiteral("download ssl error !"));
        QVERIFY(!QFile::exists(path + QStringLiteral(".temp")));
        QVERIFY(!QFile::exists(path));
    }

    // Last: the manager cannot be restarted. A download open when the manager
    // stops loses its reply with it; the stall check still ends it once, and
    // what arrived is kept for the next attempt.
    void stopDuringDownload()
    {
        const QString path = target();
        addFault(DevSchoolFault::Stall, filePath(QStringLiteral("big.bin")), kHeldAfter);
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(fileUrl(), path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        QVERIFY(waitHeldOnDisk(path));
        ZmHttpManager::instance()->stop();
        QVERIFY(ZmTestStallClock::passUntilDeleted(out));
        QVERIFY(zmWaitDeleted(out));
        QCOMPARE(out.outcomes(), 1);
        QCOMPARE(out.finishes, 1);
        QCOMPARE(out.errType, 3);
        QVERIFY(QFile::exists(path + QStringLiteral(".temp")));
        m_school.faults().releaseStalls();
    }
};

ZM_TEST_GUILESS_MAIN(TestZmHttpFileRequest)
#include "tst_zmhttpfilerequest.moc"
