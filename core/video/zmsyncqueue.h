#pragma once

#include <QList>
#include <QMutex>
#include <QMutexLocker>
#include <QWaitCondition>

// A queue shared by one producer thread and consumer threads. pop() may
// wait for an item; clear() and close() wake every waiter.
template <typename T>
class ZmSyncQueue
{
public:
    virtual ~ZmSyncQueue() = default;

    void push(T item)
    {
        QMutexLocker lock(&m_mutex);
        m_items.append(std::move(item));
        m_cond.wakeAll();
    }

    // The oldest item, or an empty T. With wait set and nothing queued, waits
    // once for a push, clear or close (never while the queue is closed).
    // *clears, when given, receives clearCount() as it was when the item was taken.
    T pop(bool wait, quint64 *clears = nullptr)
    {
        QMutexLocker lock(&m_mutex);
        if (m_items.isEmpty() && wait && !m_closed)
            m_cond.wait(&m_mutex);
        if (clears)
            *clears = m_clears;
        if (m_items.isEmpty())
            return T();
        return m_items.takeFirst();
    }

    T at(int index)
    {
        QMutexLocker lock(&m_mutex);
        return index >= 0 && index < m_items.size() ? m_items.at(index) : T();
    }

    int size()
    {
        QMutexLocker lock(&m_mutex);
        return m_items.size();
    }

    void clear()
    {
        QMutexLocker lock(&m_mutex);
        m_items.clear();
        ++m_clears;
        m_cond.wakeAll();
    }

    // How often the queue was cleared: an item taken before a clear belongs
    // to what was cleared.
    quint64 clearCount()
    {
        QMutexLocker lock(&m_mutex);
        return m_clears;
    }

    // While closed, pop() never waits: threads that are to end cannot block.
    void setClosed(bool closed)
    {
        QMutexLocker lock(&m_mutex);
        m_closed = closed;
        m_cond.wakeAll();
    }

    bool isClosed()
    {
        QMutexLocker lock(&m_mutex);
        return m_closed;
    }

private:
    QList<T> m_items;
    QMutex m_mutex;
    QWaitCondition m_cond;
    bool m_closed = false;
    quint64 m_clears = 0;
};
