// Unpacking a 200 MB courseware-like archive (about 1500 small pages, scripts
// and images, plus a few large media files) with ZmUnzipThread against three
// libarchive's "bsdtar -xf", the fastest of the unpacking tools, on the same
// archive, in interleaved pairs (ours, bsdtar / bsdtar, ours ...); wall time
// of the extraction only, median and spread of the per-pair ratios. Info-ZIP's
// "unzip -q" and "7z x" are shown beside it for reference.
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


#include <chrono>
#include <functional>
#include <cstdio>
#include <utility>
#include <string>
#include <vector>
#include <cstdint>
#include <memory>

namespace {

// The zip format's method number for deflate. Every entry uses it, the media too; only the level
// differs.
constexpr int kDeflate = 8;

struct Fixture
{
    // Holds the archive and every out- directory, so deleting the fixture removes all of them from
    // disk.
    std::unique_ptr<QTemporaryDir> dir;
    QString archive;
    qint64 bytes = 0; // uncompressed
    int files = 0;
};

// Set once at the start of main(), before any measurement: the measured functions take no
// arguments, as benchreport::interleave() requires, and find the archive and the directory here.
Fixture *g_fixture = nullptr;

// Succeeds only when the whole of `data` was taken and closing the entry left no zip error. The
// error is read after close() because that call still flushes compressed data and finishes the
// entry.
bool addEntry(QuaZip &zip, const QString &name, const QByteArray &data, int level)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, kDeflate, level))
        return false;
    const bool ok = file.write(data) == data.size();
    file.close();
    return ok && file.getZipError() == 0;
}

