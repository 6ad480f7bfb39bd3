#include "zmapp.h"
#include "utils/zmheap.h"
#include "utils/zmstartupworker.h"

#include <fontconfig/fontconfig.h>

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    zmTuneHeap();
    // Without a session bus, the desktop's accessibility bridge (and every
    // other D-Bus client) would have the D-Bus library fork the whole
    // program in the middle of the start, to run a dbus-launch that is not
    // there.
    avoidFutileBusAutolaunch();
    // Fontconfig reads its configuration and font caches on first use, a large
    // part of the start's work; the start-up worker does it first, while the
    // application connects to the display, so that the login window's first
    // text finds it done. Its library is thread-safe, and a caller that comes
    // first loads it alike.
    ZmStartupWorker::start([] { FcInit(); });
    setScaleFactor(screenScaleFactor());
    // No shared OpenGL context is asked for here: it would load the GL driver
    // at every start. Qt WebEngine, once linked in, sets up the context it
    // needs itself while the application object is made.

    ZmApp app(argc, argv);
    app.appExec();

    // End here, whatever the loop returned: no destructor runs after the loop.
    std::fflush(nullptr);
    _exit(0);
}
