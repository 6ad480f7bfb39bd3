#pragma once

#include <string>

// Crash reporter: on a fatal signal (SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS)
// writes a text report (the kernel id of the crashed thread, its stack by
// module and offset, then symbolised) into the report folder, then lets the
// signal end the process as it would have without it. Writing the report is
// safe in a signal handler and bounded in time: the process always ends.
// Every thread started in the process gets an alternate signal stack, so a
// stack overflow on any thread is reported.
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
