// A 200 MB courseware package from request to ready (status 5): information
// request, HTTPS download, unpacking, the program's html folder laid over it
// and the sound of its videos extracted with the ffmpeg.exe tool beside the
// program - against the same steps done by curl, "unzip -q", cp and ffmpeg in
// a shell script. Wall time of both; the "ratio" counter of the manager's run
// is its mean time divided by the script's, and goes to scripts/bench.sh's
// table (benchreport).
//
// The package is made once per run: page-like files and pictures, filler
// media, and short real videos (made by the ffmpeg tool) in data/pres.
// Usage: bench_material [--package-mb=N] [Google Benchmark options]
#include "benchreport.h"
#include "benchschool.h"
#include "devschool.h"
#include "devschoolapi.h"
#include "devschoolstate.h"
#include "http/zmhttpapi.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "view/main/material/zmmaterialmanager.h"
#include "zmbenchnoise.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <benchmark/benchmark.h>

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
double g_scriptSeconds = 0;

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

void BM_Script(benchmark::State &state)
{
    // The same steps by hand: fetch, unpack, lay the html folder over it,
    // one ffmpeg run per video with the same arguments.
    const QString script = QStringLiteral(
        "set -e\n"
        "rm -rf \"$W/out\" \"$W/pkg.zip\"\n"
        "curl -s --cacert \"$CA\" -o \"$W/pkg.zip\" \"$URL\"\n"
        "unzip -q \"$W/pkg.zip\" -d \"$W/out\"\n"
        "if [ -d \"$HTML\" ]; then cp -r \"$HTML/.\" \"$W/out/\"; fi\n"
        "for f in \"$W\"/out/data/pres/*.mp4; do\n"
        "  b=$(basename \"$f\"); ffmpeg -nostdin -i \"$f\" -vn -codec libmp3lame \"$(dirname \"$f\")/${b%%.*}.mp3\" "
        ">/dev/null 2>&1\n"
        "done\n"
        "ls \"$W\"/out/data/pres/*.mp3 | wc -l\n");
    double total = 0;
    for (auto _ : state) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("W"), g_work);
        env.insert(QStringLiteral("CA"), g_school->caCertificatePath());
        env.insert(QStringLiteral("URL"), packageUrl());
        env.insert(QStringLiteral("HTML"), QCoreApplication::applicationDirPath() + QStringLiteral("/html"));
        p.setProcessEnvironment(env);
        const auto t0 = std::chrono::steady_clock::now();
        p.start(QStringLiteral("sh"), {QStringLiteral("-c"), script});
        p.waitForFinished(-1);
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (p.exitCode() != 0 || p.readAllStandardOutput().trimmed().toInt() != kVideos) {
            state.SkipWithError("the script failed");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    g_scriptSeconds = total / double(state.iterations());
    state.SetBytesProcessed(state.iterations() * g_packageBytes);
    QDir(g_work + QStringLiteral("/out")).removeRecursively();
}

void BM_ZmMaterialManager(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        removeDir(getCoursewarePath());
        ZmMaterialManager manager;
        QEventLoop loop;
        QObject::connect(&manager, &ZmMaterialManager::onMaterialInfoChanged, &loop, [&](int id) {
            const int status = manager.getMaterialInfo(id).status;
            if (status == ZmMaterialInfo::Ready || status == ZmMaterialInfo::Failed
                || status == ZmMaterialInfo::InfoFailed)
                loop.quit();
        });
        const auto t0 = std::chrono::steady_clock::now();
        manager.download(kMaterialId);
        loop.exec();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const QString pres = getMaterialPath() + QStringLiteral("/%1/data/pres").arg(kMaterialId);
        if (manager.getMaterialInfo(kMaterialId).status != ZmMaterialInfo::Ready
            || QDir(pres, QStringLiteral("*.mp3")).count() != uint(kVideos)) {
            state.SkipWithError("the material did not become ready");
            return;
        }
        state.SetIterationTime(s);
        total += s;
    }
    state.SetBytesProcessed(state.iterations() * g_packageBytes);
    if (g_scriptSeconds > 0) {
        const double mean = total / double(state.iterations());
        state.counters["ratio"] = mean / g_scriptSeconds;
        benchreport::report("courseware package " + std::to_string(g_packageBytes / (1024 * 1024))
                                + " MB from request to ready, time vs a curl/unzip/cp/ffmpeg shell script",
                            mean / g_scriptSeconds, benchreport::Goal::AtMost, 1.0,
                            "program " + std::to_string(int(mean * 1000)) + " ms, script "
                                + std::to_string(int(g_scriptSeconds * 1000)) + " ms, mean of "
                                + std::to_string(state.iterations()));
    }
    removeDir(getCoursewarePath());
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

BENCHMARK(BM_Script)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ZmMaterialManager)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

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

    benchmark::Initialize(&argc, argv);
    benchmark::AddCustomContext("package_mb", std::to_string(g_packageBytes / (1024 * 1024)));
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    school.stop();
    return 0;
}
