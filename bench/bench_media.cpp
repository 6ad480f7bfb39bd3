// Media work against the ffmpeg tool on the same 1080p H.264 file, equal work
// on both sides:
// - first-frame capture as whole processes: our small capture program
//   (bench_capture: decode the first picture, save it as PNG) against
//   `ffmpeg -i F -frames:v 1 out.png`; ratio = our time / the tool's time;
// - decoding throughput of the local player's demuxer (pictures converted to
//   ARGB, sound resampled to 16-bit stereo at 44.1 kHz) against
//   `ffmpeg -i F -pix_fmt bgra -ar 44100 -ac 2 -f null -`, which converts to
//   the same formats; both in process (the tool by its own -benchmark clock,
//   which leaves out its start and the opening of the file; the player's time
//   includes opening); ratio = the player's throughput / the tool's.
// Each side runs several times, alternating; the medians are compared.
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

std::vector<double> g_toolFirstFrame, g_ourFirstFrame, g_toolDecode, g_ourDecode;

void BM_ToolFirstFrame(benchmark::State &state)
{
    const QString out = g_dir->filePath("tool.png");
    for (auto _ : state) {
        QFile::remove(out);
        QElapsedTimer t;
        t.start();
        if (!runTool({"-i", g_file, "-frames:v", "1", out})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        g_toolFirstFrame.push_back(elapsedNs(t));
    }
}

void BM_FirstFrameCapture(benchmark::State &state)
{
    const QString out = g_dir->filePath("capture.png");
    const QString program = QCoreApplication::applicationDirPath() + QStringLiteral("/bench_capture");
    for (auto _ : state) {
        QFile::remove(out);
        QElapsedTimer t;
        t.start();
        if (!runProgram(program, {g_file, out})) {
            state.SkipWithError("capture failed");
            return;
        }
        g_ourFirstFrame.push_back(elapsedNs(t));
    }
}

void BM_ToolDecode(benchmark::State &state)
{
    for (auto _ : state) {
        // Timed in process as well: ffmpeg's own clock around its work
        // ("-benchmark"), without its process start and library loading.
        QProcess p;
        p.start(QStringLiteral("ffmpeg"),
                {"-hide_banner", "-nostdin", "-benchmark", "-i", g_file, "-pix_fmt", "bgra", "-ar",
                 QString::number(ZmVideoDemuxer::kOutputRate), "-ac", "2", "-f", "null", "-"});
        if (!p.waitForFinished(600000) || p.exitCode() != 0) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        const QByteArray log = p.readAllStandardError() + p.readAllStandardOutput();
        const int at = log.lastIndexOf("rtime=");
        const double seconds = at < 0 ? 0 : log.mid(at + 6).split('s').first().toDouble();
        if (seconds <= 0) {
            state.SkipWithError("no time from ffmpeg -benchmark");
            return;
        }
        g_toolDecode.push_back(seconds * 1e9);
    }
    state.counters["fps"] = kFrames / (benchreport::median(g_toolDecode) / 1e9);
}

void BM_LocalPlayerDecode(benchmark::State &state)
{
    const int bands = int(state.range(0));
    std::vector<double> times;
    for (auto _ : state) {
        ZmSyncQueue<ZmVideoFramePtr> video;
        ZmSyncQueue<ZmAudioFramePtr> audio;
        ZmVideoDemuxer demuxer;
        demuxer.setConversionBands(bands);
        demuxer.setVideoQueue(&video);
        demuxer.setAudioQueue(&audio);
        QElapsedTimer t;
        t.start();
        demuxer.setPath(g_file);
        int pictures = 0;
        // One pass over the file: until every picture has arrived. The
        // consumer waits on the queue, as the player's render thread does.
        while (pictures < kFrames && t.elapsed() < 120000) {
            if (video.pop(true))
                ++pictures;
            while (audio.pop(false)) {
            }
        }
        times.push_back(elapsedNs(t));
        demuxer.requestInterruption();
        video.clear();
        audio.clear();
        demuxer.wait();
        if (pictures < kFrames) {
            state.SkipWithError("not every picture arrived");
            return;
        }
    }
    if (bands == ZmVideoDemuxer().conversionBands())
        g_ourDecode = times;
    state.counters["fps"] = kFrames / (benchreport::median(times) / 1e9);
}

} // namespace

BENCHMARK(BM_ToolFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_FirstFrameCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(7);
BENCHMARK(BM_ToolDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_LocalPlayerDecode)->Arg(1)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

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
    delete g_dir;
    using benchreport::median;
    if (!g_toolFirstFrame.empty() && !g_ourFirstFrame.empty())
        benchreport::report("first-frame capture, time vs ffmpeg -frames:v 1 (both whole processes)",
                            median(g_ourFirstFrame) / median(g_toolFirstFrame), benchreport::Goal::AtMost, 1.0,
                            "ours " + std::to_string(int(median(g_ourFirstFrame) / 1e6)) + " ms, ffmpeg "
                                + std::to_string(int(median(g_toolFirstFrame) / 1e6)) + " ms");
    if (!g_toolDecode.empty() && !g_ourDecode.empty())
        benchreport::report("local player decode 1080p, throughput vs ffmpeg -pix_fmt bgra -ar 44100 -ac 2",
                            median(g_toolDecode) / median(g_ourDecode), benchreport::Goal::AtLeast, 0.9,
                            "player " + std::to_string(int(kFrames / (median(g_ourDecode) / 1e9))) + " fps, ffmpeg "
                                + std::to_string(int(kFrames / (median(g_toolDecode) / 1e9))) + " fps");
    return 0;
}
