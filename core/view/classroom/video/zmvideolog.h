#pragma once

#include <QLoggingCategory>

// The video area: tiles, layout, class control and the lesson recording.
Q_DECLARE_LOGGING_CATEGORY(lcVideo)
