// Downloading a large file from the local school services over loopback:
// the program's resumable download against curl on the same HTTPS address.
// Reports throughput of both, their ratio, and the growth of the resident
// memory during a download (it must not grow with the file size).

#include "devschool.h"
#include "http/zmhttpapi.h"
#include "http/zmhttpfilerequest.h"
#include "http/zmhttpmanager.h"
#include "utils/zmappconfig.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <map>
#include <memory>

namespace {

DevSchool *g_school = nullptr;
QTemporaryDir *g_out = nullptr;
std::map<int, double> g_clientSeconds; // by size in MB: best time
std::map<int, double> g_curlSeconds;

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

// Resets the peak resident size so that VmHWM shows the peak from now on.
void resetPeakRss()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

void BM_ZmHttpFileRequest(benchmark::State &state)
{
    const int mb = int(state.range(0));
    ensureFile(mb);
    const QString target = g_out->path() + QStringLiteral("/client.bin");
    double growthMb = 0;
    for (auto _ : state) {
        QFile::remove(target);
        resetPeakRss();
        const qint64 before = statusKb("VmRSS:");
        QElapsedTimer timer;
        timer.start();
        QEventLoop loop;
        bool ok = false;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(fileUrl(mb), target, 0);
        QObject::connect(request, &ZmHttpFileRequest::onSuccess, [&ok] { ok = true; });
        QObject::connect(request, &ZmHttpFileRequest::onFinish, &loop, &QEventLoop::quit, Qt::QueuedConnection);
        loop.exec();
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        if (!ok || QFileInfo(target).size() != mb * kMB) {
            state.SkipWithError("download failed");
            return;
        }
        growthMb = std::max(growthMb, (statusKb("VmHWM:") - before) / 1024.0);
        auto &best = g_clientSeconds[mb];
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.SetBytesProcessed(state.iterations() * mb * kMB);
    state.counters["peak_rss_growth_MB"] = growthMb;
}

void BM_Curl(benchmark::State &state)
{
    const int mb = int(state.range(0));
    ensureFile(mb);
    const QString target = g_out->path() + QStringLiteral("/curl.bin");
    for (auto _ : state) {
        QFile::remove(target);
        QProcess curl;
        QElapsedTimer timer;
        timer.start();
        curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--cacert"), g_school->caCertificatePath(),
                                            QStringLiteral("-o"), target, fileUrl(mb)});
        if (!curl.waitForFinished(600000) || curl.exitCode() != 0 || QFileInfo(target).size() != mb * kMB) {
            state.SkipWithError("curl failed");
            return;
        }
        const double seconds = timer.nsecsElapsed() / 1e9;
        state.SetIterationTime(seconds);
        auto &best = g_curlSeconds[mb];
        best = best == 0 ? seconds : std::min(best, seconds);
    }
    state.SetBytesProcessed(state.iterations() * mb * kMB);
}

} // namespace

BENCHMARK(BM_ZmHttpFileRequest)->Arg(20)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl)->Arg(20)->Arg(200)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QLoggingCategory::setFilterRules(QStringLiteral("*.debug=false\n*.info=false"));
    DevSchool school;
    if (!school.start()) {
        std::fprintf(stderr, "cannot start the local school services\n");
        return 1;
    }
    g_school = &school;
    QTemporaryDir out;
    g_out = &out;
    QJsonObject options;
    options.insert(QStringLiteral("caCertificates"), school.caCertificatePath());
    ZmAppConfig::instance().setStartupOptions(options);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    for (const auto &c : g_clientSeconds) {
        const auto curl = g_curlSeconds.find(c.first);
        if (curl != g_curlSeconds.end() && c.second > 0)
            std::printf("%d MB: client %.1f MB/s, curl %.1f MB/s, client/curl throughput ratio %.2f\n", c.first,
                        c.first / c.second, c.first / curl->second, curl->second / c.second);
    }
    benchmark::Shutdown();
    school.stop();
    return 0;
}
