#include "crashreport.h"

#include <backward.hpp>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace {

const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));

struct State
{
    bool installed = false;
    // Fixed buffers: the handler must not allocate to find its way.
    char appName[256] = {};
    char appVersion[64] = {};
    char reportDir[4096] = {};
    struct sigaction previous[kSignalCount];
};

State g_state;
std::mutex g_installLock;
char *g_altStack = nullptr;
constexpr size_t kAltStackSize = 1024 * 1024;

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    case SIGBUS: return "SIGBUS";
    default: return "signal";
    }
}

void copyText(char *target, size_t size, const std::string &text)
{
    std::memset(target, 0, size);
    std::strncpy(target, text.c_str(), size - 1);
}

void writeReport(int sig, siginfo_t *info, void *context)
{
    const time_t now = ::time(nullptr);
    struct tm local;
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);

    char path[sizeof(g_state.reportDir) + 96];
    std::snprintf(path, sizeof path, "%s/crash-%s-%d.txt", g_state.reportDir, stamp, int(::getpid()));
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FILE *out = ::fdopen(fd, "w");
    if (!out) {
        ::close(fd);
        return;
    }

    char when[64];
    std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
    std::fprintf(out, "application : %s\nversion : %s\ntime : %s\nprocess : %d\nsignal : %d (%s)\n",
                 g_state.appName, g_state.appVersion, when, int(::getpid()), sig, signalName(sig));
    if (info)
        std::fprintf(out, "fault address : %p\n", info->si_addr);
    std::fprintf(out, "\n");
    std::fflush(out);

    backward::StackTrace trace;
    void *errorAddress = nullptr;
#if defined(__x86_64__)
    if (context)
        errorAddress = reinterpret_cast<void *>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context)
        errorAddress = reinterpret_cast<void *>(static_cast<ucontext_t *>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    if (errorAddress)
        trace.load_from(errorAddress, 64, context, info ? info->si_addr : nullptr);
    else
        trace.load_here(64);

    backward::Printer printer;
    printer.color_mode = backward::ColorMode::never;
    printer.address = true;
    printer.object = true;
    printer.print(trace, out);
    std::fclose(out);
}

void onFatalSignal(int sig, siginfo_t *info, void *context)
{
    static volatile sig_atomic_t reporting = 0;
    if (!reporting) {
        reporting = 1;
        writeReport(sig, info, context);
    }
    // End the process with the same signal, by the default action.
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
    sigset_t unblock;
    sigemptyset(&unblock);
    sigaddset(&unblock, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
    ::raise(sig);
    // A fault raised by the hardware comes again on return, now with the
    // default action.
}

} // namespace

int crashReportInstall(const CrashReportInfo &info)
{
    if (info.reportDir.empty())
        return -1;
    std::lock_guard<std::mutex> lock(g_installLock);
    copyText(g_state.appName, sizeof g_state.appName, info.appName);
    copyText(g_state.appVersion, sizeof g_state.appVersion, info.appVersion);
    copyText(g_state.reportDir, sizeof g_state.reportDir, info.reportDir);
    if (g_state.installed)
        return 0;

    // A stack of its own, so that a stack overflow can still be reported.
    if (!g_altStack) {
        g_altStack = new char[kAltStackSize];
        stack_t stack;
        std::memset(&stack, 0, sizeof stack);
        stack.ss_sp = g_altStack;
        stack.ss_size = kAltStackSize;
        ::sigaltstack(&stack, nullptr);
    }

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
    sigemptyset(&action.sa_mask);
    for (int i = 0; i < kSignalCount; ++i) {
        if (::sigaction(kSignals[i], &action, &g_state.previous[i]) != 0) {
            for (int j = 0; j < i; ++j)
                ::sigaction(kSignals[j], &g_state.previous[j], nullptr);
            return -1;
        }
    }
    g_state.installed = true;
    return 0;
}

int crashReportUninstall()
{
    std::lock_guard<std::mutex> lock(g_installLock);
    if (!g_state.installed)
        return -1;
    for (int i = 0; i < kSignalCount; ++i)
        ::sigaction(kSignals[i], &g_state.previous[i], nullptr);
    g_state.installed = false;
    return 0;
}

bool crashReportInstalled()
{
    std::lock_guard<std::mutex> lock(g_installLock);
    return g_state.installed;
}
