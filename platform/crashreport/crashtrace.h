#pragma once

// The symbolised part of a crash report (functions, source files and lines)
// comes from the module "zemiko-crashtrace.so" beside the program. Only the
// helper process of a crash loads it, so the debug-information readers it
// links are never loaded at start.
#include <zmsidemodule.h>

#define ZM_CRASH_TRACE_MODULE "zemiko-crashtrace.so"
#define ZM_CRASH_TRACE_ENTRY "zmCrashTraceWrite"

// Appends the symbolised stack of the crashed thread to fd: from the fault's
// instruction (errorAddress, with the signal's context and fault address)
// when known, else from the caller.
ZM_SIDE_MODULE_ENTRY void zmCrashTraceWrite(int fd, void *errorAddress, void *context, void *faultAddress);
using ZmCrashTraceWrite = void (*)(int fd, void *errorAddress, void *context, void *faultAddress);
