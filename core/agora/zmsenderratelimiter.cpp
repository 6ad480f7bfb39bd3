/*
 * Token buckets refilled on demand: no timer runs, and allow() works out from the time since a
 * sender's last message how many tokens it regained. Refused messages are counted per sender until
 * takeDropReport() turns the counts into text and clears them.
 */
#include "zmsenderratelimiter.h"

#include <QElapsedTimer>
#include <QStringList>

#include <algorithm>

namespace {

qint64 monotonicMs()
{
    // One timer serves all limiters in the program, so times taken by two of them are comparable.
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}

} // namespace

ZmSenderRateLimiter::ZmSenderRateLimiter(double perSecond, double burst)
    : m_perSecond(perSecond)
    , m_burst(burst)
{
}

qint64 ZmSenderRateLimiter::now() const
{
    return m_clock ? m_clock() : monotonicMs();
}

void ZmSenderRateLimiter::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

bool ZmSenderRateLimiter::allow(int sender)
{
    const qint64 t = now();
    auto it = m_buckets.find(sender);
    if (it == m_buckets.end()) {
        if (m_buckets.size() >= MaxTrackedSenders) {
            // Forget the senders whose buckets are full again: they are
            // where a new bucket starts anyway.
            for (auto b = m_buckets.begin(); b != m_buckets.end();) {
                const double tokens = b->tokens + double(t - b->at) * m_perSecond / 1000.0;
                b = tokens >= m_burst ? m_buckets.erase(b) : std::next(b);
            }
        }
        if (m_buckets.size() >= MaxTrackedSenders) {
            // Still as many busy senders: a new one waits its turn.
            ++m_dropped[sender];
            ++m_droppedTotal;
            return false;
        }
        it = m_buckets.insert(sender, Bucket{m_burst, t});
    } else {
        // At 10 a second, a bucket left with 0.5 tokens holds 0.5 + 250 * 10 / 1000 = 3 after 250
        // ms, capped at m_burst.
        it->tokens = std::min(m_burst, it->tokens + double(t - it->at) * m_perSecond / 1000.0);
        it->at = t;
    }
    if (it->tokens >= 1.0) {
        it->tokens -= 1.0;
        return true;
    }
    ++m_dropped[sender];
    ++m_droppedTotal;
    return false;
}

QString ZmSenderRateLimiter::takeDropReport(ZmSenderRateLimiter *also)
{
    // Merged before the interval check, so these drops wait here for the next report. Merging with
    // itself would clear its own counts.
    if (also && also != this) {
        for (auto it = also->m_dropped.cbegin(); it != also->m_dropped.cend(); ++it)
            m_dropped[it.key()] += it.value();
        also->m_dropped.clear();
    }
    if (m_dropped.isEmpty())
        return QString();
    const qint64 t = now();
    if (m_lastReport >= 0 && t - m_lastReport < ReportIntervalMs)
        return QString();
    m_lastReport = t;
    QStringList parts;
    // With 11 senders, eight are named in hash order and the rest become "and of 3 more senders".
    for (auto it = m_dropped.cbegin(); it != m_dropped.cend() && parts.size() < 8; ++it)
        parts << QStringLiteral("%1 of %2").arg(it.value()).arg(it.key());
    if (m_dropped.size() > parts.size())
        parts << QStringLiteral("and of %1 more senders").arg(m_dropped.size() - parts.size());
    m_dropped.clear();
    return parts.join(QStringLiteral(", "));
}
