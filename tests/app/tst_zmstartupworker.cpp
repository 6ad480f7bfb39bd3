#include "utils/zmstartupworker.h"

#include <QtTest>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

class TestZmStartupWorker : public QObject
{
    Q_OBJECT
private slots:
    void postedWorkRunsInOrderOnTheWorker();
    void workAfterFinishStillRuns();
    void threadStartsAwayFromTheCaller();
};

// Everything posted runs once, in the order posted, on one thread that is not
// the caller's, after the first piece of work; work posted for later runs
// after the rest that was waiting.
void TestZmStartupWorker::postedWorkRunsInOrderOnTheWorker()
{
    std::mutex lock;
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    const auto record = [&](int index) {
        std::lock_guard<std::mutex> locker(lock);
        order.push_back(index);
        threads.push_back(std::this_thread::get_id());
    };
    std::promise<void> gate;
    std::shared_future<void> opened = gate.get_future().share();
    // The first piece waits until everything is posted: the queue is full
    // while the worker is busy, as at the program's start.
    ZmStartupWorker::start([&, opened] {
        opened.wait();
        record(0);
    });
    // A second start is ignored.
    ZmStartupWorker::start([&] { record(-1); });
    constexpr int kTasks = 50;
    constexpr int kLater = 5;
    std::promise<void> lastDone;
    for (int i = 1; i <= kTasks; ++i) {
        ZmStartupWorker::post([&, i] { record(i); });
        if (i % 10 == 0)
            ZmStartupWorker::postLater([&, i] {
                record(1000 + i / 10);
                if (i / 10 == kLater)
                    lastDone.set_value();
            });
    }
    gate.set_value();
    lastDone.get_future().wait();
    ZmStartupWorker::finish();

    std::lock_guard<std::mutex> locker(lock);
    QCOMPARE(int(order.size()), kTasks + 1 + kLater);
    for (int i = 0; i <= kTasks; ++i)
        QCOMPARE(order[size_t(i)], i);
    for (int i = 1; i <= kLater; ++i)
        QCOMPARE(order[size_t(kTasks + i)], 1000 + i);
    for (const std::thread::id &id : threads) {
        QCOMPARE(id, threads.front());
        QVERIFY(id != std::this_thread::get_id());
    }
}

// Once the worker is done, work posted later runs on the global pool.
void TestZmStartupWorker::workAfterFinishStillRuns()
{
    std::promise<std::thread::id> ran;
    ZmStartupWorker::post([&ran] { ran.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> done = ran.get_future();
    QVERIFY(done.wait_for(std::chrono::seconds(60)) == std::future_status::ready);
    QVERIFY(done.get() != std::this_thread::get_id());
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
}

// The new thread starts on another core than the one it is kept from, and
// may then run on any core its maker may.
void TestZmStartupWorker::threadStartsAwayFromTheCaller()
{
#if defined(__linux__)
    cpu_set_t allowed;
    QCOMPARE(sched_getaffinity(0, sizeof allowed, &allowed), 0);
    std::vector<int> cores;
    for (int c = 0; c < CPU_SETSIZE && cores.size() < 2; ++c) {
        if (CPU_ISSET(c, &allowed))
            cores.push_back(c);
    }
    if (cores.size() < 2)
        QSKIP("needs two cores");
    // The maker may run on two cores; the thread is kept from the first.
    cpu_set_t two;
    CPU_ZERO(&two);
    CPU_SET(cores[0], &two);
    CPU_SET(cores[1], &two);
    QCOMPARE(sched_setaffinity(0, sizeof two, &two), 0);
    std::promise<std::pair<int, bool>> started;
    zmStartThreadAwayFromCore(cores[0], [&started, two] {
        const int startCore = sched_getcpu();
        cpu_set_t now;
        sched_getaffinity(0, sizeof now, &now);
        started.set_value({startCore, CPU_EQUAL(&now, &two) != 0});
    });
    const std::pair<int, bool> seen = started.get_future().get();
    sched_setaffinity(0, sizeof allowed, &allowed);
    QCOMPARE(seen.first, cores[1]);
    QVERIFY(seen.second);
#else
    std::promise<void> ran;
    zmStartThreadAwayFromCaller([&ran] { ran.set_value(); });
    ran.get_future().wait();
#endif
}

QTEST_GUILESS_MAIN(TestZmStartupWorker)
#include "tst_zmstartupworker.moc"
