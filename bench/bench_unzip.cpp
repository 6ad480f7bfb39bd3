// Unpacking a 200 MB courseware-like archive (about 1500 small pages, scripts
// and images, plus a few large media files) with ZmUnzipThread against
// Info-ZIP's "unzip -q" of the same archive. Wall time of the extraction only;
// the "ratio" counter of the ZmUnzipThread run is its mean time divided by
// unzip's.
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
double g_unzipSeconds = 0;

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

void BM_InfoZipUnzip(benchmark::State &state)
{
    const QString unzip = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    if (unzip.isEmpty()) {
        state.SkipWithError("unzip is not installed");
        return;
    }
    double total = 0;
    for (auto _ : state) {
        const QString target = freshTarget("infozip");
        QProcess p;
        const auto t0 = std::chrono::steady_clock::now();
        p.start(unzip, {QStringLiteral("-q"), g_fixture->archive, QStringLiteral("-d"), target});
        p.waitForFinished(-1);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
            state.SkipWithError("unzip failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    g_unzipSeconds = total / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * g_fixture->bytes);
    state.counters["files"] = g_fixture->files;
    QDir(g_fixture->dir->path() + QStringLiteral("/out-infozip")).removeRecursively();
}

void BM_ZmUnzipThread(benchmark::State &state)
{
    double total = 0;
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
        total += s;
    }
    const double mean = total / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * g_fixture->bytes);
    state.counters["files"] = g_fixture->files;
    if (g_unzipSeconds > 0)
        state.counters["ratio"] = mean / g_unzipSeconds;
    QDir(g_fixture->dir->path() + QStringLiteral("/out-zm")).removeRecursively();
}

} // namespace

BENCHMARK(BM_InfoZipUnzip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZmUnzipThread)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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
    return 0;
}
