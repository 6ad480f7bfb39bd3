// Start-up: from starting the program to its login window being mapped on the
// X server, against a bare Qt Widgets window (bench_bare_window). Both are
// whole processes; the time of the map is the X server's MapNotify event on
// the root window, which this benchmark waits for (no polling). Runs under an
// X server (scripts/bench.sh starts one with xvfb-run). The two programs run
// in interleaved pairs of alternating order; the median of the per-pair
// ratios is compared. Neither may load an OpenGL driver: the mappings of each
// process are read when its window is mapped, and a driver library in either
// fails the run (the yardstick would otherwise pay for a driver the login
// window does not load, or the other way round).
//   bench_startup [pairs]
#include "benchreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

struct XConnection
{
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;

    bool open()
    {
        c = xcb_connect(nullptr, nullptr);
        if (!c || xcb_connection_has_error(c))
            return false;
        root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_void_cookie_t ck = xcb_change_window_attributes_checked(c, root, XCB_CW_EVENT_MASK, &mask);
        if (xcb_generic_error_t *e = xcb_request_check(c, ck)) {
            free(e);
            return false;
        }
        return true;
    }
    ~XConnection()
    {
        if (c)
            xcb_disconnect(c);
    }

    void drain()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(c))
            free(e);
    }

    // Waits for a top-level window (not override-redirect) to be mapped.
    bool waitForMap(int timeoutMs)
    {
        QElapsedTimer t;
        t.start();
        for (;;) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                const bool mapped = (e->response_type & ~0x80) == XCB_MAP_NOTIFY
                    && !reinterpret_cast<xcb_map_notify_event_t *>(e)->override_redirect;
                free(e);
                if (mapped)
                    return true;
            }
            const int left = timeoutMs - int(t.elapsed());
            if (left <= 0 || xcb_connection_has_error(c))
                return false;
            pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
            ::poll(&p, 1, left);
        }
    }
};

// The OpenGL driver's libraries mapped into process pid, one name each: the
// vendor library (libGLX_mesa, libEGL_mesa), the Mesa dispatch and drivers
// (libglapi, *_dri.so, libgallium) and what they bring (libLLVM, libdrm,
// libgbm). libGL, libGLX and libGLdispatch are not among them: they are linked
// by Qt GUI itself and load with every Qt program, without a driver.
QStringList glDriverLibraries(qint64 pid)
{
    QFile maps(QStringLiteral("/proc/%1/maps").arg(pid));
    QStringList found;
    if (!maps.open(QIODevice::ReadOnly))
        return found;
    static const char *const prefixes[] = {"libGLX_", "libEGL_", "libglapi", "libgallium", "libLLVM", "libdrm", "libgbm"};
    for (const QByteArray &line : maps.readAll().split('\n')) {
        const int slash = line.lastIndexOf('/');
        if (slash < 0)
            continue;
        const QString name = QString::fromLocal8Bit(line.mid(slash + 1));
        bool driver = name.contains(QLatin1String("_dri.so"));
        for (const char *prefix : prefixes)
            driver = driver || name.startsWith(QLatin1String(prefix));
        if (driver && !found.contains(name))
            found << name;
    }
    return found;
}

// Milliseconds of CPU that the threads of process pid have run so far
// (the scheduler's own count, in nanoseconds; threads that ended are not in it).
double cpuMs(qint64 pid)
{
    double ns = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(tasks.filePath(task + QStringLiteral("/schedstat")));
        if (stat.open(QIODevice::ReadOnly))
            ns += stat.readAll().split(' ').value(0).toDouble();
    }
    return ns / 1e6;
}

