// Sound extraction of a material's videos with the tool beside the program.
#include "zmfaketool.h"
#include "zmtestmain.h"

#include "view/main/material/zmmaterialtrans.h"

#include <QDir>
#include <QDirIterator>
#include <QMap>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <signal.h>

namespace {

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

} // namespace

class TestZmMaterialTrans : public QObject
{
    Q_OBJECT

    QTemporaryDir *m_dir = nullptr;

    QString pres() const { return m_dir->path() + QStringLiteral("/data/pres"); }
    QString video(const QString &name)
    {
        const QString path = pres() + QLatin1Char('/') + name;
        writeFile(path, "video");
        return path;
    }

    // Runs one extraction to its end (one tool at a time unless told);
    // true for onTransSuccess.
    bool runTrans(int materialId = 7, int parallelRuns = 1, const ZmSoundToolLimits &limits = ZmSoundToolLimits())
    {
        QPointer<ZmMaterialTrans> trans = new ZmMaterialTrans(nullptr, parallelRuns, limits);
        QSignalSpy success(trans.data(), &ZmMaterialTrans::onTransSuccess);
        QSignalSpy failed(trans.data(), &ZmMaterialTrans::onTransFailed);
        trans->start(m_dir->path(), materialId);
        if (!QTest::qWaitFor([&] { return trans.isNull(); }, 60000))
            return false;
        if (success.count() + failed.count() != 1)
            return false;
        const QList<QVariant> args = success.isEmpty() ? failed.first() : success.first();
        return args.at(0).toInt() == materialId && success.count() == 1;
    }

private slots:
    void initTestCase() { QVERIFY(ZmFakeTool::install()); }
    void cleanupTestCase() { ZmFakeTool::uninstall(); }

    void init()
    {
        m_dir = new QTemporaryDir;
        QVERIFY(m_dir->isValid());
        ZmFakeTool::clearLog();
    }
    void cleanup()
    {
        delete m_dir;
        m_dir = nullptr;
    }

    void convertsEachVideoInNameOrder()
    {
        const QString b = video("b.mp4");
        const QString a = video("A.mp4");
        const QString c = video("c.MP4");
        video("notes.txt");
        // An old sound file is replaced even when newer than its video.
        writeFile(pres() + QStringLiteral("/b.mp3"), "old");

        QVERIFY(runTrans());
        const QList<QStringList> runs = ZmFakeTool::runs();
        QCOMPARE(runs.size(), 3);
        const QString d = pres() + QLatin1Char('/');
        const QStringList inputs{a, b, c};
        const QStringList outputs{d + "A.mp3", d + "b.mp3", d + "c.mp3"};
        for (int i = 0; i < runs.size(); ++i) {
            QCOMPARE(ZmFakeTool::inputOf(runs.at(i)), inputs.at(i));
            QCOMPARE(ZmFakeTool::outputOf(runs.at(i)), outputs.at(i));
        }
        QCOMPARE(readAll(d + "b.mp3"), b.toUtf8());
        QCOMPARE(readAll(d + "c.mp3"), c.toUtf8());
    }

    void namesAlikeUpToTheFirstDotShareOneOutput()
    {
        video("intro.1.mp4");
        const QString second = video("intro.2.mp4");
        QVERIFY(runTrans(7, 4)); // even with tools side by side
        QCOMPARE(ZmFakeTool::runs().size(), 2);
        // The second conversion removed the first one's output before it ran.
        QCOMPARE(readAll(pres() + QStringLiteral("/intro.mp3")), second.toUtf8());
    }

