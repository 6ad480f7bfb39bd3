// A 200 MB courseware package from request to ready (status 5): information
// request, HTTPS download, unpacking, the program's html folder laid over it
// and the sound of its videos extracted with the ffmpeg.exe tool beside the
// program - against the same steps done by curl, bsdtar (the fastest
// unpacker), cp and ffmpeg in a shell script, which runs its ffmpeg jobs as
// many at once as the program does. Wall time of both, in
// interleaved pairs (program, script / script, program ...); the median and
// spread of the per-pair ratios go to scripts/bench.sh's table.
//
// The package is made once per run: page-like files and pictures, filler
// media, and short real videos (made by the ffmpeg tool) in data/pres.
// Usage: bench_material [--package-mb=N]
#include "benchreport.h"
#include "benchschool.h"
#include "devschool.h"
#include "devschoolapi.h"
#include "devschoolstate.h"
#include "http/zmhttpapi.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/material/zmmaterialtrans.h"
#include "zmbenchnoise.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int kMaterialId = 9001;
constexpr int kVideos = 4;

DevSchool *g_school = nullptr;
QString g_work;           // scratch folder of the script's runs
qint64 g_packageBytes = 0;

QString packageUrl()
{
    return g_school->httpsBaseUrl() + QStringLiteral("/files/bench/material.zip");
}

bool addEntry(QuaZip &zip, const QString &name, const QByteArray &data, int level)
{
    QuaZipFile file(&zip);
    if (!file.open(QIODevice::WriteOnly, QuaZipNewInfo(name), nullptr, 0, 8, level))
        return false;
    const bool ok = file.write(data) == data.size();
    file.close();
    return ok && file.getZipError() == 0;
}

QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The package, an archive of about `mb` MB, served as material kMaterialId.
bool makePackage(int mb)
{
    const QString path = g_school->dataDir() + QStringLiteral("/files/bench/material.zip");
    QDir().mkpath(QFileInfo(path).path());
    QFile archive(path);
    QuaZip zip(&archive);
    if (!zip.open(QuaZip::mdCreate))
        return false;
    Noise noise(20241217);
    qint64 total = 0;
    bool ok = addEntry(zip, QStringLiteral("template.html"), noise.text(8 * 1024), 6);
    // Real videos with sound, for the extraction.
    for (int i = 0; ok && i < kVideos; ++i) {
        const QString clip = g_work + QStringLiteral("/clip%1.mp4").arg(i);
        const int rc = QProcess::execute(
            QStringLiteral("ffmpeg"),
            {"-hide_banner", "-loglevel", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
             QStringLiteral("testsrc=duration=10:size=320x240:rate=25"), "-f", "lavfi", "-i",
             QStringLiteral("sine=frequency=%1:duration=10").arg(300 + 100 * i), "-c:v", "libx264", "-pix_fmt",
             "yuv420p", "-c:a", "aac", "-shortest", clip});
        const QByteArray data = readAll(clip);
        ok = rc == 0 && !data.isEmpty() && addEntry(zip, QStringLiteral("data/pres/clip%1.mp4").arg(i), data, 1);
        total += data.size();
    }
    // Pages, scripts and pictures.
    const qint64 smallBudget = qint64(mb) * 1024 * 1024 / 4;
    for (int i = 0; ok && total < smallBudget; ++i) {
        const QString page = QStringLiteral("pages/p%1/").arg(i / 12, 3, 10, QLatin1Char('0'));
        const bool picture = i % 5 >= 3;
        const QByteArray data = picture ? noise.bytes(noise.range(5 * 1024, 60 * 1024))
                                        : noise.text(noise.range(2 * 1024, 40 * 1024));
        ok = addEntry(zip, page + QStringLiteral("f%1.%2").arg(i).arg(picture ? "png" : "js"), data, 6);
        total += data.size();
    }
    // Filler media (incompressible) until the archive has the size.
    const qint64 target = qint64(mb) * 1024 * 1024;
    for (int i = 0; ok && archive.pos() < target; ++i) {
        const int size = int(qBound<qint64>(1024, target - archive.pos(), 32 * 1024 * 1024));
        ok = addEntry(zip, QStringLiteral("media/m%1.bin").arg(i), noise.bytes(size), 1);
    }
    zip.close();
    g_packageBytes = QFileInfo(path).size();
    {
        DevSchoolApi *api = g_school->module<DevSchoolApi>();
        std::lock_guard<std::mutex> lock(api->data().mutex());
        DevSchoolMaterial m;
        m.id = kMaterialId;
        m.fileName = QStringLiteral("material.zip");
        m.folder = QStringLiteral("bench/material");
        api->data().materials().append(m);
    }
    return ok && zip.getZipError() == 0;
}

