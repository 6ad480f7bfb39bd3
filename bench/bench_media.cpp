// Media work against the ffmpeg tool on the same 1080p H.264 file, equal work
// on both sides:
// - first-frame capture as whole processes: our small capture program
//   (bench_capture: decode the first picture on one thread, save it as PNG
//   at zlib level 1 with the "up" filter) against the tool with the same
//   settings, `ffmpeg -threads 1 -i F -frames:v 1 -compression_level 1
//   -pred up out.png`; ratio = our time / the tool's time;
// - decoding throughput of the local player's demuxer (pictures converted to
//   ARGB, sound resampled to 16-bit stereo at 44.1 kHz) against
//   `ffmpeg -i F -pix_fmt bgra -ar 44100 -ac 2 -f null -`, which converts to
//   the same formats; both in process (the tool by its own -benchmark clock,
//   which leaves out its start and the opening of the file; the player's time
//   includes opening); ratio = the player's throughput / the tool's.
// Each comparison runs in interleaved pairs (ours, the tool / the tool, ours
// ...); the median and spread of the per-pair ratios are reported.
#include "benchreport.h"
#include "video/zmvideodemuxer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

constexpr int kSeconds = 6;
constexpr int kFps = 30;
constexpr int kFrames = kSeconds * kFps;

QTemporaryDir *g_dir = nullptr;
QString g_file;

bool runProgram(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

bool runTool(const QStringList &args)
{
    return runProgram(QStringLiteral("ffmpeg"),
                      QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
}

bool makeFile()
{
    g_dir = new QTemporaryDir;
    g_file = g_dir->filePath("hd.mp4");
    return runTool({"-f", "lavfi", "-i", QStringLiteral("testsrc2=duration=%1:size=1920x1080:rate=%2").arg(kSeconds).arg(kFps),
                    "-f", "lavfi", "-i", QStringLiteral("sine=frequency=440:duration=%1:sample_rate=48000").arg(kSeconds),
                    "-ac", "2", "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                    "-shortest", g_file});
}

double elapsedNs(const QElapsedTimer &t)
{
    return double(t.nsecsElapsed());
}

// One whole ffmpeg run taking the first picture, decoded and written as the
// capture does it (one decoding thread, PNG at zlib level 1 with the "up"
// filter on every row); seconds, or a negative value when it failed.
double toolFirstFrame()
{
    const QString out = g_dir->filePath("tool.png");
    QFile::remove(out);
    QElapsedTimer t;
    t.start();
    if (!runTool({"-threads", "1", "-i", g_file, "-frames:v", "1", "-compression_level", "1", "-pred", "up", out}))
        return -1;
    return elapsedNs(t) / 1e9;
}

// One whole run of our capture program.
double ourFirstFrame()
{
    const QString out = g_dir->filePath("capture.png");
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_capture");
    QFile::remove(out);
    QElapsedTimer t;
    t.start();
    if (!runProgram(program, {g_file, out}) || !QFile::exists(out))
        return -1;
    return elapsedNs(t) / 1e9;
}

// ffmpeg's own clock around its decoding ("-benchmark"), without its process
// start and library loading; seconds.
double toolDecode()
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            {"-hide_banner", "-nostdin", "-benchmark", "-i", g_file, "-pix_fmt", "bgra", "-ar",
             QString::number(ZmVideoDemuxer::kOutputRate), "-ac", "2", "-f", "null", "-"});
    if (!p.waitForFinished(600000) || p.exitCode() != 0)
        return -1;
    const QByteArray log = p.readAllStandardError() + p.readAllStandardOutput();
    const int at = log.lastIndexOf("rtime=");
    const double seconds = at < 0 ? 0 : log.mid(at + 6).split('s').first().toDouble();
    return seconds > 0 ? seconds : -1;
}

// One pass of the local player's demuxer over the file, opening included;
// seconds.
double playerDecode(int bands)
{
    ZmSyncQueue<ZmVideoFramePtr> video;
    ZmSyncQueue<ZmAudioFramePtr> audio;
    ZmVideoDemuxer demuxer;
    if (bands > 0)
        demuxer.setConversionBands(bands);
    demuxer.setVideoQueue(&video);
    demuxer.setAudioQueue(&audio);
    QElapsedTimer t;
    t.start();
    demuxer.setPath(g_file);
    int pictures = 0;
    // Until every picture has arrived. The consumer waits on the queue, as
    // the player's render thread does.
    while (pictures < kFrames && t.elapsed() < 120000) {
        if (video.pop(true))
            ++pictures;
        while (audio.pop(false)) {
        }
    }
    const double seconds = elapsedNs(t) / 1e9;
    demuxer.requestInterruption();
    video.clear();
    audio.clear();
    demuxer.wait();
    return pictures < kFrames ? -1 : seconds;
}

// The player's throughput per number of conversion bands (a figure for
// tuning; the compared row uses the default).
void BM_LocalPlayerDecode(benchmark::State &state)
{
    std::vector<double> times;
    for (auto _ : state) {
        const double s = playerDecode(int(state.range(0)));
        if (s < 0) {
            state.SkipWithError("not every picture arrived");
            return;
        }
        times.push_back(s);
    }
    state.counters["fps"] = kFrames / benchreport::median(times);
}

bool anyFailed(const benchreport::PairRun &run)
{
    for (size_t i = 0; i < run.a.size(); ++i) {
        if (run.a[i] <= 0 || run.b[i] <= 0)
            return true;
    }
    return false;
}

} // namespace

BENCHMARK(BM_LocalPlayerDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (!makeFile()) {
        std::fprintf(stderr, "bench_media: cannot make the test file with the ffmpeg tool\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    using benchreport::describe;
    int rc = 0;

    constexpr int kPairs = 12;
    const benchreport::PairRun capture = benchreport::interleave(kPairs, ourFirstFrame, toolFirstFrame);
    if (anyFailed(capture)) {
        std::fprintf(stderr, "bench_media: a first-frame capture failed\n");
        rc = 1;
    } else {
        benchreport::report("first-frame capture, time vs ffmpeg -threads 1 -frames:v 1 -compression_level 1 -pred up (both whole processes)",
                            capture.ratioSpread().median, benchreport::Goal::AtMost, 0.8,
                            describe(capture.ratioSpread(), capture.ratio.size()) + "; ours "
                                + std::to_string(int(capture.aSpread().median * 1000)) + " ms, ffmpeg "
                                + std::to_string(int(capture.bSpread().median * 1000)) + " ms");
    }

    // Throughput: the tool's time over the player's, per pair.
    const benchreport::PairRun decode =
        benchreport::interleave(10, [] { return playerDecode(0); }, toolDecode);
    if (anyFailed(decode)) {
        std::fprintf(stderr, "bench_media: a decoding run failed\n");
        rc = 1;
    } else {
        std::vector<double> throughput;
        for (double r : decode.ratio)
            throughput.push_back(1 / r);
        const benchreport::Spread s = benchreport::spread(throughput);
        benchreport::report("local player decode 1080p, throughput vs ffmpeg -pix_fmt bgra -ar 44100 -ac 2", s.median,
                            benchreport::Goal::AtLeast, 0.9,
                            describe(s, throughput.size()) + "; player "
                                + std::to_string(int(kFrames / decode.aSpread().median)) + " fps, ffmpeg "
                                + std::to_string(int(kFrames / decode.bSpread().median)) + " fps");
    }
    delete g_dir;
    return rc;
}
