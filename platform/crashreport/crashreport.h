#pragma once

#include <string>

// Crash reporter: on a fatal signal (SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS)
// writes a text report with a symbolised stack trace into the report folder,
// then lets the signal end the process as it would have without it.
struct CrashReportInfo
{
    std::string appName;
    std::string appVersion;
    std::string reportDir;   // existing folder that receives the reports
};

// Installs the handlers for the whole process; 0 on success, -1 when the
// record is incomplete or the handlers could not be set. Installing again
// replaces the record.
int crashReportInstall(const CrashReportInfo &info);
// Restores the handlers that were in place before; 0 on success, -1 when not
// installed.
int crashReportUninstall();
bool crashReportInstalled();
