/*
 * Keeps the one recording of the process behind a C interface. The setters store title and audio
 * input, a start copies them into a job for a new MediaRecorder, a stop asks that recorder to end,
 * and reap() joins it and keeps its last figures. The exported functions share one MediaState
 * under its mutex, so a call that waits for a recorder to finish also holds up the others. In test
 * mode calls are noted as text and a start makes no recorder.
 */
#include "libmedia.h"
#include "libmedia_test.h"

#include "mediarecorder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <QLoggingCategory>
#include <QString>

#include <functional>
#include <memory>
#include <mutex>

Q_DECLARE_LOGGING_CATEGORY(lcMedia)

namespace {

struct MediaState
{
    std::mutex mutex;
    std::string audioInput;
    std::string title;
    std::unique_ptr<MediaRecorder> recorder; // running, or stopped without waiting
    bool stopping = false;                   // the recorder was asked to stop
    // Figures of the last joined recorder, all zero until then; libmedia_get_stats returns them
    // while `recorder` is empty.
    LibMediaStats lastStats{};
    bool testMode = false;
    int testStartupResult = 1;
    // Test mode's own running flag: a second start returns 0, and only the first stop after a
    // start returns 1.
    bool testRecording = false;
    std::vector<std::string> calls;
    std::function<void(const std::string &)> observer;
};

MediaState &state()
{
    static MediaState s; // its destructor joins a recorder still running at exit
    return s;
}

std::string text(const char *s)
{
    return s ? std::string(s) : std::string();
}

void record(MediaState &s, const std::string &call)
{
    if (!s.testMode)
        return;
    s.calls.push_back(call);
    if (s.observer)
        s.observer(call);
}

// Ends a recorder that was stopped without waiting, or that ended by itself.
void reap(MediaState &s, bool wait)
{
    if (!s.recorder)
        return;
    if (!wait && !s.recorder->finished())
        return;
    // The figures are read after the join, so they cover the recorder's last work, and before
    // reset() destroys it.
    s.recorder->join();
    s.lastStats = s.recorder->stats();
    s.recorder.reset();
}

} // namespace

extern "C" {

int libmedia_startup(void)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "libmedia_startup()");
    if (s.testMode)
        return s.testStartupResult;
    // libx264 is preferred by name, but another H.264 encoder of libavcodec will do; AAC has to be
    // present in either case.
    const bool ok = (avcodec_find_encoder_by_name("libx264") || avcodec_find_encoder(AV_CODEC_ID_H264))
                    && avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!ok)
        qCWarning(lcMedia) << "the H.264 or AAC encoder is missing";
    return ok ? 1 : 0;
}

int libmedia_set_audioin(const char *name)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    // Latin-1 in, UTF-8 inside.
    s.audioInput = QString::fromLatin1(name ? name : "").toStdString();
    record(s, "libmedia_set_audioin(" + s.audioInput + ")");
    return 1;
}

int libmedia_set_record_window_titile(const char *title)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.title = text(title);
    record(s, "libmedia_set_record_window_titile(" + s.title + ")");
    return 1;
}

int libmedia_start_record(const char *path, int fps, int flags)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "libmedia_start_record(" + text(path) + "," + std::to_string(fps) + "," + std::to_string(flags) + ")");
    // Test mode answers before the path is looked at, so even a null path counts as started.
    if (s.testMode) {
        if (s.testRecording)
            return 0;
        s.testRecording = true;
        return 1;
    }
    // A recorder that was asked to stop or ended by itself does not refuse the start; it is joined
    // below.
    if (s.recorder && !s.stopping && !s.recorder->finished()) {
        qCWarning(lcMedia) << "a recording runs already: start refused";
        return 0;
    }
    reap(s, true); // a recording stopped without waiting completes its file first
    // Checked after the reap, so a start refused for its path has still collected the previous
    // recorder.
    if (!path || !*path)
        return 0;
    MediaRecordJob job;
    job.path = path;
    job.title = s.title;
    job.audioInput = s.audioInput;
    job.fps = fps;
    // The bits are independent: flags 3 gives the whole screen without sound, flags 0 the titled
    // window with sound.
    job.screen = (flags & LIBMEDIA_FLAG_SCREEN) != 0;
    job.audio = (flags & LIBMEDIA_FLAG_NO_AUDIO) == 0;
    auto recorder = std::make_unique<MediaRecorder>(job);
    // The recorder enters the state only once it has started; after a failure it is destroyed here
    // and the state holds none.
    if (!recorder->start())
        return 0;
    qCInfo(lcMedia) << "recording" << QString::fromUtf8(path);
    s.recorder = std::move(recorder);
    s.stopping = false;
    return 1;
}

int libmedia_stop_record(int wait)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    record(s, "libmedia_stop_record(" + std::to_string(wait) + ")");
    if (s.testMode) {
        const bool was = s.testRecording;
        s.testRecording = false;
        return was ? 1 : 0;
    }
    if (!s.recorder)
        return 0;
    // Taken before the request, which would change the answer. A waiting stop after
    // libmedia_stop_record(0) returns 0, yet still joins the recorder.
    const bool wasRunning = !s.stopping && !s.recorder->finished();
    s.recorder->requestStop();
    s.stopping = true;
    if (wait)
        reap(s, true);
    return wasRunning ? 1 : 0;
}

void libmedia_get_stats(LibMediaStats *stats)
{
    if (!stats)
        return;
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    *stats = s.recorder ? s.recorder->stats() : s.lastStats;
}

} // extern "C"

void libmedia_set_test_mode(bool on)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.testMode = on;
    // Either switch forgets the test recording, but keeps the noted calls and leaves a real
    // recorder as it is.
    s.testRecording = false;
}

std::vector<std::string> libmedia_test_calls()
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
}

void libmedia_test_clear_calls()
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.calls.clear();
}

void libmedia_test_set_startup_result(int result)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.testStartupResult = result;
}

void libmedia_test_set_observer(std::function<void(const std::string &call)> observer)
{
    MediaState &s = state();
    std::lock_guard<std::mutex> lock(s.mutex);
    s.observer = std::move(observer);
}
