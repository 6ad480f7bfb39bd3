// Outside tools run on the calling thread: each way a run can end, a stop
// asked for from another thread, and no tool left behind by a killed program.
#include "zmtestmain.h"

#include "utils/zmtoolrunner.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <signal.h>

namespace {

// Whether the process runs: it exists and is no zombie (a child whose parent
// is gone waits as a zombie until an ancestor reaps it, yet it has ended).
bool isRunning(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray line = stat.readAll();
    const int close = line.lastIndexOf(')');
    return close >= 0 && line.size() > close + 2 && line.at(close + 2) != 'Z';
}

} // namespace

class TestZmToolRunner : public QObject
{
    Q_OBJECT

private slots:
    void outcomes_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("timeoutMs");
        QTest::addColumn<int>("outcome");
        QTest::addColumn<int>("exitCode");
        QTest::newRow("exit code") << "sh" << QStringList{"-c", "exit 3"} << 60000 << int(ZmToolRunner::Finished) << 3;
        QTest::newRow("missing tool") << "/nonexistent/ffmpeg.exe" << QStringList{} << 60000
                                      << int(ZmToolRunner::FailedToStart) << -1;
        QTest::newRow("killed by a signal") << "sh" << QStringList{"-c", "kill -9 $$"} << 60000
                                            << int(ZmToolRunner::Crashed) << -1;
        QTest::newRow("over the time limit") << "sleep" << QStringList{"600"} << 200
                                             << int(ZmToolRunner::TimedOut) << -1;
        // A question on the input reads its end instead of waiting.
        QTest::newRow("reads its input") << "sh" << QStringList{"-c", "read answer; exit 0"} << 600000
                                         << int(ZmToolRunner::Finished) << 0;
    }
    void outcomes()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        QFETCH(int, timeoutMs);
        QFETCH(int, outcome);
        QFETCH(int, exitCode);
        const ZmToolRunner runner([] { return false; });
        const ZmToolRunner::Result result = runner.run(program, arguments, timeoutMs);
        QCOMPARE(int(result.outcome), outcome);
        QCOMPARE(result.exitCode, exitCode);
    }

    void stopFromAnotherThreadEndsTheTool()
    {
        std::atomic<bool> stop{false};
        std::atomic<int> outcome{-1};
        QThread *worker = QThread::create([&] {
            const ZmToolRunner runner([&] { return stop.load(); });
            outcome = runner.run(QStringLiteral("sleep"), {QStringLiteral("600")}, 3600000).outcome;
        });
        worker->start();
        QTest::qWait(100);
        stop = true; // the only thing the other thread touches
        QVERIFY(worker->wait(60000));
        delete worker;
        QCOMPARE(outcome.load(), int(ZmToolRunner::Stopped));
    }

#ifdef Q_OS_LINUX
    // The program killed outright (no destructor, no stop) while its tool
    // runs: the tool ends with it instead of running on alone.
    void aKilledProgramLeavesNoTool()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString pidFile = dir.filePath(QStringLiteral("tool.pid"));
        QProcess program;
        program.setProcessChannelMode(QProcess::ForwardedChannels);
        program.start(QString::fromUtf8(ZM_TOOLRUNNER_HELPER),
                      {QStringLiteral("sh"), QStringLiteral("-c"),
                       QStringLiteral("echo $$ > \"$0.part\" && mv \"$0.part\" \"$0\" && exec sleep 600"), pidFile});
        QVERIFY(program.waitForStarted(60000));
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(pidFile).size() > 0, 60000);
        QFile f(pidFile);
        QVERIFY(f.open(QIODevice::ReadOnly));
        const pid_t tool = pid_t(f.readAll().trimmed().toLongLong());
        QVERIFY(tool > 0);
        QVERIFY(isRunning(tool));

        QCOMPARE(::kill(pid_t(program.processId()), SIGKILL), 0);
        QVERIFY(program.waitForFinished(60000));
        QCOMPARE(program.exitStatus(), QProcess::CrashExit);
        const bool ended = QTest::qWaitFor([tool] { return !isRunning(tool); }, 60000);
        if (!ended)
            ::kill(tool, SIGKILL); // leave nothing behind either way
        QVERIFY2(ended, "the tool outlived the program that started it");
    }
#endif

    void aStopBeforeTheStartRunsNothing()
    {
        const ZmToolRunner runner([] { return true; });
        QCOMPARE(int(runner.run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}, 60000).outcome),
                 int(ZmToolRunner::Stopped));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmToolRunner)
#include "tst_zmtoolrunner.moc"
