#pragma once

#include <QFlags>

namespace QtAV {

enum LogLevel {
    LogOff = 0,
    LogDebug,
    LogWarning,
    LogCritical,
    LogFatal,
    LogAll
};

// Level of the player library's own messages and of the FFmpeg libraries
// under it. LogOff silences both.
void setLogLevel(LogLevel level);
LogLevel logLevel();

enum MediaEndActionFlag {
    MediaEndAction_Default = 0,     // stop and clear the picture
    MediaEndAction_KeepDisplay = 1, // stop, the last picture stays shown
    MediaEndAction_Pause = 2        // stay paused on the last picture
};
Q_DECLARE_FLAGS(MediaEndAction, MediaEndActionFlag)

} // namespace QtAV

Q_DECLARE_OPERATORS_FOR_FLAGS(QtAV::MediaEndAction)
