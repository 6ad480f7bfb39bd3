#pragma once
// Loads a side module (zmsidemodule.h) once: on a thread of its own that
// prepare() starts, or in the first caller of get(). A caller that comes while
// the load is under way waits for it, at most for the given time.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

class ZmSideModuleLoader
{
public:
    // The load: the module's interface, or null with the reason in *error.
    using Load = std::function<const void *(std::string *error)>;

    // onWait (a test seam) is called when a caller starts waiting for a load
    // under way, before it waits.
    ZmSideModuleLoader(Load load, std::chrono::milliseconds maxWait, std::function<void()> onWait = {})
        : m_load(std::move(load)), m_maxWait(maxWait), m_onWait(std::move(onWait))
    {
    }
    ~ZmSideModuleLoader()
    {
        if (m_thread.joinable())
            m_thread.join();
    }
    ZmSideModuleLoader(const ZmSideModuleLoader &) = delete;
    ZmSideModuleLoader &operator=(const ZmSideModuleLoader &) = delete;

    // Starts the load on a thread and returns at once; nothing when it has
    // started already.
    void prepare()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state != Idle)
            return;
        m_state = Loading;
        m_thread = std::thread([this] { run(); });
    }

    // The interface, loading it now unless a load is under way, which it
    // waits for. Null, with the reason in *error, when the module cannot be
    // loaded or its load took longer than the wait (a later call asks again).
    const void *get(std::string *error)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_state == Idle) {
            m_state = Loading;
            lock.unlock();
            run();
            lock.lock();
        } else if (m_state == Loading) {
            if (m_onWait) {
                lock.unlock();
                m_onWait();
                lock.lock();
            }
            if (!m_done.wait_for(lock, m_maxWait, [this] { return m_state == Done; })) {
                if (error)
                    *error = "the module is still loading after " + std::to_string(m_maxWait.count()) + " ms";
                return nullptr;
            }
        }
        if (!m_result && error)
            *error = m_error;
        return m_result;
    }

private:
    enum State { Idle, Loading, Done };

    void run()
    {
        std::string error;
        const void *result = m_load(&error);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_result = result;
        m_error = result ? std::string() : (error.empty() ? std::string("the module cannot be loaded") : error);
        m_state = Done;
        m_done.notify_all();
    }

    const Load m_load;
    const std::chrono::milliseconds m_maxWait;
    const std::function<void()> m_onWait;
    std::mutex m_mutex;
    std::condition_variable m_done;
    State m_state = Idle;
    const void *m_result = nullptr;
    std::string m_error;
    std::thread m_thread;
};