    // Tools side by side: a video whose tool takes long keeps no other
    // waiting, and the videos that make one sound file still go one after
    // the other, in name order.
    void videosAreConvertedSideBySide()
    {
        const QString held = video("a-hold.mp4");
        const QString b = video("b.mp4");
        video("intro.1.mp4");
        const QString second = video("intro.2.mp4");
        QPointer<ZmMaterialTrans> trans = new ZmMaterialTrans(nullptr, 2);
        QSignalSpy success(trans.data(), &ZmMaterialTrans::onTransSuccess);
        trans->start(m_dir->path(), 4);
        const QString d = pres() + QLatin1Char('/');
        QTRY_VERIFY_WITH_TIMEOUT(readAll(d + "b.mp3") == b.toUtf8() && readAll(d + "intro.mp3") == second.toUtf8(),
                                 60000);
        QVERIFY(!QFile::exists(d + "a-hold.mp3")); // still held
        QCOMPARE(success.count(), 0);
        writeFile(held + ".release", "");
        QTRY_COMPARE_WITH_TIMEOUT(success.count(), 1, 60000);
        QCOMPARE(readAll(d + "a-hold.mp3"), held.toUtf8());
        QTRY_VERIFY_WITH_TIMEOUT(trans.isNull(), 60000);
    }

