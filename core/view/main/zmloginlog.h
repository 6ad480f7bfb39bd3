#pragma once

#include <QLoggingCategory>

// Sign-in, password reset, profile and device check.
Q_DECLARE_LOGGING_CATEGORY(zmLoginLog)
