// The download side of bench_download: one resumable download in a process
// of its own, linked with the download code and what it needs, no more.
#include "benchclient.h"
#include "http/zmhttpfilerequest.h"
#include "http/zmhttpmanager.h"
#include "utils/zmheap.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>

#include <cstdio>

namespace {

qint64 statusKb(const char *key)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(int(qstrlen(key))).trimmed().split(' ').first().toLongLong();
    return 0;
}

} // namespace

// bench_download_client <url> <target> <ca certificate>: one download in this
// fresh process; prints the time of the transfer and the peak resident
// memory, and ends with 0 on success.
// bench_download_client --set-up-only <ca certificate>: the same process up
// to the download, which it leaves out: what the process costs before it
// downloads anything.
int main(int argc, char **argv)
{
    const bool setUpOnly = argc == 3 && qstrcmp(argv[1], "--set-up-only") == 0;
    if (argc != 4 && !setUpOnly) {
        std::fprintf(stderr, "usage: bench_download_client <url> <target> <ca certificate>\n"
                             "       bench_download_client --set-up-only <ca certificate>\n");
        return 2;
    }
    zmTuneHeap(); // as the program does at its start
    QCoreApplication app(argc, argv);
    benchschool::quietLog();
    benchschool::trust(QString::fromLocal8Bit(argv[argc - 1]));
    // In the program the manager exists long before a download: it is made
    // before the clock starts, which then times what curl's own clock does,
    // the certificates to trust, the connection, TLS and transfer.
    ZmHttpManager::instance();
    if (setUpOnly) {
        std::printf("peak_kb %lld\n", statusKb("VmHWM:"));
        return 0;
    }
    bool ok = false;
    QEventLoop loop;
    QElapsedTimer transfer;
    transfer.start();
    ZmHttpFileRequest *request =
        ZmHttpManager::instance()->download(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]), 0);
    QObject::connect(request, &ZmHttpFileRequest::onSuccess, [&ok] { ok = true; });
    QObject::connect(request, &ZmHttpFileRequest::onFinish, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    loop.exec();
    std::printf("transfer_s %.6f\n", transfer.nsecsElapsed() / 1e9);
    std::printf("peak_kb %lld\n", statusKb("VmHWM:"));
    std::fflush(stdout);
    return ok ? 0 : 1;
}