    // Only a regular file inside the material is handed to the tool; a link
    // (to a file outside, or even inside) or a folder of a video's name is
    // passed over without a sound, and the other videos are converted.
    void onlyFilesOfTheMaterialAreRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::newRow("link to a file outside") << "outside";
        QTest::newRow("link to a file inside") << "inside";
        QTest::newRow("folder") << "folder";
        QTest::newRow("folder of the videos is a link outside") << "pres";
    }
    void onlyFilesOfTheMaterialAreRead()
    {
        QFETCH(QString, kind);
        QTemporaryDir outside;
        QVERIFY(outside.isValid());
        const QString secret = outside.filePath("secret.mp4");
        writeFile(secret, "somebody else's video");
        const QString d = pres() + QLatin1Char('/');
        QString good;
        if (kind == "pres") {
            QVERIFY(QDir().mkpath(m_dir->path() + "/data"));
            QVERIFY(QFile::link(outside.path(), pres()));
        } else {
            good = video("b.mp4");
            if (kind == "outside")
                QVERIFY(QFile::link(secret, d + "a.mp4"));
            else if (kind == "inside")
                QVERIFY(QFile::link(good, d + "a.mp4"));
            else
                QVERIFY(QDir().mkpath(d + "a.mp4"));
        }

        QVERIFY(runTrans());
        const QList<QStringList> runs = ZmFakeTool::runs();
        QCOMPARE(runs.size(), good.isEmpty() ? 0 : 1);
        if (!good.isEmpty()) {
            QCOMPARE(ZmFakeTool::inputOf(runs.first()), good);
            QCOMPARE(readAll(d + "b.mp3"), good.toUtf8());
        }
        QVERIFY(!QFileInfo::exists(d + "a.mp3"));
        QVERIFY(!QFileInfo::exists(outside.filePath("secret.mp3")));
    }

    // A run is bounded in time and in output by the size of its video: a
    // tool over either bound leaves no sound, and the run goes on.
    void boundedRunsLeaveNoSound_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("timeBound");
        // The held tool never ends by itself: only the time bound ends it.
        QTest::newRow("over its time") << "a-hold.mp4" << true;
        // The stand-in writes its input's path, longer than the cap.
        QTest::newRow("over its output cap") << "a.mp4" << false;
    }
    void boundedRunsLeaveNoSound()
    {
        QFETCH(QString, name);
        QFETCH(bool, timeBound);
        ZmSoundToolLimits limits;
        if (timeBound) {
            limits.baseTimeoutMs = 300;
            limits.timeoutMsPerMegabyte = 0;
        } else {
            limits.baseOutputBytes = 8;
            limits.outputBytesPerInputByte = 0;
        }
        const QString bounded = video(name);
        const QString b = video("b.mp4");
        const QString d = pres() + QLatin1Char('/');
        QVERIFY(runTrans(7, 1, limits));
        QCOMPARE(ZmFakeTool::runs().size(), 2);
        QVERIFY(!QFileInfo::exists(d + QFileInfo(name).baseName() + ".mp3"));
        if (timeBound) {
            const pid_t pid = pid_t(readAll(bounded + ".pid").trimmed().toLongLong());
            QVERIFY(pid > 0);
            QVERIFY(::kill(pid, 0) != 0); // killed and reaped
            QCOMPARE(readAll(d + "b.mp3"), b.toUtf8());
        }
    }

    void aFailingVideoDoesNotFailTheRun()
    {
        video("a-fail.mp4");
        video("b.mp4");
        QVERIFY(runTrans());
        QCOMPARE(ZmFakeTool::runs().size(), 2);
        QVERIFY(!QFile::exists(pres() + QStringLiteral("/a-fail.mp3")));
        QVERIFY(QFile::exists(pres() + QStringLiteral("/b.mp3")));
    }

    void withoutVideosTheRunSucceedsAtOnce_data()
    {
        QTest::addColumn<bool>("makeFolder");
        QTest::newRow("no data/pres folder") << false;
        QTest::newRow("empty data/pres folder") << true;
    }
    void withoutVideosTheRunSucceedsAtOnce()
    {
        QFETCH(bool, makeFolder);
        if (makeFolder)
            QVERIFY(QDir().mkpath(pres()));
        QVERIFY(runTrans());
        QVERIFY(ZmFakeTool::runs().isEmpty());
    }

    void withoutTheToolNoSoundIsMadeAndTheRunSucceeds()
    {
        video("a.mp4");
        writeFile(pres() + QStringLiteral("/a.mp3"), "old");
        ZmFakeTool::uninstall();
        const bool ok = runTrans();
        QVERIFY(ZmFakeTool::install());
        QVERIFY(ok);
        QVERIFY(ZmFakeTool::runs().isEmpty());
        QVERIFY(!QFile::exists(pres() + QStringLiteral("/a.mp3"))); // the old one was removed
    }

    void stopKillsTheRunningToolAndFailsTheRun()
    {
        const QString held = video("a-hold.mp4");
        video("b.mp4");
        QPointer<ZmMaterialTrans> trans = new ZmMaterialTrans(nullptr, 1);
        QSignalSpy success(trans.data(), &ZmMaterialTrans::onTransSuccess);
        QSignalSpy failed(trans.data(), &ZmMaterialTrans::onTransFailed);
        trans->start(m_dir->path(), 9);
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held + ".pid") && !readAll(held + ".pid").trimmed().isEmpty(), 60000);
        const pid_t pid = pid_t(readAll(held + ".pid").trimmed().toLongLong());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, 0), 0); // the tool runs

        trans->stop(); // returns at once, from the GUI thread
        QVERIFY(failed.wait(60000));
        QCOMPARE(failed.first().at(0).toInt(), 9);
        QCOMPARE(success.count(), 0);
        QTRY_VERIFY_WITH_TIMEOUT(trans.isNull(), 60000);
        QVERIFY(::kill(pid, 0) != 0); // killed, and reaped by its own thread
        QCOMPARE(ZmFakeTool::runs().size(), 1); // b.mp4 was not started
        QVERIFY(!QFile::exists(pres() + QStringLiteral("/b.mp3")));
    }

    // Following an unpacking: told of the files as they are written (in the
    // order of the rows), the extraction leaves the sound files a run over
    // the finished folder leaves.
    void followerLeavesWhatARunLeaves_data()
    {
        QTest::addColumn<QStringList>("written"); // relative to the folder
        QTest::newRow("one video") << QStringList{"template.html", "data/pres/intro.mp4", "data/x.js"};
        QTest::newRow("names alike, in name order") << QStringList{"data/pres/a.mp4", "data/pres/a.x.mp4"};
        QTest::newRow("names alike, against name order")
            << QStringList{"data/pres/a.x.mp4", "data/pres/b.mp4", "data/pres/a.mp4"};
        QTest::newRow("written again") << QStringList{"data/pres/a.mp4", "data/pres/b.mp4", "data/pres/a.mp4"};
        QTest::newRow("not videos of the pages")
            << QStringList{"data/pres/sub/x.mp4", "data/pres/.h.mp4", "data/x.mp4", "data/pres/x.txt", "data/pres/UP.MP4"};
        QTest::newRow("a failing video") << QStringList{"data/pres/fail.mp4", "data/pres/ok.mp4"};
    }
    void followerLeavesWhatARunLeaves()
    {
        QFETCH(QStringList, written);
        const QString root = m_dir->path();
        const auto sounds = [&] {
            QMap<QString, QByteArray> found;
            QDirIterator it(root, {QStringLiteral("*.mp3")}, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
            while (it.hasNext()) {
                const QString path = it.next();
                found.insert(path.mid(root.size() + 1), readAll(path));
            }
            return found;
        };
        {
            ZmSoundFollower follower(4);
            for (const QString &name : written) {
                writeFile(root + QLatin1Char('/') + name, "file");
                follower.fileWritten(root, name);
            }
            QVERIFY(follower.finish(root, [] { return false; }));
        }
        const QMap<QString, QByteArray> followed = sounds();
        const int followedRuns = ZmFakeTool::runs().size();
        for (const QString &sound : followed.keys())
            QVERIFY(QFile::remove(root + QLatin1Char('/') + sound));
        ZmFakeTool::clearLog();
        QVERIFY(runTrans(7, 4));
        QCOMPARE(followed, sounds());
        // Every video the run converts was converted at least once after it
        // was last written.
        QVERIFY(followedRuns >= ZmFakeTool::runs().size());
    }

    // A video written again while its sound is being made gets its sound
    // made again from what was written last.
    void followerConvertsAVideoWrittenAgain()
    {
        const QString root = m_dir->path();
        const QString held = video("a-hold.mp4");
        ZmSoundFollower follower(2);
        follower.fileWritten(root, QStringLiteral("data/pres/a-hold.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held + ".pid") && !readAll(held + ".pid").trimmed().isEmpty(), 60000);
        writeFile(held, "again");
        follower.fileWritten(root, QStringLiteral("data/pres/a-hold.mp4"));
        writeFile(held + ".release", "");
        QVERIFY(follower.finish(root, [] { return false; }));
        int runs = 0;
        for (const QStringList &run : ZmFakeTool::runs())
            runs += ZmFakeTool::inputOf(run) == held ? 1 : 0;
        QCOMPARE(runs, 2);
        QCOMPARE(readAll(pres() + QStringLiteral("/a-hold.mp3")), held.toUtf8());
    }

    // A follower stopped (its unpacking cancelled) or abandoned (its
    // unpacking failed) kills its running tool and starts no other.
    void followerStopsItsTools_data()
    {
        QTest::addColumn<bool>("abandoned");
        QTest::newRow("stopped while finishing") << false;
        QTest::newRow("abandoned") << true;
    }
    void followerStopsItsTools()
    {
        QFETCH(bool, abandoned);
        const QString root = m_dir->path();
        const QString held = video("a-hold.mp4");
        video("b.mp4");
        ZmSoundFollower follower(1);
        follower.fileWritten(root, QStringLiteral("data/pres/a-hold.mp4"));
        follower.fileWritten(root, QStringLiteral("data/pres/b.mp4"));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(held + ".pid") && !readAll(held + ".pid").trimmed().isEmpty(), 60000);
        const pid_t pid = pid_t(readAll(held + ".pid").trimmed().toLongLong());
        QVERIFY(pid > 0);
        QCOMPARE(::kill(pid, 0), 0);
        if (abandoned)
            follower.abandon();
        else
            QVERIFY(!follower.finish(root, [] { return true; }));
        QVERIFY(::kill(pid, 0) != 0); // killed and reaped before it returned
        QCOMPARE(ZmFakeTool::runs().size(), 1); // b.mp4 was not started
        QVERIFY(!QFile::exists(pres() + QStringLiteral("/b.mp3")));
        QVERIFY(!QFile::exists(pres() + QStringLiteral("/a-hold.mp3")));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmMaterialTrans)
#include "tst_zmmaterialtrans.moc"
