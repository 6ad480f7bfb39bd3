#include "zmlogger.h"

#include "zmcommon.h"

void uninstallCrashHandler() {}
