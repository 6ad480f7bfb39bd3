#include "rmeventdispatcher.h"

#include <QByteArray>
#include <QMetaType>

RmEventFacade::RmEventFacade()
    : QObject(nullptr)
    , m_threadId(QThread::currentThreadId())
{
    qRegisterMetaType<RmAny>("RmAny");
    qRegisterMetaType<RmAny>("RmAny const&");
    connect(this, &RmEventFacade::notifiEventQueued, this, &RmEventFacade::onNotifiEvent, Qt::AutoConnection);
    connect(this, &RmEventFacade::registEventHandle, this, &RmEventFacade::onRegistEventHandle, Qt::AutoConnection);
    connect(this, &RmEventFacade::removeEventHandle, this, &RmEventFacade::onRemoveEventHandle, Qt::AutoConnection);
}

void RmEventFacade::onNotifiEvent(QString type, const RmAny &data)
{
    deliver(type, data);
}

void RmEventFacade::deliver(const QString &type, const RmAny &data)
{
    auto it = m_handles.constFind(type);
    if (it == m_handles.constEnd()) {
        m_handles.insert(type, QList<RmEventHandle>()); // names are never taken out again
        return;
    }
    // Handlers may register and remove handlers while we deliver: the walk
    // stays on the list as it was when the delivery began. Instead of a copy
    // per event, a change made during a delivery first parks the list it
    // changes (parkIfDelivering), so the items walked here stay alive; the
    // parked lists go when the outermost delivery ends, also by an exception.
    const QList<RmEventHandle> &handles = it.value();
    struct Delivery
    {
        RmEventFacade *facade;
        ~Delivery()
        {
            if (--facade->m_deliveries == 0)
                facade->m_parked.clear();
        }
    } delivery{this};
    ++m_deliveries;
    for (auto h = handles.constBegin(), end = handles.constEnd(); h != end; ++h)
        h->callback(type, data); // an empty callback throws std::bad_function_call
}

void RmEventFacade::parkIfDelivering(const QList<RmEventHandle> &list)
{
    if (m_deliveries > 0)
        m_parked.append(list); // shares the items: a change to `list` now detaches it
}

void RmEventFacade::onRegistEventHandle(QString type, const RmAny &handleData)
{
    const RmEventHandle handle = handleData.value<RmEventHandle>();
    QList<RmEventHandle> &list = m_handles[type];
    if (!list.contains(handle)) {
        parkIfDelivering(list);
        list.append(handle);
    }
}

void RmEventFacade::onRemoveEventHandle(QString type, const RmAny &handleData)
{
    const RmEventHandle handle = handleData.value<RmEventHandle>();
    QList<RmEventHandle> &list = m_handles[type];
    const int index = list.indexOf(handle);
    if (index >= 0) {
        parkIfDelivering(list);
        list.removeAt(index);
    }
}

RmEventDispatcher::RmEventDispatcher()
    : m_facade(new RmEventFacade)
{
}

RmEventDispatcher::RmEventDispatcher(const RmEventDispatcher &other) = default;
RmEventDispatcher &RmEventDispatcher::operator=(const RmEventDispatcher &other) = default;

// The facade lives to the end of the process; the dispatcher never deletes it.
RmEventDispatcher::~RmEventDispatcher() = default;

RmEventDispatcher &RmEventDispatcher::instance()
{
    static RmEventDispatcher dispatcher;
    return dispatcher;
}

// On the bus's own thread the automatic connection would call the slot inside
// the emission anyway: call it straight away and skip the signal machinery.
// From any other thread the signal queues the call onto the bus's thread.
void RmEventDispatcher::dispatchEvent(const QString &name, const RmAny &data)
{
    if (m_facade->onOwnThread())
        m_facade->deliver(name, data);
    else
        emit m_facade->notifiEventQueued(name, data);
}

void RmEventDispatcher::dispatchSyncEvent(const QString &name, const RmAny &data)
{
    m_facade->onNotifiEvent(name, data);
}

QString RmEventDispatcher::memberKey(const void *bytes, std::size_t size)
{
    return QString::fromLatin1(QByteArray(static_cast<const char *>(bytes), int(size)).toHex());
}

void RmEventDispatcher::registEventHandle(QString name, const RmEventHandle &handle)
{
    if (m_facade->onOwnThread())
        m_facade->onRegistEventHandle(name, RmAny(handle));
    else
        emit m_facade->registEventHandle(name, RmAny(handle));
}

void RmEventDispatcher::removeEventHandle(QString name, const RmEventHandle &handle)
{
    if (m_facade->onOwnThread())
        m_facade->onRemoveEventHandle(name, RmAny(handle));
    else
        emit m_facade->removeEventHandle(name, RmAny(handle));
}
