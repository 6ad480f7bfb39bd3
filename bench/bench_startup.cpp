// Start-up: from starting the program to the first paint of its login
// window, against a bare Qt Widgets window (bench_bare_window). Both are whole
// processes. The program runs as an installation has it: from a folder of its
// own, with a start-up options file beside it that names a student's role
// (appMode "2", the role whose start does the most) and the services'
// addresses, as scripts/run.sh writes it. The first paint is the first
// drawing into the window after it is mapped, which the X server reports
// through a Damage object on the window (no polling); the map (MapNotify)
// is reported beside it. At the first paint the process is
// stopped and killed, and the CPU time of all its threads, ended ones
// included, is the kernel's account when it ended (wait4). Runs under an X
// server (scripts/bench.sh starts one with xvfb-run). The two programs run in
// interleaved pairs of alternating order; the median of the per-pair ratios
// is compared. Neither may load an OpenGL driver: the mappings of each
// process are read at its first paint, and a driver library in either fails
// the run (the yardstick would otherwise pay for a driver the login window
// does not load, or the other way round).
//   bench_startup [pairs]
#include "benchreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct XConnection
{
    xcb_connection_t *c = nullptr;
    xcb_window_t root = 0;
    uint8_t damageEvent = 0;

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
        // The first paint of a window is reported by the X server's Damage
        // extension (an object per window, made at its map).
        const xcb_query_extension_reply_t *damage = xcb_get_extension_data(c, &xcb_damage_id);
        if (!damage || !damage->present)
            return false;
        damageEvent = damage->first_event + XCB_DAMAGE_NOTIFY;
        xcb_damage_query_version_reply_t *version =
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr);
        if (!version)
            return false;
        free(version);
        return true;
    }
    ~XConnection()
    {
        if (c)
            xcb_disconnect(c);
    }

    // Drops every event the server has sent so far (a round trip first, so
    // that the damage of a window that has just gone is among them).
    void drain()
    {
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        while (xcb_generic_event_t *e = xcb_poll_for_event(c))
            free(e);
    }

    enum Seen { Nothing, Mapped, Painted };

    // Waits for a top-level window (not override-redirect) to be mapped, then
    // for the first drawing into it; the time of each from
    // clock goes to mapMs and paintMs. A window that maps without drawing
    // anything leaves paintMs at -1.
    Seen waitForPaint(const QElapsedTimer &clock, int timeoutMs, double *mapMs, double *paintMs)
    {
        Seen seen = Nothing;
        uint16_t clearedAt = 0;
        *mapMs = *paintMs = -1;
        for (;;) {
            while (xcb_generic_event_t *e = xcb_poll_for_event(c)) {
                const uint8_t type = e->response_type & ~0x80;
                if (seen == Nothing && type == XCB_MAP_NOTIFY
                    && !reinterpret_cast<xcb_map_notify_event_t *>(e)->override_redirect) {
                    seen = Mapped;
                    *mapMs = clock.nsecsElapsed() / 1e6;
                    // The window's Damage object, made once the map
                    // is done. The server reports a new object's window as
                    // damaged at once; cleared in the same breath, only a
                    // drawing after it (the answer to the window's first
                    // expose, which the program receives with this event)
                    // is reported: its event carries the sequence number of
                    // the clearing, the last request of this connection.
                    const xcb_damage_damage_t damage = xcb_generate_id(c);
                    xcb_damage_create(c, damage, reinterpret_cast<xcb_map_notify_event_t *>(e)->window,
                                      XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
                    clearedAt = uint16_t(xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE).sequence);
                    xcb_flush(c);
                }
                const bool drawn = type == damageEvent && e->sequence == clearedAt;
                if (seen == Mapped && drawn) {
                    seen = Painted;
                    *paintMs = clock.nsecsElapsed() / 1e6;
                }
                free(e);
                if (seen == Painted)
                    return seen;
            }
            const int left = timeoutMs - int(clock.elapsed());
            if (left <= 0 || xcb_connection_has_error(c))
                return seen;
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

struct Start
{
    double mapMs = -1;   // from the start to the window's map
    double paintMs = -1; // from the start to its first paint
    double cpuMs = 0;    // CPU time of all its threads up to the first paint
    QStringList gl;      // GL driver libraries it had mapped by then
};

// Starts program (in the current folder, with environment env) and measures
// it up to its first paint; then it is stopped and ended.
Start startToPaint(XConnection &x, const QString &program, const std::vector<QByteArray> &env)
{
    Start r;
    x.drain();
    QByteArray path = QFile::encodeName(program);
    char *argv[] = {path.data(), nullptr};
    std::vector<char *> envp;
    for (const QByteArray &e : env)
        envp.push_back(const_cast<char *>(e.constData()));
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer clock;
    clock.start();
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, path.constData(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return r;
    const XConnection::Seen seen = x.waitForPaint(clock, 60000, &r.mapMs, &r.paintMs);
    // Stopped at once: what it does after the paint is not counted.
    ::kill(pid, SIGSTOP);
    if (seen == XConnection::Painted)
        r.gl = glDriverLibraries(pid);
    ::kill(pid, SIGKILL);
    rusage usage{};
    int status = 0;
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    r.cpuMs = (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3
        + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
    return r;
}

// The folder of an installation: the program (a hard link, or a copy across
// file systems; it finds its options file beside its own path), links to
// everything else beside it, and a student's start-up options file as the
// run script and the services write it. The addresses are not contacted
// before the login window is shown.
bool prepareInstallation(const QString &bin, const QString &dir)
{
    for (const QFileInfo &f : QDir(bin).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString name = f.fileName();
        if (name == QLatin1String("zemiko") || name == QLatin1String("zemiko.json") || name == QLatin1String("upload.json"))
            continue;
        if (!QFile::link(f.absoluteFilePath(), dir + QLatin1Char('/') + name))
            return false;
    }
    const QByteArray from = QFile::encodeName(bin + QStringLiteral("/zemiko"));
    const QByteArray to = QFile::encodeName(dir + QStringLiteral("/zemiko"));
    if (::link(from.constData(), to.constData()) != 0 && !QFile::copy(QString::fromLocal8Bit(from), QString::fromLocal8Bit(to)))
        return false;
    QFile options(dir + QStringLiteral("/zemiko.json"));
    if (!options.open(QIODevice::WriteOnly))
        return false;
    const QByteArray text = R"({
    "appMode": "2",
    "organization": "zemiko",
    "url": "https://127.0.0.1:9/api",
    "helpPageUrl": "http://127.0.0.1:9/web/question/help/index.html",
    "teacherPageUrl": "http://127.0.0.1:9/",
    "commentUrl": "https://127.0.0.1:9/",
    "materialHost": "127.0.0.1:9",
    "appKeyTeacher": "bench-teacher-key",
    "appKeyStudent": "bench-student-key",
    "appKeyEmployee": "bench-employee-key",
    "signalRelayUrl": "ws://127.0.0.1:9/relay",
    "liveBrokerUrl": "ws://127.0.0.1:9/live"
}
)";
    return options.write(text) == text.size();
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
        std::fprintf(stderr, "bench_startup: no X server with the Damage extension (run it under xvfb-run)\n");
        return 1;
    }
    const QString bin = QCoreApplication::applicationDirPath();
    // The installation's folder, and a private home: a first start of the
    // installation, with no settings yet.
    QTemporaryDir installation, home;
    if (!prepareInstallation(bin, installation.path())) {
        std::fprintf(stderr, "bench_startup: cannot lay out the installation in %s\n", qPrintable(installation.path()));
        return 1;
    }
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
    std::vector<QByteArray> envList;
    for (const QString &e : env.toStringList())
        envList.push_back(e.toLocal8Bit());
    // Both start from the installation's folder.
    QDir::setCurrent(installation.path());

    const QString bare = bin + QStringLiteral("/bench_bare_window");
    const QString ours = installation.path() + QStringLiteral("/zemiko");
    // One start of each first, untimed: both find their libraries in the
    // cache. Their mappings show whether either loads a GL driver.
    const Start bareFirst = startToPaint(x, bare, envList);
    const Start oursFirst = startToPaint(x, ours, envList);
    if (bareFirst.paintMs < 0 || oursFirst.paintMs < 0) {
        std::fprintf(stderr, "bench_startup: a window was not painted (bare window %.1f ms, login window %.1f ms)\n",
                     bareFirst.paintMs, oursFirst.paintMs);
        return 1;
    }
    if (!bareFirst.gl.isEmpty() || !oursFirst.gl.isEmpty()) {
        std::fprintf(stderr, "bench_startup: GL driver loaded: bare window [%s], login window [%s]\n",
                     qPrintable(bareFirst.gl.join(QLatin1Char(' '))), qPrintable(oursFirst.gl.join(QLatin1Char(' '))));
        return 1;
    }
    bool failed = false;
    std::vector<double> oursCpu, bareCpu, oursMap, bareMap;
    const auto run = [&](const QString &program, const char *what, std::vector<double> &cpuSamples,
                         std::vector<double> &mapSamples) {
        return [&, program, what] {
            const Start s = startToPaint(x, program, envList);
            if (s.paintMs < 0)
                failed = true;
            cpuSamples.push_back(s.cpuMs);
            mapSamples.push_back(s.mapMs);
            std::printf("%s: mapped %.1f ms, painted %.1f ms, %.1f ms CPU\n", what, s.mapMs, s.paintMs, s.cpuMs);
            return s.paintMs;
        };
    };
    const benchreport::PairRun r = benchreport::interleave(pairs, run(ours, "login window", oursCpu, oursMap),
                                                           run(bare, "bare window", bareCpu, bareMap));
    if (failed) {
        std::fprintf(stderr, "bench_startup: a window was not painted\n");
        return 1;
    }
    const benchreport::Spread ratio = r.ratioSpread();
    const benchreport::Spread login = r.aSpread(), plain = r.bSpread();
    char times[200];
    std::snprintf(times, sizeof times,
                  "; login %.0f ms (%.0f-%.0f), bare %.0f ms (%.0f-%.0f); student's options file; no GL driver in either",
                  login.median, login.low, login.high, plain.median, plain.low, plain.high);
    benchreport::report("start to login window first paint, time vs a raster-only bare Qt Widgets window (Xvfb)",
                        ratio.median, benchreport::Goal::AtMost, 1.5,
                        benchreport::describe(ratio, r.ratio.size()) + times);
    // Beside it: the same to the map, and the CPU time of each start, which
    // a busy machine changes less than the time on the clock.
    const auto pairRatios = [](const std::vector<double> &a, const std::vector<double> &b) {
        std::vector<double> ratios;
        for (size_t i = 0; i < a.size() && i < b.size(); ++i)
            ratios.push_back(b[i] > 0 ? a[i] / b[i] : 0);
        return ratios;
    };
    const std::vector<double> mapRatio = pairRatios(oursMap, bareMap);
    const benchreport::Spread om = benchreport::spread(oursMap), bm = benchreport::spread(bareMap);
    std::snprintf(times, sizeof times, "; login %.0f ms, bare %.0f ms", om.median, bm.median);
    benchreport::info("start to login window mapped, time vs the bare window", benchreport::spread(mapRatio).median,
                      benchreport::describe(benchreport::spread(mapRatio), mapRatio.size()) + times);
    const std::vector<double> cpuRatio = pairRatios(oursCpu, bareCpu);
    const benchreport::Spread oc = benchreport::spread(oursCpu), bc = benchreport::spread(bareCpu);
    std::snprintf(times, sizeof times, "; login %.0f ms CPU, bare %.0f ms CPU (every thread, ended ones included)",
                  oc.median, bc.median);
    benchreport::info("start to login window first paint, CPU time vs the bare window",
                      benchreport::spread(cpuRatio).median,
                      benchreport::describe(benchreport::spread(cpuRatio), cpuRatio.size()) + times);
    return 0;
}
