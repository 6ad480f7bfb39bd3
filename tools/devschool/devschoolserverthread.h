#pragma once

#include <QMetaObject>
#include <QSemaphore>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

// A thread that owns one local service object: the object is made (and
// listens) on the thread, lives for the thread's event loop, and the owner
// reaches it only through the blocking `call`. `Server` needs `port()`.
template<typename Server>
class DevSchoolServerThread : public QThread
{
public:
    // Made on the thread; returns the listening server, or null when it
    // could not listen.
    using Factory = std::function<std::unique_ptr<Server>()>;

    DevSchoolServerThread(const QString &name, Factory make) : m_make(std::move(make))
    {
        setObjectName(name);
    }

    bool startAndListen()
    {
        start();
        m_ready.acquire();
        return m_port != 0;
    }

    quint16 port() const { return m_port; }

    template<typename R>
    R call(const std::function<R(Server &)> &f)
    {
        R result{};
        Server *server = m_server;
        if (!server)
            return result;
        if (QThread::currentThread() == this)
            return f(*server);
        QMetaObject::invokeMethod(server, [&] { result = f(*server); }, Qt::BlockingQueuedConnection);
        return result;
    }

protected:
    void run() override
    {
        std::unique_ptr<Server> server = m_make();
        if (!server) {
            m_ready.release();
            return;
        }
        m_port = server->port();
        m_server = server.get();
        m_ready.release();
        exec();
        m_server = nullptr;
    }

private:
    const Factory m_make;
    QSemaphore m_ready;
    std::atomic<quint16> m_port{0};
    std::atomic<Server *> m_server{nullptr};
};

// Starts a new server thread into `slot`; when it cannot listen the thread is
// waited for and deleted, and `slot` stays null.
template<typename Thread>
bool devSchoolStartThread(Thread *&slot, Thread *thread)
{
    if (thread->startAndListen()) {
        slot = thread;
        return true;
    }
    thread->wait();
    delete thread;
    return false;
}

// Ends the thread in `slot` (its server goes with it) and clears `slot`.
template<typename Thread>
void devSchoolStopThread(Thread *&slot)
{
    if (!slot)
        return;
    slot->quit();
    slot->wait();
    delete slot;
    slot = nullptr;
}
