// Outside tools run on the calling thread: each way a run can end, and a stop
// asked for from another thread.
#include "zmtestmain.h"

#include "utils/zmtoolrunner.h"

#include <QElapsedTimer>
#include <QThread>

#include <atomic>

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

    void aStopBeforeTheStartRunsNothing()
    {
        const ZmToolRunner runner([] { return true; });
        QCOMPARE(int(runner.run(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("exit 0")}, 60000).outcome),
                 int(ZmToolRunner::Stopped));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmToolRunner)
#include "tst_zmtoolrunner.moc"
