#pragma once

#include <QHash>
#include <QString>

#include <functional>

// Keeps each sender of classroom messages to a steady rate: every sender has
// a bucket of `burst` messages that refills at `perSecond` messages a second;
// a message that finds its sender's bucket empty is dropped. Drops are
// counted and reported at most once a second, so that a flood leaves one
// log line a second, not one per message. GUI thread only.
class ZmSenderRateLimiter
{
public:
    ZmSenderRateLimiter(double perSecond, double burst);

    // True when a message of `sender` may pass now.
    bool allow(int sender);

    // The drops since the last report, as one text ("N of S, ..."), when
    // there were any and the last report is at least a second old; empty
    // otherwise. With `also`, the drops of that limiter count as this one's
    // (taken from it at once): one report for a path held by two limits.
    QString takeDropReport(ZmSenderRateLimiter *also = nullptr);

    // Time source in ms (monotonic); an empty function restores the clock.
    void setClock(std::function<qint64()> clock);

    int trackedSenders() const { return m_buckets.size(); }
    qint64 droppedTotal() const { return m_droppedTotal; }

    static constexpr int MaxTrackedSenders = 256;
    static constexpr qint64 ReportIntervalMs = 1000;

private:
    struct Bucket
    {
        double tokens = 0;
        qint64 at = 0; // ms of the last refill
    };
    qint64 now() const;

    const double m_perSecond;
    const double m_burst;
    QHash<int, Bucket> m_buckets;
    QHash<int, int> m_dropped; // since the last report, by sender
    qint64 m_droppedTotal = 0;
    qint64 m_lastReport = -1;
    std::function<qint64()> m_clock;
};