// The same steps by hand: fetch, unpack with bsdtar (the fastest unpacking
// tool), lay the html folder over it, one ffmpeg run per video with the same
// arguments, as many at once as the program runs them (xargs -P). Seconds,
// or a negative value when it failed.
double runScript()
{
    const QString script = QStringLiteral(
        "set -e\n"
        "rm -rf \"$W/out\" \"$W/pkg.zip\"\n"
        "curl -s --cacert \"$CA\" -o \"$W/pkg.zip\" \"$URL\"\n"
        "mkdir -p \"$W/out\"\n"
        "bsdtar -xf \"$W/pkg.zip\" -C \"$W/out\"\n"
        "if [ -d \"$HTML\" ]; then cp -r \"$HTML/.\" \"$W/out/\"; fi\n"
        "find \"$W/out/data/pres\" -name '*.mp4' -print0 | xargs -0 -n 1 -P \"$JOBS\" sh -c '"
        "b=$(basename \"$1\"); ffmpeg -nostdin -i \"$1\" -vn -codec libmp3lame \"$(dirname \"$1\")/${b%%.*}.mp3\" "
        ">/dev/null 2>&1' _\n"
        "ls \"$W\"/out/data/pres/*.mp3 | wc -l\n");
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("W"), g_work);
    env.insert(QStringLiteral("CA"), g_school->caCertificatePath());
    env.insert(QStringLiteral("URL"), packageUrl());
    env.insert(QStringLiteral("JOBS"), QString::number(ZmMaterialTrans::defaultParallelRuns()));
    env.insert(QStringLiteral("HTML"), QCoreApplication::applicationDirPath() + QStringLiteral("/html"));
    p.setProcessEnvironment(env);
    const auto t0 = std::chrono::steady_clock::now();
    p.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
    p.waitForFinished(-1);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const bool ok = p.exitCode() == 0 && p.readAllStandardOutput().trimmed().toInt() == kVideos;
    QDir(g_work + QStringLiteral("/out")).removeRecursively();
    QFile::remove(g_work + QStringLiteral("/pkg.zip"));
    return ok ? s : -1;
}

// The material manager from the request to ready, from an empty cache.
double runManager()
{
    removeDir(getCoursewarePath());
    ZmMaterialManager manager;
    QEventLoop loop;
    auto t0 = std::chrono::steady_clock::now();
    const bool verbose = qEnvironmentVariableIsSet("BENCH_VERBOSE");
    int shown = -1;
    QObject::connect(&manager, &ZmMaterialManager::onMaterialInfoChanged, &loop, [&](int id) {
        const int status = manager.getMaterialInfo(id).status;
        if (verbose && status != shown) {
            shown = status;
            std::printf("status %d at %.0f ms\n", status,
                        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
        }
        if (status == ZmMaterialInfo::Ready || status == ZmMaterialInfo::Failed || status == ZmMaterialInfo::InfoFailed)
            loop.quit();
    });
    // With BENCH_VERBOSE: when the unpacking wrote its first and last file.
    double firstFile = 0, lastFile = 0;
    QObject::connect(&manager, &ZmMaterialManager::onMaterialUnzip, &loop, [&](int, int) {
        lastFile = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
        if (firstFile == 0)
            firstFile = lastFile;
    });
    t0 = std::chrono::steady_clock::now();
    manager.download(kMaterialId);
    loop.exec();
    if (verbose)
        std::printf("files written from %.0f ms to %.0f ms\n", firstFile, lastFile);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const QString pres = getMaterialPath() + QStringLiteral("/%1/data/pres").arg(kMaterialId);
    const bool ok = manager.getMaterialInfo(kMaterialId).status == ZmMaterialInfo::Ready
                    && QDir(pres, QStringLiteral("*.mp3")).count() == uint(kVideos);
    removeDir(getCoursewarePath());
    return ok ? s : -1;
}

// The cache folders of this run live in a scratch home, never the user's.
QString isolateHome()
{
    static QTemporaryDir home(QDir::tempPath() + QStringLiteral("/zm-bench-material-XXXXXX"));
    for (const char *var : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        qputenv(var, home.path().toUtf8() + "/" + var);
    QStandardPaths::setTestModeEnabled(true);
    return home.path();
}

} // namespace

int main(int argc, char **argv)
{
    int mb = 200;
    for (int i = 1; i < argc; ++i) {
        if (qstrncmp(argv[i], "--package-mb=", 13) == 0) {
            mb = qMax(1, atoi(argv[i] + 13));
            for (int j = i; j + 1 < argc; ++j)
                argv[j] = argv[j + 1];
            --argc;
            --i;
        }
    }
    const QString home = isolateHome();
    QCoreApplication app(argc, argv);
    benchschool::quietLog();
    DevSchool school;
    if (!benchschool::start(school))
        return 1;
    g_school = &school;
    g_work = home + QStringLiteral("/script");
    QDir().mkpath(g_work);
    if (!makePackage(mb)) {
        std::fprintf(stderr, "cannot make the package\n");
        return 1;
    }
    benchschool::trust(school.caCertificatePath());
    setApiBaseUrl(school.apiBaseUrl());
    DevSchoolSession teacher;
    teacher.userType = QStringLiteral("teacher");
    teacher.id = 25;
    teacher.uid = 200;
    setApiToken(school.state().openSession(teacher));

    const int kPairs = qEnvironmentVariableIsSet("BENCH_PAIRS") ? qMax(1, qEnvironmentVariableIntValue("BENCH_PAIRS")) : 10;
    const benchreport::PairRun run = benchreport::interleave(kPairs, runManager, runScript);
    school.stop();
    for (size_t i = 0; i < run.a.size(); ++i) {
        if (run.a[i] <= 0 || run.b[i] <= 0) {
            std::fprintf(stderr, "bench_material: a run failed (program %.3f s, script %.3f s)\n", run.a[i],
                         run.b[i]);
            return 1;
        }
    }
    benchreport::report("courseware package " + std::to_string(g_packageBytes / (1024 * 1024))
                            + " MB from request to ready, time vs a curl/bsdtar/cp/ffmpeg shell script",
                        run.ratioSpread().median, benchreport::Goal::AtMost, 0.8,
                        benchreport::describe(run.ratioSpread(), run.ratio.size()) + "; program "
                            + std::to_string(int(run.aSpread().median * 1000)) + " ms, script "
                            + std::to_string(int(run.bSpread().median * 1000)) + " ms; ffmpeg runs "
                            + std::to_string(ZmMaterialTrans::defaultParallelRuns()) + " at once in both");
    return 0;
}
