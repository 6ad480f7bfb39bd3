/*
 * Runs posted tasks one after another on a single detached thread, and starts threads on a core
 * other than the caller's. start() launches the loop, post() and postLater() fill two queues under
 * one lock, and finish() lets the loop drain both and return. Before start() and after finish(),
 * tasks go to the global thread pool, which keeps no such order.
 */
#include "zmstartupworker.h"

#include <QThreadPool>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

#if defined(__linux__)
#include <pthread.h>
#include <sched.h>
#endif

namespace {

struct WorkerQueue
{
    std::mutex lock;
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    std::deque<std::function<void()>> later;
    bool running = false;
    bool finished = false;
};

WorkerQueue &queue()
{
    // Lives until the process ends: the worker may still read it then.
    static WorkerQueue *q = new WorkerQueue;
    return *q;
}

void runQueue()
{
    WorkerQueue &q = queue();
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock<std::mutex> locker(q.lock);
            q.wake.wait(locker, [&q] { return !q.tasks.empty() || !q.later.empty() || q.finished; });
            // Chosen anew for each task: with A and B in later and C posted while A runs, C runs
            // before B.
            std::deque<std::function<void()>> &from = q.tasks.empty() ? q.later : q.tasks;
            // The wait lets two empty queues through only after finish(), so the thread ends here.
            if (from.empty())
                return;
            task = std::move(from.front());
            from.pop_front();
        }
        // Runs with the lock released, so a task may itself post more work.
        task();
    }
}

#if defined(__linux__)
struct ThreadStart
{
    std::function<void()> fn;
    cpu_set_t allowed;
};

void *runThread(void *arg)
{
    std::unique_ptr<ThreadStart> start(static_cast<ThreadStart *>(arg));
    // Started away from the maker's core; from here on any core will do (the
    // thread stays where it is until the scheduler moves it).
    pthread_setaffinity_np(pthread_self(), sizeof start->allowed, &start->allowed);
    start->fn();
    return nullptr;
}
#endif

} // namespace

void zmStartThreadAwayFromCaller(std::function<void()> fn)
{
#if defined(__linux__)
    zmStartThreadAwayFromCore(sched_getcpu(), std::move(fn));
#else
    zmStartThreadAwayFromCore(-1, std::move(fn));
#endif
}

void zmStartThreadAwayFromCore(int core, std::function<void()> fn)
{
#if defined(__linux__)
    auto start = std::make_unique<ThreadStart>();
    start->fn = std::move(fn);
    pthread_attr_t attr;
    if (sched_getaffinity(0, sizeof start->allowed, &start->allowed) == 0 && pthread_attr_init(&attr) == 0) {
        cpu_set_t elsewhere = start->allowed;
        if (core >= 0 && core < CPU_SETSIZE)
            CPU_CLR(core, &elsewhere);
        // When the caller may use only the given core, the set is empty and the thread starts
        // without a placement.
        if (CPU_COUNT(&elsewhere) > 0)
            pthread_attr_setaffinity_np(&attr, sizeof elsewhere, &elsewhere);
        pthread_t thread;
        const int failed = pthread_create(&thread, &attr, &runThread, start.get());
        pthread_attr_destroy(&attr);
        if (!failed) {
            // The new thread frees the struct in runThread, so this side gives up ownership
            // without deleting it.
            start.release();
            pthread_detach(thread);
            return;
        }
    }
    // No thread took the struct, so the function is moved back for the plain thread below.
    fn = std::move(start->fn);
#else
    Q_UNUSED(core)
#endif
    std::thread(std::move(fn)).detach();
}

namespace ZmStartupWorker {

void start(std::function<void()> first)
{
    WorkerQueue &q = queue();
    {
        std::lock_guard<std::mutex> locker(q.lock);
        if (q.running || q.finished)
            return;
        // Set before the thread exists, so that tasks posted from now on queue up behind first
        // instead of going to the pool.
        q.running = true;
    }
    zmStartThreadAwayFromCaller([first = std::move(first)] {
        if (first)
            first();
        runQueue();
    });
}

namespace {

void enqueue(std::function<void()> task, bool later)
{
    WorkerQueue &q = queue();
    {
        std::lock_guard<std::mutex> locker(q.lock);
        if (q.running && !q.finished) {
            (later ? q.later : q.tasks).push_back(std::move(task));
            q.wake.notify_one();
            return;
        }
    }
    QThreadPool::globalInstance()->start(std::move(task));
}

} // namespace

void post(std::function<void()> task)
{
    enqueue(std::move(task), false);
}

void postLater(std::function<void()> task)
{
    enqueue(std::move(task), true);
}

void finish()
{
    WorkerQueue &q = queue();
    std::lock_guard<std::mutex> locker(q.lock);
    q.finished = true;
    q.wake.notify_one();
}

} // namespace ZmStartupWorker
