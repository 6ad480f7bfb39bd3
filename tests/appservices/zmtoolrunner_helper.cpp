// Stands in for the program in the tool runner's tests: runs the command it
// is given through ZmToolRunner on a worker thread, as the sound extraction
// does, and waits for it. The test kills this process while the tool runs.
#include "utils/zmtoolrunner.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        return 2;
    const QString program = arguments.takeFirst();
    int outcome = -1;
    QThread *worker = QThread::create([&] {
        const ZmToolRunner runner([] { return false; });
        outcome = runner.run(program, arguments, 3600000).outcome;
    });
    worker->start();
    worker->wait();
    delete worker;
    return outcome == ZmToolRunner::Finished ? 0 : 1;
}
