#pragma once

#include "fasolt_global.h"
#include "rmany.h"

#include <QList>
#include <QMetaType>
#include <QMap>
#include <QObject>
#include <QString>
#include <QThread>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

// One handler entry of the bus. Two handles are equal when key and id are equal.
struct FASOLT_EXPORT RmEventHandle
{
    QString key;      // identifies the handler function
    qintptr id = 0;   // identifies the receiver (its whole address)
    std::function<void(const QString &, const RmAny &)> callback;

    bool operator==(const RmEventHandle &other) const { return id == other.id && key == other.key; }
    bool operator!=(const RmEventHandle &other) const { return !(*this == other); }
};

Q_DECLARE_METATYPE(RmAny)

// The registry of the bus; lives on the thread of the first RmEventDispatcher::instance() call.
class FASOLT_EXPORT RmEventFacade : public QObject
{
    Q_OBJECT
public:
    RmEventFacade();

signals:
    void notifiEventQueued(QString type, const RmAny &data);
    void registEventHandle(QString type, const RmAny &handleData);
    void removeEventHandle(QString type, const RmAny &handleData);

public slots:
    void onNotifiEvent(QString type, const RmAny &data);
    void onRegistEventHandle(QString type, const RmAny &handleData);
    void onRemoveEventHandle(QString type, const RmAny &handleData);

private:
    friend class RmEventDispatcher;
    void deliver(const QString &type, const RmAny &data);
    void parkIfDelivering(const QList<RmEventHandle> &list);
    bool onOwnThread() const { return QThread::currentThreadId() == m_threadId; }

    // The handlers of each name, looked up once per event in an open-address
    // table (its size a power of two, at most half full) keyed by a cheap
    // hash of the name: the cost of a lookup does not grow with the number
    // of names. An entry never moves once made, so a list delivered from
    // stays where it is when a handler adds a name.
    struct Entry
    {
        QString name;
        std::uint64_t hash = 0;
        QList<RmEventHandle> handles;
    };
    Entry *find(const QString &type, std::uint64_t hash) const;
    QList<RmEventHandle> &handlesOf(const QString &type); // made when missing
    std::vector<std::unique_ptr<Entry>> m_entries; // owns the entries
    std::vector<Entry *> m_table;
    int m_shift = 64; // a slot is the hash's top log2(table size) bits
    Qt::HANDLE m_threadId; // the thread that made the facade; it never moves
    int m_deliveries = 0;  // deliveries running (nested ones included)
    QList<QList<RmEventHandle>> m_parked; // lists changed while delivered
};

class FASOLT_EXPORT RmEventDispatcher
{
public:
    RmEventDispatcher();
    RmEventDispatcher(const RmEventDispatcher &other);
    RmEventDispatcher &operator=(const RmEventDispatcher &other);
    virtual ~RmEventDispatcher();

    static RmEventDispatcher &instance();

    // Delivered on the bus's thread: at once when called there, queued otherwise.
    virtual void dispatchEvent(const QString &name, const RmAny &data);
    // Delivered on the calling thread, whatever thread that is.
    virtual void dispatchSyncEvent(const QString &name, const RmAny &data);

    template<typename T>
    void registEvent(const QString &name, void (T::*handler)(const QString &, const RmAny &), T *receiver)
    {
        registEventHandle(name, makeHandle(handler, receiver));
    }

    template<typename T>
    void removeEvent(const QString &name, void (T::*handler)(const QString &, const RmAny &), T *receiver)
    {
        removeEventHandle(name, makeHandle(handler, receiver));
    }

private:
    template<typename T>
    static RmEventHandle makeHandle(void (T::*handler)(const QString &, const RmAny &), T *receiver)
    {
        RmEventHandle handle;
        handle.key = memberKey(&handler, sizeof(handler));
        handle.id = reinterpret_cast<qintptr>(receiver);
        handle.callback = [handler, receiver](const QString &type, const RmAny &data) {
            (receiver->*handler)(type, data);
        };
        return handle;
    }

    // A text equal for the same member function and different for different ones:
    // the hex form of the member pointer's bytes.
    static QString memberKey(const void *bytes, std::size_t size);

    void registEventHandle(QString name, const RmEventHandle &handle);
    void removeEventHandle(QString name, const RmEventHandle &handle);

    RmEventFacade *m_facade = nullptr;
};