// Milliseconds from the start of the program to its first window's map; the
// CPU it used by then goes to cpu, the GL driver libraries it had mapped to
// gl, when given.
double timeToMap(XConnection &x, const QString &program, const QProcessEnvironment &env, const QString &dir,
                 QStringList *gl = nullptr, double *cpu = nullptr)
{
    x.drain();
    QProcess p;
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(dir);
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer t;
    t.start();
    p.start(program, QStringList());
    const bool mapped = x.waitForMap(60000);
    const double ms = t.nsecsElapsed() / 1e6;
    if (cpu)
        *cpu = cpuMs(p.processId());
    if (gl)
        *gl = glDriverLibraries(p.processId());
    p.kill();
    p.waitForFinished(10000);
    return mapped ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Each start takes a few tens of milliseconds, and single pairs on a
    // shared machine spread by a third either way: enough pairs that their
    // median holds from run to run.
    const int pairs = std::max(argc > 1 ? std::atoi(argv[1]) : 40, 10);
    XConnection x;
    if (!x.open()) {
        std::fprintf(stderr, "bench_startup: no X server (run it under xvfb-run)\n");
        return 1;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    // The program runs from a folder of its own with a private home, as a
    // first start of an installation without options.
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.path() + QStringLiteral("/.config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.path() + QStringLiteral("/.local/share"));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.path() + QStringLiteral("/.cache"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.path() + QStringLiteral("/run"));
    QDir().mkpath(home.path() + QStringLiteral("/run"));
    QFile::setPermissions(home.path() + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (::getuid() == 0)
        env.insert(QStringLiteral("QTWEBENGINE_DISABLE_SANDBOX"), QStringLiteral("1"));

    const QString bare = bin + QStringLiteral("/bench_bare_window");
    const QString ours = bin + QStringLiteral("/zemiko");
    // One start of each first, untimed: both find their libraries in the
    // cache. Their mappings show whether either loads a GL driver.
    QStringList bareGl, oursGl;
    timeToMap(x, bare, env, bin, &bareGl);
    timeToMap(x, ours, env, bin, &oursGl);
    if (!bareGl.isEmpty() || !oursGl.isEmpty()) {
        std::fprintf(stderr, "bench_startup: GL driver loaded: bare window [%s], login window [%s]\n",
                     qPrintable(bareGl.join(QLatin1Char(' '))), qPrintable(oursGl.join(QLatin1Char(' '))));
        return 1;
    }
    bool failed = false;
    std::vector<double> oursCpu, bareCpu;
    const auto run = [&](const QString &program, const char *what, std::vector<double> &cpuSamples) {
        return [&, program, what] {
            double cpu = 0;
            const double ms = timeToMap(x, program, env, bin, nullptr, &cpu);
            if (ms < 0)
                failed = true;
            cpuSamples.push_back(cpu);
            std::printf("%s %.1f ms, %.1f ms CPU\n", what, ms, cpu);
            return ms;
        };
    };
    const benchreport::PairRun r = benchreport::interleave(pairs, run(ours, "login window", oursCpu),
                                                           run(bare, "bare window", bareCpu));
    if (failed) {
        std::fprintf(stderr, "bench_startup: a window was not shown\n");
        return 1;
    }
    const benchreport::Spread ratio = r.ratioSpread();
    const benchreport::Spread login = r.aSpread(), plain = r.bSpread();
    char times[160];
    std::snprintf(times, sizeof times, "; login %.0f ms (%.0f-%.0f), bare %.0f ms (%.0f-%.0f); no GL driver in either",
                  login.median, login.low, login.high, plain.median, plain.low, plain.high);
    benchreport::report("start to login window mapped, time vs a raster-only bare Qt Widgets window (Xvfb)",
                        ratio.median, benchreport::Goal::AtMost, 1.5,
                        benchreport::describe(ratio, r.ratio.size()) + times);
    // The CPU time of each start, which a busy machine changes less than
    // the time on the clock.
    std::vector<double> cpuRatio;
    for (size_t i = 0; i < oursCpu.size() && i < bareCpu.size(); ++i)
        cpuRatio.push_back(bareCpu[i] > 0 ? oursCpu[i] / bareCpu[i] : 0);
    const benchreport::Spread oc = benchreport::spread(oursCpu), bc = benchreport::spread(bareCpu);
    std::snprintf(times, sizeof times, "; login %.0f ms CPU, bare %.0f ms CPU", oc.median, bc.median);
    benchreport::info("start to login window mapped, CPU time vs the bare window",
                      benchreport::spread(cpuRatio).median,
                      benchreport::describe(benchreport::spread(cpuRatio), cpuRatio.size()) + times);
    return 0;
}
