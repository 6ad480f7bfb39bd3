// Downloading a large file from the local school services over loopback: the
// program's resumable download against curl on the same HTTPS address, both
// as whole processes (the client is bench_download_client, a small program of
// the download alone, which also reports its peak resident memory).
// Reports, per pair of runs whose order alternates, the throughput ratio of
// the whole processes and of the transfers alone (each side by its own clock:
// the client's timer from the request to the file complete, curl's
// time_total; both include connecting and TLS), the ratio of the processes'
// CPU time (user plus system, start-up included) and of their peak resident
// memory (each by the kernel's account when the process ended, taken by
// bench_account, the small process that starts it), and
// beside it the client's peak for 20 MB and 200 MB (it must not grow with
// the size).

#include "benchreport.h"
#include "benchschool.h"
#include "devschool.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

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
    double cpuSeconds = 0;      // user plus system time of the whole process
    qint64 peakKb = 0;          // the program's peak resident memory, by the kernel
};

// Runs program with args, its output going to outputFile, through
// bench_account, and waits for it. The kernel's account of the program when
// it ended (CPU time of all its threads, its peak resident set) is the same
// measure for the client and for curl. False when it could not run or did
// not end with 0.
bool spawnAndWait(const QString &program, const QStringList &args, const QString &outputFile,
                  const QString &accountFile)
{
    std::vector<QByteArray> argBytes{QFile::encodeName(QCoreApplication::applicationDirPath()
                                                       + QStringLiteral("/bench_account")),
                                     QFile::encodeName(accountFile), QFile::encodeName(program)};
    for (const QString &a : args)
        argBytes.push_back(a.toLocal8Bit());
    std::vector<char *> argv;
    for (QByteArray &a : argBytes)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const QByteArray out = QFile::encodeName(outputFile);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, out.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t pid = 0;
    const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return false;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return false;
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

Run runProcess(const QString &program, const QStringList &args, const QString &target, int mb)
{
    QFile::remove(target);
    const QString outputFile = target + QStringLiteral(".out"), accountFile = target + QStringLiteral(".account");
    QElapsedTimer timer;
    timer.start();
    if (!spawnAndWait(program, args, outputFile, accountFile) || QFileInfo(target).size() != mb * kMB)
        return Run();
    Run r;
    r.seconds = timer.nsecsElapsed() / 1e9;
    const QByteArray account = readFile(accountFile);
    r.cpuSeconds = outputValue(account, "cpu_s ").toDouble();
    r.peakKb = outputValue(account, "peak_kb ").toLongLong();
    r.transferSeconds = outputValue(readFile(outputFile), "transfer_s ").toDouble();
    QFile::remove(outputFile);
    QFile::remove(accountFile);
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
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 10;
    std::map<int, qint64> peakKb;
    double medianKb200 = 0; // the client's, for 200 MB
    for (int mb : {20, 200}) {
        ensureFile(mb);
        // Per pair: curl's time over the client's (the client's throughput
        // relative to curl's), the same by each side's clock, and the
        // client's CPU time over curl's.
        std::vector<double> client, curl, speed, clockSpeed, cpu, clientCpu, curlCpu, memory, clientKb, curlKb;
        for (int i = 0; i < rounds; ++i) {
            const auto runClient = [&] {
                return runProcess(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_download_client"),
                                  {fileUrl(mb), out.filePath(QStringLiteral("client.bin")), school.caCertificatePath()},
                                  out.filePath(QStringLiteral("client.bin")), mb);
            };
            const auto runCurl = [&] {
                return runProcess(QStringLiteral("curl"),
                                  {QStringLiteral("-s"), QStringLiteral("--cacert"), school.caCertificatePath(),
                                   QStringLiteral("-w"), QStringLiteral("transfer_s %{time_total}\n"),
                                   QStringLiteral("-o"), out.filePath(QStringLiteral("curl.bin")), fileUrl(mb)},
                                  out.filePath(QStringLiteral("curl.bin")), mb);
            };
            // Each side in turn, the order alternating, so that a busy moment
            // of the machine hits both.
            Run c, k;
            if (i % 2 == 0) {
                c = runClient();
                k = runCurl();
            } else {
                k = runCurl();
                c = runClient();
            }
            if (c.seconds < 0 || k.seconds < 0) {
                std::fprintf(stderr, "bench_download: a %d MB download failed\n", mb);
                return 1;
            }
            client.push_back(c.seconds);
            curl.push_back(k.seconds);
            speed.push_back(k.seconds / c.seconds);
            if (c.transferSeconds > 0 && k.transferSeconds > 0)
                clockSpeed.push_back(k.transferSeconds / c.transferSeconds);
            clientCpu.push_back(c.cpuSeconds);
            curlCpu.push_back(k.cpuSeconds);
            if (k.cpuSeconds > 0)
                cpu.push_back(c.cpuSeconds / k.cpuSeconds);
            peakKb[mb] = std::max(peakKb[mb], c.peakKb);
            clientKb.push_back(double(c.peakKb));
            curlKb.push_back(double(k.peakKb));
            if (k.peakKb > 0)
                memory.push_back(double(c.peakKb) / double(k.peakKb));
            std::printf("%d MB round %d: client %.3f s (transfer %.3f s, cpu %.3f s, peak %lld kB), "
                        "curl %.3f s (transfer %.3f s, cpu %.3f s, peak %lld kB)\n",
                        mb, i + 1, c.seconds, c.transferSeconds, c.cpuSeconds, c.peakKb, k.seconds, k.transferSeconds,
                        k.cpuSeconds, k.peakKb);
        }
        // The goals are set for a large file. A 20 MB transfer takes some 45
        // ms, which the fixed costs outweigh: as whole processes the start of
        // a Qt process (some 30 ms against curl's 10). Those figures are shown
        // without a goal.
        const double mc = benchreport::median(client), mk = benchreport::median(curl);
        const std::string work = "download " + std::to_string(mb) + " MB over HTTPS loopback";
        const std::string processes = "client " + std::to_string(int(mb / mc)) + " MB/s, curl "
            + std::to_string(int(mb / mk)) + " MB/s; ratio " + benchreport::describe(benchreport::spread(speed), speed.size());
        const std::string clocks = "connection and TLS included; ratio "
            + benchreport::describe(benchreport::spread(clockSpeed), clockSpeed.size());
        char cpuText[160];
        std::snprintf(cpuText, sizeof cpuText, "client %.3f s, curl %.3f s (medians); ratio ",
                      benchreport::median(clientCpu), benchreport::median(curlCpu));
        const std::string cpuDetail = cpuText + benchreport::describe(benchreport::spread(cpu), cpu.size());
        char memoryText[160];
        std::snprintf(memoryText, sizeof memoryText, "client %.1f MiB, curl %.1f MiB (medians, the kernel's peak "
                      "resident set of each process); ratio ", benchreport::median(clientKb) / 1024,
                      benchreport::median(curlKb) / 1024);
        const std::string memoryDetail = memoryText + benchreport::describe(benchreport::spread(memory), memory.size());
        if (mb >= 200) {
            medianKb200 = benchreport::median(clientKb);
            benchreport::report(work + ", throughput vs curl (processes)", benchreport::median(speed),
                                benchreport::Goal::AtLeast, 0.95, processes);
            if (!clockSpeed.empty())
                benchreport::report(work + ", throughput vs curl (each by its own clock)",
                                    benchreport::median(clockSpeed), benchreport::Goal::AtLeast, 0.95, clocks);
            if (!cpu.empty())
                benchreport::report(work + ", CPU time vs curl (processes)", benchreport::median(cpu),
                                    benchreport::Goal::AtMost, 1.1, cpuDetail);
            if (!memory.empty())
                benchreport::report(work + ", peak resident memory vs curl (processes)", benchreport::median(memory),
                                    benchreport::Goal::AtMost, 1.1, memoryDetail);
        } else {
            benchreport::info(work + ", throughput vs curl (processes)", benchreport::median(speed),
                              processes + ", process start included");
            if (!clockSpeed.empty())
                benchreport::info(work + ", throughput vs curl (each by its own clock)",
                                  benchreport::median(clockSpeed), clocks);
            if (!cpu.empty())
                benchreport::info(work + ", CPU time vs curl (processes)", benchreport::median(cpu), cpuDetail);
            if (!memory.empty())
                benchreport::info(work + ", peak resident memory vs curl (processes)", benchreport::median(memory),
                                  memoryDetail);
        }
    }
    // Shown beside: what of the client's peak is there before it downloads
    // anything (the Qt process and its set-up, the same in every run), and
    // what the download adds to it.
    std::vector<double> setUpKb;
    for (int i = 0; i < std::max(1, std::min(rounds, 5)); ++i) {
        const QString account = out.filePath(QStringLiteral("set-up.account"));
        if (spawnAndWait(QCoreApplication::applicationDirPath() + QStringLiteral("/bench_download_client"),
                         {QStringLiteral("--set-up-only"), school.caCertificatePath()},
                         out.filePath(QStringLiteral("set-up.out")), account))
            setUpKb.push_back(outputValue(readFile(account), "peak_kb ").toDouble());
    }
    if (!setUpKb.empty() && medianKb200 > 0) {
        const double before = benchreport::median(setUpKb);
        char text[200];
        std::snprintf(text, sizeof text, "%.1f MiB before the download (median of %zu), the 200 MB download adds "
                      "%.1f MiB", before / 1024, setUpKb.size(), (medianKb200 - before) / 1024);
        benchreport::info("download client's peak resident memory before downloading (MiB)", before / 1024, text);
    }
    // Shown beside: the client's memory does not grow with the file.
    benchreport::info("download peak resident memory, 200 MB vs 20 MB (fresh client process)",
                      double(peakKb[200]) / double(peakKb[20]),
                      "20 MB: " + std::to_string(peakKb[20] / 1024) + " MB, 200 MB: "
                          + std::to_string(peakKb[200] / 1024) + " MB");
    school.stop();
    return 0;
}
