#pragma once

#include <QLoggingCategory>
#include <QString>

// The media overlays over the courseware.
Q_DECLARE_LOGGING_CATEGORY(lcZmWebDecorator)

// Outside text made safe for one log line: control characters escaped,
// at most `limit` characters kept.
QString zmWebLogText(const QString &text, int limit = 2048);
