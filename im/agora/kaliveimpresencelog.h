#pragma once

#include "sipra_global.h"

#include <QHash>
#include <QMutex>
#include <QString>

#include <functional>

// The log of the joins and leaves of a channel's other members: at most one
// line a second per channel, however fast members come and go. The first
// event after a quiet second is written at once, as it is; the events of the
// second after a line are counted, and their counts are written with the
// channel's next line, or by flush. Thread-safe.
class SIPRA_EXPORT KaLiveImPresenceLog
{
public:
    static constexpr qint64 IntervalMs = 1000;

    // Milliseconds of a steady clock.
    using Clock = std::function<qint64()>;
    // Takes one line.
    using Sink = std::function<void(const QString &line)>;

    // Empty functions: a steady clock of the process, and lines to the log
    // (information level).
    explicit KaLiveImPresenceLog(Clock clock = Clock(), Sink sink = Sink());

    void joined(const QString &channel, const QString &account);
    void left(const QString &channel, const QString &account);
    // Writes the counts still to be written, of every channel, and forgets
    // the channels.
    void flush();

private:
    struct Channel
    {
        bool written = false;  // a line was written
        qint64 lastLine = 0;   // when
        int joins = 0;         // events since that line
        int leaves = 0;
        QString lastAccount;
        bool lastJoined = false;
    };

    void note(const QString &channel, const QString &account, bool joined);
    QString line(const QString &channel, const Channel &c) const;

    Clock m_clock;
    Sink m_sink;
    QMutex m_lock;
    QHash<QString, Channel> m_channels;
};
