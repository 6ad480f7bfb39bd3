/*
 * Keeps the library's log level in an atomic and passes each change on to FFmpeg's own logging.
 */
#include "QtAV/QtAV_Global.h"

extern "C" {
#include <libavutil/log.h>
}

#include <atomic>

namespace QtAV {

namespace {
std::atomic<int> g_level{LogAll};
}

void setLogLevel(LogLevel level)
{
    g_level = level;
    switch (level) {
    case LogOff: av_log_set_level(AV_LOG_QUIET); break;
    case LogFatal: av_log_set_level(AV_LOG_FATAL); break;
    case LogCritical: av_log_set_level(AV_LOG_ERROR); break;
    case LogWarning: av_log_set_level(AV_LOG_WARNING); break;
    // Both stop at FFmpeg's info level, so its verbose and debug lines stay off.
    case LogDebug:
    case LogAll: av_log_set_level(AV_LOG_INFO); break;
    }
}

LogLevel logLevel()
{
    return LogLevel(g_level.load());
}

} // namespace QtAV
