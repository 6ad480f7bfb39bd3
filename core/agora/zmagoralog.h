#pragma once

#include <QLoggingCategory>
#include <QString>

// The class session's log lines.
Q_DECLARE_LOGGING_CATEGORY(lcZmAgora)

// Longest piece of an outside text that goes into the log, in UTF-8 bytes.
constexpr int ZmAgoraMaxLoggedText = 2048;

// Outside text made safe for one log line: cut to ZmAgoraMaxLoggedText bytes
// (and marked so), control characters and backslashes written as
// escapes.
QString zmAgoraEscapeForLog(const QString &text);
