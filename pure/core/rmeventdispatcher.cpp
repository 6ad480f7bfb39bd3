#include "rmeventdispatcher.h"

#include <QByteArray>
#include <QMetaType>

#include <algorithm>
#include <cstdint>

namespace {

// A hash of the name's UTF-16 text from its length and three words of it
// (its first, middle and last eight bytes): a few loads and one multiply,
// whatever the length. Names come from the program itself, never from
// outside, and a lookup compares the whole name anyway; the hash only has to
// spread the program's names.
std::uint64_t nameHash(const QString &name)
{
    const char *p = reinterpret_cast<const char *>(name.constData());
    const std::size_t n = std::size_t(name.size()) * sizeof(QChar);
    std::uint64_t first = 0, middle = 0, last = 0;
    if (n >= 8) {
        std::memcpy(&first, p, 8);
        std::memcpy(&middle, p + (n - 8) / 2, 8);
        std::memcpy(&last, p + n - 8, 8);
    } else {
        std::memcpy(&first, p, n);
    }
    const std::uint64_t h = (n * 0x9e3779b97f4a7c15ull) ^ first ^ ((middle << 21) | (middle >> 43))
                            ^ ((last << 42) | (last >> 22));
    // The table takes its slot from the top bits of the product, which
    // every bit of h reaches.
    return h * 0xbf58476d1ce4e5b9ull;
}

bool sameName(const QString &a, const QString &b)
{
    return a.size() == b.size()
        && (a.constData() == b.constData()
            || std::memcmp(a.constData(), b.constData(), std::size_t(a.size()) * sizeof(QChar)) == 0);
}

} // namespace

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

RmEventFacade::Entry *RmEventFacade::find(const QString &type, std::uint64_t hash) const
{
    if (m_table.empty())
        return nullptr;
    const std::size_t mask = m_table.size() - 1;
    for (std::size_t i = std::size_t(hash >> m_shift);; i = (i + 1) & mask) {
        Entry *entry = m_table[i];
        if (!entry || (entry->hash == hash && sameName(entry->name, type)))
            return entry;
    }
}

QList<RmEventHandle> &RmEventFacade::handlesOf(const QString &type)
{
    const std::uint64_t hash = nameHash(type);
    if (Entry *entry = find(type, hash))
        return entry->handles;
    m_entries.emplace_back(new Entry{type, hash, {}});
    auto place = [this](Entry *entry) {
        const std::size_t mask = m_table.size() - 1;
        std::size_t i = std::size_t(entry->hash >> m_shift);
        while (m_table[i])
            i = (i + 1) & mask;
        m_table[i] = entry;
    };
    if (m_entries.size() * 2 > m_table.size()) {
        // Grown to twice the size; the entries stay where they are.
        const std::size_t size = std::max<std::size_t>(16, m_table.size() * 2);
        m_table.assign(size, nullptr);
        m_shift = 64;
        for (std::size_t s = size; s > 1; s >>= 1)
            --m_shift;
        for (const auto &entry : m_entries)
            place(entry.get());
    } else {
        place(m_entries.back().get());
    }
    return m_entries.back()->handles;
}

void RmEventFacade::deliver(const QString &type, const RmAny &data)
{
    const Entry *entry = find(type, nameHash(type));
    if (!entry) {
        handlesOf(type); // names are never taken out again
        return;
    }
    // Handlers may register and remove handlers while we deliver: the walk
    // stays on the list as it was when the delivery began. Instead of a copy
    // per event, a change made during a delivery first parks the list it
    // changes (parkIfDelivering), so the items walked here stay alive; the
    // parked lists go when the outermost delivery ends, also by an exception.
    const QList<RmEventHandle> &handles = entry->handles;
    struct Delivery
    {
        RmEventFacade *facade;
        ~Delivery()
        {
            if (--facade->m_deliveries == 0 && !facade->m_parked.isEmpty())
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
    QList<RmEventHandle> &list = handlesOf(type);
    if (!list.contains(handle)) {
        parkIfDelivering(list);
        list.append(handle);
    }
}

void RmEventFacade::onRemoveEventHandle(QString type, const RmAny &handleData)
{
    const RmEventHandle handle = handleData.value<RmEventHandle>();
    QList<RmEventHandle> &list = handlesOf(type);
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
