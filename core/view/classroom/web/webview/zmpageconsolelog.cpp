#include "zmpageconsolelog.h"

#include <QElapsedTimer>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcPageConsole, "zm.courseware.page")

bool needsEscape(QChar c)
{
    switch (c.category()) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return c == QLatin1Char('\\');
    }
}

qint64 steadyMs()
{
    static QElapsedTimer timer;
    if (!timer.isValid())
        timer.start();
    return timer.elapsed();
}
} // namespace

QString zmEscapedLogText(const QString &text, int limit)
{
    QString out;
    out.reserve(qMin(text.size(), limit) + 16);
    int i = 0;
    for (; i < text.size() && out.size() < limit; ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('\\'))
            out += QLatin1String("\\\\");
        else if (needsEscape(c))
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    if (i < text.size()) {
        // A cut between the two halves of a pair leaves no half behind.
        if (!out.isEmpty() && QChar(out.back()).isHighSurrogate())
            out.chop(1);
        out += QStringLiteral("... [%1 characters]").arg(text.size());
    }
    return out;
}

ZmLogLimiter::ZmLogLimiter(int lines, qint64 windowMs, Clock clock)
    : m_lines(lines)
    , m_windowMs(windowMs)
    , m_clock(clock ? std::move(clock) : Clock(&steadyMs))
{
}

bool ZmLogLimiter::admit(int *heldBack)
{
    const qint64 now = m_clock();
    if (!m_started || now - m_windowStart >= m_windowMs || now < m_windowStart) {
        m_started = true;
        m_windowStart = now;
        m_inWindow = 0;
    }
    if (m_inWindow >= m_lines) {
        ++m_heldBack;
        return false;
    }
    ++m_inWindow;
    if (heldBack)
        *heldBack = m_heldBack;
    m_heldBack = 0;
    return true;
}

ZmPageConsoleLog::ZmPageConsoleLog(ZmLogLimiter::Clock clock)
    : m_limiter(20, 10000, std::move(clock))
{
}

QString ZmPageConsoleLog::log(Level level, const QString &message, int lineNumber, const QString &sourceId)
{
    int heldBack = 0;
    if (!m_limiter.admit(&heldBack))
        return QString();
    if (heldBack > 0)
        qCWarning(lcPageConsole).noquote() << QStringLiteral("%1 page console messages not logged").arg(heldBack);
    // One arg() call: text from the page is never scanned for markers again.
    const QString line = QStringLiteral("page console: %1 (%2:%3)")
                             .arg(zmEscapedLogText(message, MaxMessageChars), zmEscapedLogText(sourceId, 256),
                                  QString::number(lineNumber));
    if (level == Info)
        qCInfo(lcPageConsole).noquote() << line;
    else
        qCWarning(lcPageConsole).noquote() << line;
    return line;
}
