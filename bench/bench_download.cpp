// Downloading a large file from the local school services over loopback: the
// program's resumable download against curl on the same HTTPS address, both
// as whole processes (the client is bench_download_client, a small program of
// the download alone, which also reports its peak resident memory).
// Reports the throughput ratio (medians over alternating runs) of the whole
// processes and of the transfers alone (each side by its own clock: the
// client's timer from the request to the file complete, curl's time_total;
// both include connecting and TLS), and the peak
// memory of the client for 20 MB and 200 MB (it must not grow with the size).

#include "benchreport.h"
#include "benchschool.h"
#include "devschool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

DevSchool *g_school = nullptr;

const qint64 kMB = 1024 * 1024;

QString fileUrl(int mb)
{
    return g_school->httpsBaseUrl() + QStringLiteral("/files/bench/%1mb.bin").arg(mb);
}

// The served file, made once per size.
void ensureFile(int mb)
{
    const QString path = g_school->dataDir() + QStringLiteral("/files/bench/%1mb.bin").arg(mb);
    if (QFileInfo(path).size() == mb * kMB)
        return;
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    f.open(QIODevice::WriteOnly | QIODevice::Truncate);
    QByteArray block(int(kMB), '\0');
    for (int i = 0; i < block.size(); ++i)
        block[i] = char((i * 31) ^ (i >> 9));
    for (int i = 0; i < mb; ++i) {
        block[0] = char(i);
        f.write(block);
    }
}

// What follows `key` in a program's output, up to the end of its line; empty
// when the output does not have it.
QByteArray outputValue(const QByteArray &out, const char *key)
{
    const int at = out.indexOf(key);
    return at < 0 ? QByteArray() : out.mid(at + int(qstrlen(key))).trimmed().split('\n').first();
}

struct Run
{
    double seconds = -1;       // the whole process
    double transferSeconds = 0; // the download alone, by the program's own clock
    qint64 peakKb = 0;
};

Run runProcess(const QString &program, const QStringList &args, const QString &target, int mb)
{
    QFile::remove(target);
    QProcess p;
    QElapsedTimer timer;
    timer.start();
    p.start(program, args);
    if (!p.waitForFinished(600000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0
        || QFileInfo(target).size() != mb * kMB)
        return Run();
    Run r;
    r.seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray out = p.readAllStandardOutput();
    r.peakKb = outputValue(out, "peak_kb ").toLongLong();
    r.transferSeconds = outputValue(out, "transfer_s ").toDouble();
    QFile::remove(target);
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchschool::quietLog();
    DevSchool school;
    if (!benchschool::start(school))
        return 1;
    g_school = &school;
    QTemporaryDir out;
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 9;
    std::map<int, qint64> peakKb;
    for (int mb : {20, 200}) {
        ensureFile(mb);
        std::vector<double> client, curl, clientTransfer, curlTransfer;
        for (int i = 0; i < rounds; ++i) {
            // Each side in turn, so that a busy moment of the machine hits both.
            const Run c = runProcess(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_download_client"),
                                     {fileUrl(mb), out.filePath(QStringLiteral("client.bin")),
                                      school.caCertificatePath()},
                                     out.filePath(QStringLiteral("client.bin")), mb);
            const Run k = runProcess(QStringLiteral("curl"),
                                     {QStringLiteral("-s"), QStringLiteral("--cacert"), school.caCertificatePath(),
                                      QStringLiteral("-w"), QStringLiteral("transfer_s %{time_total}\n"),
                                      QStringLiteral("-o"), out.filePath(QStringLiteral("curl.bin")), fileUrl(mb)},
                                     out.filePath(QStringLiteral("curl.bin")), mb);
            if (c.seconds < 0 || k.seconds < 0) {
                std::fprintf(stderr, "bench_download: a %d MB download failed\n", mb);
                return 1;
            }
            client.push_back(c.seconds);
            curl.push_back(k.seconds);
            clientTransfer.push_back(c.transferSeconds);
            curlTransfer.push_back(k.transferSeconds);
            peakKb[mb] = std::max(peakKb[mb], c.peakKb);
            std::printf("%d MB round %d: client %.3f s (peak %lld kB), curl %.3f s\n", mb, i + 1, c.seconds,
                        c.peakKb, k.seconds);
        }
        // The goal is set for a large file. A 20 MB transfer takes some 45 ms,
        // which the fixed costs outweigh: as whole processes the start of a
        // Qt process with its network plugins (some 30 ms against curl's 10),
        // by the clocks the set-up of Qt's network thread and connection (a
        // few ms). Those figures are shown without a goal.
        const double mc = benchreport::median(client), mk = benchreport::median(curl);
        const double tc = benchreport::median(clientTransfer), tk = benchreport::median(curlTransfer);
        const std::string work = "download " + std::to_string(mb) + " MB over HTTPS loopback, throughput vs curl";
        const std::string processes = "client " + std::to_string(int(mb / mc)) + " MB/s, curl "
            + std::to_string(int(mb / mk)) + " MB/s, median of " + std::to_string(rounds);
        const std::string clocks = tc > 0 && tk > 0
            ? "client " + std::to_string(int(mb / tc)) + " MB/s, curl " + std::to_string(int(mb / tk))
                + " MB/s, connection and TLS included"
            : std::string();
        if (mb >= 200) {
            benchreport::report(work + " (processes)", mk / mc, benchreport::Goal::AtLeast, 0.9, processes);
            if (!clocks.empty())
                benchreport::report(work + " (each by its own clock)", tk / tc, benchreport::Goal::AtLeast, 0.9,
                                    clocks);
        } else {
            benchreport::info(work + " (processes)", mk / mc, processes + ", process start included");
            if (!clocks.empty())
                benchreport::info(work + " (each by its own clock)", tk / tc, clocks);
        }
    }
    benchreport::report("download peak resident memory, 200 MB vs 20 MB (fresh client process)",
                        double(peakKb[200]) / double(peakKb[20]), benchreport::Goal::AtMost, 1.1,
                        "20 MB: " + std::to_string(peakKb[20] / 1024) + " MB, 200 MB: "
                            + std::to_string(peakKb[200] / 1024) + " MB");
    school.stop();
    return 0;
}
