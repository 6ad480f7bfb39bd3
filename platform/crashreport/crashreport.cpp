#include "crashreport.h"
#include "crashwrite.h"
#include "crashtrace.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

// What happens on a fatal signal, in this order:
// 1. A watchdog (alarm) is armed: whatever happens next, the process ends.
// 2. The report is written with async-signal-safe calls only (open, write,
//    backtrace after it was warmed up at install, backtrace_symbols_fd): no
//    allocation, no stdio, no locale, so a corrupted heap or a lock held by
//    the crashed thread cannot stop it. The frames carry module and offset.
// 3. A child process (made with _Fork, which runs no fork handlers) adds the
//    symbolised stack trace: it loads the trace module beside the program
//    (crashtrace.h), which nothing loads before. It works on its own copy of
//    the memory; if the allocator, the loader or a lock is unusable there it
//    is killed after a short wait.
// 4. The signal is raised again with its default action.
//
// Every thread gets an alternate signal stack (threads are started through
// the wrapper of pthread_create below), so a stack overflow on any thread is
// reported too.

namespace {

const int kSignals[] = {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS};
constexpr int kSignalCount = int(sizeof(kSignals) / sizeof(kSignals[0]));
constexpr unsigned kWatchdogSeconds = 15;
constexpr int kSymboliseWaitMs = 5000;
constexpr size_t kThreadAltStackSize = 256 * 1024;
constexpr int kMaxFrames = 64;

struct State
{
    bool installed = false;
    // Fixed buffers: the handler must not allocate to find its way.
    char appName[256] = {};
    char appVersion[64] = {};
    char reportDir[4096] = {};
    char traceModule[4096] = {}; // the trace module's path, beside the program file
    long utcOffset = 0; // seconds east of UTC when installed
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

// A small text buffer on the stack, filled without any library call that
// could allocate or lock.
struct Text
{
    char data[8192];
    size_t size = 0;

    Text &add(const char *s)
    {
        while (s && *s && size < sizeof data)
            data[size++] = *s++;
        return *this;
    }
    Text &add(char c)
    {
        if (size < sizeof data)
            data[size++] = c;
        return *this;
    }
    Text &number(unsigned long long v, int width = 0)
    {
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + v % 10);
            v /= 10;
        } while (v && n < 24);
        for (int i = n; i < width; ++i)
            add('0');
        while (n)
            add(digits[--n]);
        return *this;
    }
    Text &signedNumber(long long v)
    {
        if (v < 0) {
            add('-');
            return number(0ULL - static_cast<unsigned long long>(v));
        }
        return number(static_cast<unsigned long long>(v));
    }
    Text &hex(uintptr_t v)
    {
        add("0x");
        char digits[2 * sizeof v];
        int n = 0;
        do {
            digits[n++] = "0123456789abcdef"[v & 0xf];
            v >>= 4;
        } while (v);
        while (n)
            add(digits[--n]);
        return *this;
    }
    const char *c_str()
    {
        data[size < sizeof data ? size : sizeof data - 1] = '\0';
        return data;
    }
};

// Civil date of a day count since 1970-01-01 (no library call).
void civilFromDays(long long z, long long *y, unsigned *m, unsigned *d)
{
    z += 719468;
    const long long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = (long long)yoe + era * 400 + (*m <= 2);
}

// Local time as the offset at install said: date and time fields.
void addStamp(Text &t, time_t now, bool compact)
{
    const long long local = (long long)now + g_state.utcOffset;
    long long days = local / 86400;
    long long secs = local % 86400;
    if (secs < 0) {
        secs += 86400;
        --days;
    }
    long long y;
    unsigned m, d;
    civilFromDays(days, &y, &m, &d);
    t.number((unsigned long long)y, 4);
    if (!compact)
        t.add('-');
    t.number(m, 2);
    if (!compact)
        t.add('-');
    t.number(d, 2);
    t.add(compact ? '-' : ' ');
    t.number((unsigned long long)(secs / 3600), 2);
    if (!compact)
        t.add(':');
    t.number((unsigned long long)(secs / 60 % 60), 2);
    if (!compact)
        t.add(':');
    t.number((unsigned long long)(secs % 60), 2);
}

