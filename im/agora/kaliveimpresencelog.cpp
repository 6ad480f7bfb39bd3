/*
 * Both kinds of event end in note, which updates the channel's entry under m_lock and either
 * returns or takes a line out; flush drains the entries that still hold counts. The clock runs
 * under that lock, so it must not call back into the log, while the sink runs after the release.
 * Lines of different threads can therefore reach the sink in another order than they were made.
 */
#include "kaliveimpresencelog.h"

#include <QDebug>
#include <QElapsedTimer>

#include <utility>

namespace {

// Names from the relay in a log line: cut, without line breaks or other
// control characters.
QString shown(const QString &text)
{
    constexpr int kMax = 64;
    QString out = text.left(kMax);
    for (QChar &c : out)
        if (c.category() == QChar::Other_Control || c.category() == QChar::Separator_Line
            || c.category() == QChar::Separator_Paragraph)
            c = QLatin1Char('?');
    // Tests the uncut text: exactly 64 UTF-16 units get no dots.
    if (text.size() > kMax)
        out += QStringLiteral("...");
    return out;
}

} // namespace

KaLiveImPresenceLog::KaLiveImPresenceLog(Clock clock, Sink sink)
    : m_clock(std::move(clock))
    , m_sink(std::move(sink))
{
    if (!m_clock) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        m_clock = [timer] { return timer->elapsed(); };
    }
    if (!m_sink)
        m_sink = [](const QString &line) { qInfo().noquote() << line; };
}

void KaLiveImPresenceLog::joined(const QString &channel, const QString &account)
{
    note(channel, account, true);
}

void KaLiveImPresenceLog::left(const QString &channel, const QString &account)
{
    note(channel, account, false);
}

void KaLiveImPresenceLog::note(const QString &channel, const QString &account, bool joined)
{
    QString text;
    {
        QMutexLocker locker(&m_lock);
        // A new channel starts with written false, so its first event passes the interval test.
        Channel &c = m_channels[channel];
        (joined ? c.joins : c.leaves) += 1;
        c.lastAccount = account;
        c.lastJoined = joined;
        const qint64 now = m_clock();
        // After a line at 5000, a leave at 5400 is only counted; a join at 6000 is 1000 later, not
        // less, and writes "1 joined, 1 left".
        if (c.written && now - c.lastLine < IntervalMs)
            return;
        text = line(channel, c);
        c.written = true;
        c.lastLine = now;
        c.joins = 0;
        c.leaves = 0;
    }
    m_sink(text);
}

void KaLiveImPresenceLog::flush()
{
    QStringList lines;
    {
        QMutexLocker locker(&m_lock);
        for (auto it = m_channels.cbegin(); it != m_channels.cend(); ++it)
            if (it->joins + it->leaves > 0)
                lines << line(it.key(), *it);
        // Also forgets the time of the last line, so a channel's next event is written at once.
        m_channels.clear();
    }
    for (const QString &l : qAsConst(lines))
        m_sink(l);
}

QString KaLiveImPresenceLog::line(const QString &channel, const Channel &c) const
{
    const QString who = shown(c.lastAccount);
    if (c.joins + c.leaves == 1)
        return (c.lastJoined ? QStringLiteral("agora im user joined : ") : QStringLiteral("agora im user leave : "))
               + who;
    return QStringLiteral("agora im channel %1 : %2 joined, %3 left (last: %4 %5)")
        .arg(shown(channel))
        .arg(c.joins)
        .arg(c.leaves)
        .arg(who, c.lastJoined ? QStringLiteral("joined") : QStringLiteral("left"));
}
