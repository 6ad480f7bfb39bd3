#pragma once

#include <QLoggingCategory>

// The courseware pane and its tool bar.
Q_DECLARE_LOGGING_CATEGORY(lcZmCourseware)
