// Media work in-process against the ffmpeg tool on the same 1080p H.264 file:
// - first-frame capture (decode the first picture, save it as PNG) against
//   `ffmpeg -i F -frames:v 1 out.png`; the "ratio" counter is capture time
//   divided by the tool's time;
// - decoding throughput of the local player's demuxer (pictures converted to
//   ARGB images, sound to 16-bit stereo blocks) against `ffmpeg -i F -f null -`;
//   "fps" counters and the "ratio" of the two times.
#include "view/classroom/web/qtavframecapture.h"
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

namespace {

constexpr int kSeconds = 4;
constexpr int kFps = 30;
constexpr int kFrames = kSeconds * kFps;

QTemporaryDir *g_dir = nullptr;
QString g_file;
double g_toolFirstFrameNs = 0;
double g_toolDecodeNs = 0;

bool runTool(const QStringList &args)
{
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-loglevel", "error", "-nostdin", "-y"} + args);
    return p.waitForFinished(600000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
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

class SyncCapture : public QTAVFrameCapture
{
public:
    using QTAVFrameCapture::QTAVFrameCapture;
    using QTAVFrameCapture::run;
};

void BM_ToolFirstFrame(benchmark::State &state)
{
    const QString out = g_dir->filePath("tool.png");
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!runTool({"-i", g_file, "-frames:v", "1", out})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        total += elapsedNs(t);
    }
    g_toolFirstFrameNs = total / double(state.iterations());
}

void BM_FirstFrameCapture(benchmark::State &state)
{
    const QString out = g_dir->filePath("capture.png");
    double total = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QFile::remove(out);
        SyncCapture capture(g_file, out);
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        capture.run();
        total += elapsedNs(t);
        if (!QFile::exists(out)) {
            state.SkipWithError("no picture");
            return;
        }
    }
    if (g_toolFirstFrameNs > 0)
        state.counters["ratio"] = total / double(state.iterations()) / g_toolFirstFrameNs;
}

void BM_ToolDecode(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        if (!runTool({"-i", g_file, "-f", "null", "-"})) {
            state.SkipWithError("ffmpeg failed");
            return;
        }
        total += elapsedNs(t);
    }
    g_toolDecodeNs = total / double(state.iterations());
    state.counters["fps"] = kFrames / (g_toolDecodeNs / 1e9);
}

void BM_LocalPlayerDecode(benchmark::State &state)
{
    double total = 0;
    for (auto _ : state) {
        ZmSyncQueue<ZmVideoFramePtr> video;
        ZmSyncQueue<ZmAudioFramePtr> audio;
        ZmVideoDemuxer demuxer;
        demuxer.setVideoQueue(&video);
        demuxer.setAudioQueue(&audio);
        QElapsedTimer t;
        t.start();
        demuxer.setPath(g_file);
        int pictures = 0;
        // One pass over the file: until every picture has arrived.
        while (pictures < kFrames && t.elapsed() < 120000) {
            bool any = false;
            if (video.pop(false)) {
                ++pictures;
                any = true;
            }
            while (audio.pop(false))
                any = true;
            if (!any)
                QThread::usleep(200);
        }
        total += elapsedNs(t);
        demuxer.requestInterruption();
        video.clear();
        audio.clear();
        demuxer.wait();
        if (pictures < kFrames) {
            state.SkipWithError("not every picture arrived");
            return;
        }
    }
    const double ns = total / double(state.iterations());
    state.counters["fps"] = kFrames / (ns / 1e9);
    if (g_toolDecodeNs > 0)
        state.counters["ratio"] = ns / g_toolDecodeNs;
}

} // namespace

BENCHMARK(BM_ToolFirstFrame)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_FirstFrameCapture)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ToolDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_LocalPlayerDecode)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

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
    return 0;
}
