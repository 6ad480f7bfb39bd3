/*
 * Defines the class session's log category and the escaping that keeps an outside text on one log
 * line and within a byte limit.
 */
#include "zmagoralog.h"

Q_LOGGING_CATEGORY(lcZmAgora, "zm.agora")

QString zmAgoraEscapeForLog(const QString &text)
{
    QString out;
    out.reserve(qMin(text.size(), ZmAgoraMaxLoggedText) + 40);
    int bytes = 0; // of the escaped text in UTF-8
    int taken = 0;
    for (; taken < text.size(); ++taken) {
        const QChar c = text.at(taken);
        const ushort u = c.unicode();
        QString piece;
        if (c == QLatin1Char('\\'))
            piece = QStringLiteral("\\\\");
        else if (c == QLatin1Char('\n'))
            piece = QStringLiteral("\\n");
        else if (c == QLatin1Char('\r'))
            piece = QStringLiteral("\\r");
        else if (c == QLatin1Char('\t'))
            piece = QStringLiteral("\\t");
        else if (u < 0x20 || u == 0x7f || u == 0x2028 || u == 0x2029)
            piece = QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
        else if (c.isHighSurrogate() && taken + 1 < text.size() && text.at(taken + 1).isLowSurrogate())
            piece = text.mid(taken, 2);
        else
            piece = c;
        // Escapes are plain ASCII, so their length is their byte count: a newline counts 2, U+2028
        // becomes six characters and counts 6. A surrogate pair counts 4, a lone surrogate 3.
        const int size = piece.size() > 1 && piece.at(0).isHighSurrogate() ? 4
                         : u < 0x80 || piece.size() > 1                  ? piece.size()
                         : u < 0x800                                     ? 2
                                                                         : 3;
        // Tested before appending, so neither an escape nor a surrogate pair is ever split by the
        // cut.
        if (bytes + size > ZmAgoraMaxLoggedText)
            break;
        bytes += size;
        out += piece;
        // The loop steps over one unit; a pair has used two.
        taken += piece.size() > 1 && piece.at(0).isHighSurrogate() ? 1 : 0;
    }
    if (taken < text.size())
        out += QStringLiteral(" [cut, %1 characters]").arg(text.size());
    return out;
}
