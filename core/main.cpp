#include "zmapp.h"

#include <cstdio>
#include <unistd.h>

int main(int argc, char *argv[])
{
    setScaleFactor(screenScaleFactor());
    // What the web engine needs before the application object exists.
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);

    ZmApp app(argc, argv);
    app.appExec();

    // End here, whatever the loop returned: no destructor runs after the loop.
    std::fflush(nullptr);
    _exit(0);
}
