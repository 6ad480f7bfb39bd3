#pragma once

#include <QString>

#include <functional>

// Text from a courseware page (console messages, addresses it asked for) as
// it may go into the program's log: control, format and separator
// characters and backslashes written as escapes, so that one line of the
// log stays one line and cannot be forged; at most `limit` characters, a cut
// text ends with a note of its full length.
QString zmEscapedLogText(const QString &text, int limit = 1024);

// Lets at most `lines` log lines through in every window of `windowMs`;
// the lines held back are counted, and the next line let through says how
// many there were. The clock gives monotonic milliseconds (a steady clock
// when none is given).
class ZmLogLimiter
{
public:
    using Clock = std::function<qint64()>;

    explicit ZmLogLimiter(int lines = 20, qint64 windowMs = 10000, Clock clock = Clock());

    // Whether a line may be written now; `heldBack` gets the number of lines
    // held back since the last one let through.
    bool admit(int *heldBack);

private:
    int m_lines;
    qint64 m_windowMs;
    Clock m_clock;
    qint64 m_windowStart = 0;
    bool m_started = false;
    int m_inWindow = 0;
    int m_heldBack = 0;
};

// The console of a courseware page in the program's log (category
// "zm.courseware.page"): every message escaped and cut to 1 KB, at most 20
// lines in 10 s.
class ZmPageConsoleLog
{
public:
    enum Level { Info, Warning, Error };

    static constexpr int MaxMessageChars = 1024;

    explicit ZmPageConsoleLog(ZmLogLimiter::Clock clock = ZmLogLimiter::Clock());

    // Writes the message; returns the line written, empty when held back.
    QString log(Level level, const QString &message, int lineNumber, const QString &sourceId);

private:
    ZmLogLimiter m_limiter;
};