// Returns a fixture in any case; when the archive cannot be created its `files` stays 0, which
// main() checks. Entries that fail to be added are left out of the counts.
Fixture *makeFixture()
{
    auto *f = new Fixture;
    f->dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/zm-bench-unzip-XXXXXX"));
    f->archive = f->dir->path() + QStringLiteral("/courseware.zip");
    QuaZip zip(f->archive);
    if (!zip.open(QuaZip::mdCreate))
        return f;
    // A fixed seed, and a fixed order of calls below, give the same contents in each run, so
    // figures from different runs can be compared.
    Noise noise(20240301);
    auto add = [&](const QString &name, const QByteArray &data, int level) {
        if (addEntry(zip, name, data, level)) {
            f->bytes += data.size();
            ++f->files;
        }
    };
    for (int i = 0; i < 1500; ++i) {
        // Twelve files share a directory: i = 0..11 go to pages/p000/, and i = 1499 goes to
        // pages/p124/, which makes 125 directories.
        const QString page = QStringLiteral("pages/p%1/").arg(i / 12, 3, 10, QLatin1Char('0'));
        // Three of five files are text that compresses, two are random bytes that do not: 900
        // texts of 21 KB and 600 images of 32.5 KB on average, about 37 MB together. The media
        // below add 4 * 36 + 2 * 8 = 160 MB, hence the 200 MB in the title.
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
    // Random bytes do not shrink at any level, so level 1 costs no archive size here and saves
    // time in building it.
    for (int i = 0; i < 4; ++i)
        add(QStringLiteral("media/video%1.mp4").arg(i), noise.bytes(36 * 1024 * 1024), 1);
    for (int i = 0; i < 2; ++i)
        add(QStringLiteral("media/audio%1.mp3").arg(i), noise.bytes(8 * 1024 * 1024), 1);
    // Writes the central directory, which the unpackers need to find the entries.
    zip.close();
    return f;
}

// Empties and recreates the directory, so that no run overwrites files of an earlier one, and so
// that it exists for bsdtar, whose -C does not create it.
QString freshTarget(const char *tag)
{
    const QString target = g_fixture->dir->path() + QStringLiteral("/out-") + QLatin1String(tag);
    QDir(target).removeRecursively();
    QDir().mkpath(target);
    return target;
}

// One run of a tool: its program, its arguments for (archive, target);
// seconds, or a negative value when it failed.
double runTool(const char *tag, const QString &exe, const QStringList &args)
{
    // The caller has already put this path into `args`, so its "/out-" name must end in the same
    // `tag`; otherwise the tool would unpack into a directory that is neither emptied nor removed
    // here.
    const QString target = freshTarget(tag);
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    const auto t0 = std::chrono::steady_clock::now();
    p.start(exe, args);
    // -1 waits without a time limit; the default of 30 seconds could cut off a slow extraction.
    p.waitForFinished(-1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // Done after the clock has been read, like the emptying before it, so that deleting files is
    // not measured.
    QDir(target).removeRecursively();
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0 ? s : -1;
}

double bsdtar()
{
    // Looked up on the first call only, and outside the timed part of runTool().
    static const QString exe = QStandardPaths::findExecutable(QStringLiteral("bsdtar"));
    const QString target = g_fixture->dir->path() + QStringLiteral("/out-bsdtar");
    return runTool("bsdtar", exe, {QStringLiteral("-xf"), g_fixture->archive, QStringLiteral("-C"), target});
}

double infoZip()
{
    static const QString exe = QStandardPaths::findExecutable(QStringLiteral("unzip"));
    const QString target = g_fixture->dir->path() + QStringLiteral("/out-unzip");
    return runTool("unzip", exe, {QStringLiteral("-q"), g_fixture->archive, QStringLiteral("-d"), target});
}

double sevenZip()
{
    static const QString exe = QStandardPaths::findExecutable(QStringLiteral("7z"));
    const QString target = g_fixture->dir->path() + QStringLiteral("/out-7z");
    // -y answers any question with yes, since nobody is there to reply, and -o takes its directory
    // without a space.
    return runTool("7z", exe,
                   {QStringLiteral("x"), QStringLiteral("-y"), QStringLiteral("-bd"), g_fixture->archive,
                    QStringLiteral("-o") + target});
}

// Runs one extraction on a worker thread and waits for it in a local event loop. The loop ends
// when the thread object is destroyed, so this relies on ZmUnzipThread deleting itself after its
// run; nothing here deletes it.
double zmUnzip()
{
    const QString target = freshTarget("zm");
    auto *thread = new ZmUnzipThread;
    thread->setZipFile(g_fixture->archive);
    thread->setUnzipDir(target + QLatin1Char('/'));
    bool ok = false;
    QEventLoop loop;
    // With `loop` as the context object the lambda runs in this thread, not in the worker, so `ok`
    // needs no lock. Without the signal it stays false and the run counts as failed.
    QObject::connect(thread, &ZmUnzipThread::unZipFileSuccess, &loop, [&ok] { ok = true; });
    QObject::connect(thread, &QObject::destroyed, &loop, &QEventLoop::quit);
    const auto t0 = std::chrono::steady_clock::now();
    // Started only after both connections are made, so that even a very short run cannot finish
    // unnoticed.
    thread->start(QThread::InheritPriority);
    loop.exec();
    // Includes starting the thread and tearing it down, as the tools' times include starting and
    // ending their process.
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    QDir(target).removeRecursively();
    return ok ? s : -1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    g_fixture = makeFixture();
    const std::string size = std::to_string(QFileInfo(g_fixture->archive).size() / (1024 * 1024)) + " MB archive, "
                             + std::to_string(g_fixture->bytes / (1024 * 1024)) + " MB in "
                             + std::to_string(g_fixture->files) + " files";
    // bsdtar is the yardstick of the one compared figure, so without it there is nothing to
    // report.
    if (g_fixture->files == 0 || QStandardPaths::findExecutable(QStringLiteral("bsdtar")).isEmpty()) {
        std::fprintf(stderr, "bench_unzip: no archive or no bsdtar\n");
        return 1;
    }
    // The other tools once in a while, as a reference only.
    for (auto tool : {std::make_pair("unzip -q", &infoZip), std::make_pair("7z x", &sevenZip)}) {
        std::vector<double> times;
        for (int i = 0; i < 3; ++i)
            times.push_back(tool.second());
        // A failed run counts as -1 and sorts first: -1, 2.0, 2.2 still gives 2.0, while two
        // failures make the median negative and the row is dropped.
        if (benchreport::median(times) > 0)
            benchreport::info(std::string("zip extraction, ") + tool.first + " (ms)", benchreport::median(times) * 1000,
                              "median of 3; " + size);
    }
    // Ours is `a`, so a ratio is our time over bsdtar's: 0.9 s against 1.2 s gives 0.75, and below
    // 1 we are faster. With 12 pairs each side goes first six times.
    const benchreport::PairRun run = benchreport::interleave(12, zmUnzip, bsdtar);
    // One failure spoils the comparison: our -1 would give a negative ratio and bsdtar's -1 a
    // ratio of 0, and both would pull the median towards a goal met.
    for (size_t i = 0; i < run.a.size(); ++i) {
        if (run.a[i] <= 0 || run.b[i] <= 0) {
            std::fprintf(stderr, "bench_unzip: an extraction failed\n");
            return 1;
        }
    }
    // A missed goal shows only in the printed row; the exit code stays 0.
    benchreport::report("zip extraction 200 MB, time vs bsdtar -xf (the fastest tool)", run.ratioSpread().median,
                        benchreport::Goal::AtMost, 1.0,
                        benchreport::describe(run.ratioSpread(), run.ratio.size()) + "; ours "
                            + std::to_string(int(run.aSpread().median * 1000)) + " ms, bsdtar "
                            + std::to_string(int(run.bSpread().median * 1000)) + " ms; " + size);
    delete g_fixture;
    return 0;
}
