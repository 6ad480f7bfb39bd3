#pragma once

#include <QLoggingCategory>
#include <QString>

// The class session's log lines.
Q_DECLARE_LOGGING_CATEGORY(lcZmAgora)

// Outside text made safe for one log line: control characters and
// backslashes are written as escapes.
QString zmAgoraEscapeForLog(const QString &text);
