#include "zmapp.h"
#include "utils/zmheap.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    zmTuneHeap();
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
