// Start-up: from starting the program to its login window being mapped on the
// X server, against a bare Qt Widgets window (bench_bare_window). Both are
// whole processes; the time of the map is the X server's MapNotify event on
// the root window, which this benchmark waits for (no polling). Runs under an
// X server (scripts/bench.sh starts one with xvfb-run). The two programs
// alternate; medians are compared.
//   bench_startup [rounds]
#include "benchreport.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <poll.h>
#include <unistd.h>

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

// Milliseconds from the start of the program to its first window's map.
double timeToMap(XConnection &x, const QString &program, const QProcessEnvironment &env, const QString &dir)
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
    p.kill();
    p.waitForFinished(10000);
    return mapped ? ms : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 15;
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

    std::vector<double> bare, ours;
    // One start of each first, untimed: both find their libraries in the cache.
    timeToMap(x, bin + QStringLiteral("/bench_bare_window"), env, bin);
    timeToMap(x, bin + QStringLiteral("/zemiko"), env, bin);
    for (int i = 0; i < rounds; ++i) {
        const double b = timeToMap(x, bin + QStringLiteral("/bench_bare_window"), env, bin);
        const double z = timeToMap(x, bin + QStringLiteral("/zemiko"), env, bin);
        if (b < 0 || z < 0) {
            std::fprintf(stderr, "bench_startup: a window was not shown\n");
            return 1;
        }
        bare.push_back(b);
        ours.push_back(z);
        std::printf("round %d: bare window %.1f ms, login window %.1f ms\n", i + 1, b, z);
    }
    const double mb = benchreport::median(bare), mz = benchreport::median(ours);
    benchreport::report("start to login window mapped, time vs a bare Qt Widgets window (Xvfb)", mz / mb,
                        benchreport::Goal::AtMost, 1.3,
                        "login " + std::to_string(int(mz)) + " ms, bare " + std::to_string(int(mb)) + " ms, median of "
                            + std::to_string(rounds));
    return 0;
}
