// Unpacking a 200 MB courseware-like archive (about 1500 small pages, scripts
// and images, plus a few large media files) with ZmUnzipThread against three
// tools on the same archive: Info-ZIP's "unzip -q", libarchive's "bsdtar -xf"
// and "7z x". Wall time of the extraction only; the reported ratio is the
// median time of ZmUnzipThread over the median time of the fastest tool.
#include "benchreport.h"
#include "utils/zmunzipthread.h"
#include "zmbenchnoise.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include <cstdint>
#include <memory>

namespace {

constexpr int kDeflate = 8;

struct Fixture
{
    std::unique_ptr<QTemporaryDir> dir;
    QString archive;
    qint64 bytes = 0; // uncompressed
    int files = 0;
};

Fixture *g_fixture = nullptr;

bool addEntry(QuaZip &zip, const QString &name, const QByteArray &data, int level)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, kDeflate, level))
        return false;
    const bool ok = file.write(data) == data.size();
    file.close();
    return ok && file.getZipError() == 0;
}

Fixture *makeFixture()
{
    auto *f = new Fixture;
    f->dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zm-bench-unzip-XXXXXX"));
    f->archive = f->dir->path() + QStringLiteral("/courseware.zip");
    QuaZip zip(f->archive);
    if (!zip.open(QuaZip::mdCreate))
        return f;
    Noise noise(20240301);
    auto add = [&](const QString &name, const QByteArray &data, int level) {
        if (addEntry(zip, name, data, level)) {
            f->bytes += data.size();
            ++f->files;
        }
    };
    for (int i = 0; i < 1500; ++i) {
        const QString page = QStringLiteral("pages/p%1/").arg(i / 12, 3, 10, QLatin1Char('0'));
        switch (i % 5) {
        case 0:
        case 1:
        case 2:
            add(page + QStringLiteral("f%1.%2").arg(i).arg(i % 5 == 0 ? "html" : i % 5 == 1 ? "js" : "css"),
                noise.text(noise.range(2 * 1024, 40 * 1024)), 6);
            break;
        default:
            add(page + QStringLiteral("img/i%1.png").arg(i), noise.bytes(noise.range(5 * 1024, 60 * 1024)), 6);
            break;
        }
    }
    for (int i = 0; i < 4; ++i)
        add(QStringLiteral("media/video%1.mp4").arg(i), noise.bytes(36 * 1024 * 1024), 1);
    for (int i = 0; i < 2; ++i)
        add(QStringLiteral("media/audio%1.mp3").arg(i), noise.bytes(8 * 1024 * 1024), 1);
    zip.close();
    return f;
}

QString freshTarget(const char *tag)
{
    const QString target = g_fixture->dir->path() + QStringLiteral("/out-") + QLatin1String(tag);
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    return target;
}

std::map<std::string, double> g_toolSeconds; // median per tool

// One tool: its program, its arguments for (archive, target).
void runTool(benchmark::State &state, const char *tag, const QString &program,
             const std::function<QStringList(const QString &, const QString &)> &args)
{
    const QString exe = QStandardPaths::findExecutable(program);
    if (exe.isEmpty()) {
        state.SkipWithError("tool is not installed");
        return;
    }
    std::vector<double> times;
    for (auto _ : state) {
        const QString target = freshTarget(tag);
        QProcess p;
        p.setStandardOutputFile(QProcess::nullDevice());
        const auto t0 = std::chrono::steady_clock::now();
        p.start(exe, args(g_fixture->archive, target));
        p.waitForFinished(-1);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("the tool failed");
            return;
        }
        state.SetIterationTime(s);
        times.push_back(s);
    }
    g_toolSeconds[tag] = benchreport::median(times);
    state.SetBytesProcessed(state.iterations() * g_fixture->bytes);
    state.counters["files"] = g_fixture->files;
    QDir(g_fixture->dir->path() + QStringLiteral("/out-") + QLatin1String(tag)).removeRecursively();
}

void BM_InfoZipUnzip(benchmark::State &state)
{
    runTool(state, "unzip -q", QStringLiteral("unzip"), [](const QString &archive, const QString &target) {
        return QStringList{QStringLiteral("-q"), archive, QStringLiteral("-d"), target};
    });
}

void BM_Bsdtar(benchmark::State &state)
{
    runTool(state, "bsdtar -xf", QStringLiteral("bsdtar"), [](const QString &archive, const QString &target) {
        return QStringList{QStringLiteral("-xf"), archive, QStringLiteral("-C"), target};
    });
}

void BM_7z(benchmark::State &state)
{
    runTool(state, "7z x", QStringLiteral("7z"), [](const QString &archive, const QString &target) {
        return QStringList{QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"), archive,
                           QStringLiteral("-o") + target};
    });
}

double g_zmSeconds = 0;

void BM_ZmUnzipThread(benchmark::State &state)
{
    std::vector<double> times;
    for (auto _ : state) {
        const QString target = freshTarget("zm");
        auto *thread = new ZmUnzipThread;
        thread->setZipFile(g_fixture->archive);
        thread->setUnzipDir(target + QLatin1Char('/'));
        bool ok = false;
        QEventLoop loop;
        QObject::connect(thread, &ZmUnzipThread::unZipFileSuccess, &loop, [&ok] { ok = true; });
        QObject::connect(thread, &QObject::destroyed, &loop, &QEventLoop::quit);
        const auto t0 = std::chrono::steady_clock::now();
        thread->start(QThread::InheritPriority);
        loop.exec();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (!ok) {
            state.SkipWithError("extraction failed");
            return;
        }
        state.SetIterationTime(s);
        times.push_back(s);
    }
    g_zmSeconds = benchreport::median(times);
    state.SetBytesProcessed(state.iterations() * g_fixture->bytes);
    state.counters["files"] = g_fixture->files;
    QDir(g_fixture->dir->path() + QStringLiteral("/out-zm")).removeRecursively();
}

} // namespace

BENCHMARK(BM_InfoZipUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_Bsdtar)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_7z)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ZmUnzipThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    g_fixture = makeFixture();
    benchmark::AddCustomContext("archive_mb", std::to_string(QFileInfo(g_fixture->archive).size() / (1024 * 1024)));
    benchmark::AddCustomContext("unpacked_mb", std::to_string(g_fixture->bytes / (1024 * 1024)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    delete g_fixture;
    if (g_zmSeconds > 0 && !g_toolSeconds.empty()) {
        auto fastest = g_toolSeconds.begin();
        std::string all;
        for (auto it = g_toolSeconds.begin(); it != g_toolSeconds.end(); ++it) {
            if (it->second < fastest->second)
                fastest = it;
            all += (all.empty() ? "" : ", ") + it->first + " " + std::to_string(int(it->second * 1000)) + " ms";
        }
        benchreport::report("zip extraction 200 MB, time vs the fastest tool (" + fastest->first + ")",
                            g_zmSeconds / fastest->second, benchreport::Goal::AtMost, 1.0,
                            "ours " + std::to_string(int(g_zmSeconds * 1000)) + " ms; " + all);
    }
    return 0;
}