void *faultAddressOf(void *context)
{
#if defined(__x86_64__)
    if (context)
        return reinterpret_cast<void *>(static_cast<ucontext_t *>(context)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    if (context)
        return reinterpret_cast<void *>(static_cast<ucontext_t *>(context)->uc_mcontext.pc);
#else
    (void)context;
#endif
    return nullptr;
}

// In the helper child: the symbolised trace, appended to the report.
[[noreturn]] void symbolise(int fd, siginfo_t *info, void *context)
{
    struct sigaction dfl;
    std::memset(&dfl, 0, sizeof dfl);
    dfl.sa_handler = SIG_DFL;
    for (int sig : kSignals)
        ::sigaction(sig, &dfl, nullptr);
    void *module = g_state.traceModule[0] ? ::dlopen(g_state.traceModule, RTLD_NOW | RTLD_LOCAL) : nullptr;
    const auto writeTrace = module ? reinterpret_cast<ZmCrashTraceWrite>(::dlsym(module, ZM_CRASH_TRACE_ENTRY)) : nullptr;
    if (!writeTrace) {
        Text note;
        note.add("\nsymbolised stack: not available (").add(module ? "no entry" : g_state.traceModule).add(")\n");
        zmCrashWriteAll(fd, note.data, note.size);
        ::_exit(0);
    }
    writeTrace(fd, faultAddressOf(context), context, info ? info->si_addr : nullptr);
    ::_exit(0);
}

// Waits for the helper at most kSymboliseWaitMs, then ends it.
void waitForHelper(pid_t child)
{
    for (int waited = 0; waited < kSymboliseWaitMs; waited += 10) {
        int status = 0;
        const pid_t r = ::waitpid(child, &status, WNOHANG);
        if (r == child || (r < 0 && errno != EINTR))
            return;
        const struct timespec step = {0, 10 * 1000 * 1000};
        ::nanosleep(&step, nullptr);
    }
    ::kill(child, SIGKILL);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
}

void writeReport(int sig, siginfo_t *info, void *context)
{
    const time_t now = ::time(nullptr);
    const pid_t pid = ::getpid();
    const pid_t tid = ::gettid();

    Text path;
    path.add(g_state.reportDir).add("/crash-");
    addStamp(path, now, true);
    path.add('-').number((unsigned long long)pid).add(".txt");
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;

    Text head;
    head.add("application : ").add(g_state.appName).add('\n');
    head.add("version : ").add(g_state.appVersion).add('\n');
    head.add("time : ");
    addStamp(head, now, false);
    head.add('\n');
    head.add("process : ").number((unsigned long long)pid).add('\n');
    head.add("thread : ").number((unsigned long long)tid).add('\n');
    head.add("signal : ").signedNumber(sig).add(" (").add(signalName(sig)).add(")\n");
    if (info)
        head.add("fault address : ").hex(reinterpret_cast<uintptr_t>(info->si_addr)).add('\n');
    head.add("\nstack:\n");
    zmCrashWriteAll(fd, head.data, head.size);

    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    if (count > 0)
        ::backtrace_symbols_fd(frames, count, fd);

    const pid_t child = ::_Fork();
    if (child == 0)
        symbolise(fd, info, context);
    if (child > 0)
        waitForHelper(child);
    ::close(fd);
}

void onFatalSignal(int sig, siginfo_t *info, void *context)
{
    static std::atomic<pid_t> reporter{0};
    const pid_t self = ::gettid();
    pid_t none = 0;
    if (!reporter.compare_exchange_strong(none, self) && none != self) {
        // Another thread is writing the report and ends the process after
        // it (the watchdog bounds the wait).
        for (;;)
            ::pause();
    }
    if (none == 0) {
        // The watchdog: the process ends even when writing the report hangs.
        struct sigaction alarmAction;
        std::memset(&alarmAction, 0, sizeof alarmAction);
        alarmAction.sa_handler = SIG_DFL;
        ::sigaction(SIGALRM, &alarmAction, nullptr);
        sigset_t alarmSet;
        sigemptyset(&alarmSet);
        sigaddset(&alarmSet, SIGALRM);
        ::pthread_sigmask(SIG_UNBLOCK, &alarmSet, nullptr);
        ::alarm(kWatchdogSeconds);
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

// ---------------------------------------------------------------------------
// An alternate signal stack on every thread.

using CreateFn = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

CreateFn realCreate()
{
    static const CreateFn real = reinterpret_cast<CreateFn>(::dlsym(RTLD_NEXT, "pthread_create"));
    return real;
}

struct ThreadStart
{
    void *(*routine)(void *);
    void *arg;
};

// The thread's own alternate stack for as long as it runs.
class AltStack
{
public:
    AltStack()
    {
        void *p = ::mmap(nullptr, kThreadAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                         -1, 0);
        if (p == MAP_FAILED)
            return;
        stack_t stack;
        std::memset(&stack, 0, sizeof stack);
        stack.ss_sp = p;
        stack.ss_size = kThreadAltStackSize;
        if (::sigaltstack(&stack, &m_previous) != 0) {
            ::munmap(p, kThreadAltStackSize);
            return;
        }
        m_memory = p;
    }
    ~AltStack()
    {
        if (!m_memory)
            return;
        ::sigaltstack(&m_previous, nullptr);
        ::munmap(m_memory, kThreadAltStackSize);
    }
    AltStack(const AltStack &) = delete;
    AltStack &operator=(const AltStack &) = delete;

private:
    void *m_memory = nullptr;
    stack_t m_previous{};
};

void *startWithAltStack(void *p)
{
    const ThreadStart start = *static_cast<ThreadStart *>(p);
    delete static_cast<ThreadStart *>(p);
    AltStack stack;
    return start.routine(start.arg);
}

} // namespace

extern "C" int pthread_create(pthread_t *thread, const pthread_attr_t *attr, void *(*routine)(void *), void *arg)
{
    const CreateFn real = realCreate();
    if (!real)
        return EAGAIN;
    auto *start = new (std::nothrow) ThreadStart{routine, arg};
    if (!start)
        return real(thread, attr, routine, arg);
    const int rc = real(thread, attr, &startWithAltStack, start);
    if (rc != 0)
        delete start;
    return rc;
}

int crashReportInstall(const CrashReportInfo &info)
{
    if (info.reportDir.empty())
        return -1;
    std::lock_guard<std::mutex> lock(g_installLock);
    copyText(g_state.appName, sizeof g_state.appName, info.appName);
    copyText(g_state.appVersion, sizeof g_state.appVersion, info.appVersion);
    copyText(g_state.reportDir, sizeof g_state.reportDir, info.reportDir);
    // The handler must not look for it: its path is kept now.
    copyText(g_state.traceModule, sizeof g_state.traceModule, zmSideModulePath(ZM_CRASH_TRACE_MODULE));
    const time_t now = ::time(nullptr);
    struct tm local;
    if (::localtime_r(&now, &local))
        g_state.utcOffset = local.tm_gmtoff;
    if (g_state.installed)
        return 0;

    // The first backtrace loads what unwinding needs; in the handler it must
    // not load anything.
    void *warm[4];
    ::backtrace(warm, 4);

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
