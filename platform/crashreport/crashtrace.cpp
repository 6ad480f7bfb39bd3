/*
 * Collects the stack to report with backward-cpp, formats it as plain uncoloured text in memory
 * and appends it to the given descriptor.
 */
#include "crashtrace.h"
#include "crashwrite.h"

#include <backward.hpp>

#include <cerrno>
#include <sstream>
#include <string>

#include <unistd.h>

namespace {
constexpr int kMaxFrames = 64;
}

void zmCrashTraceWrite(int fd, void *errorAddress, void *context, void *faultAddress)
{
    backward::StackTrace trace;
    // Without a fault instruction the trace starts here, so it shows this call's own stack.
    if (errorAddress)
        trace.load_from(errorAddress, kMaxFrames, context, faultAddress);
    else
        trace.load_here(kMaxFrames);
    backward::Printer printer;
    printer.color_mode = backward::ColorMode::never;
    printer.address = true;
    printer.object = true;
    std::ostringstream out;
    out << "\nsymbolised stack:\n";
    printer.print(trace, out);
    const std::string text = out.str();
    zmCrashWriteAll(fd, text.data(), text.size());
}
