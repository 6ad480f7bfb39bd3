/*
 * Plays one file on its own thread: it opens the source, decodes ahead into a picture queue and a
 * sample fifo, and sends each picture out when the clock reaches its time. The loop in run() takes
 * the pending requests, decodes, feeds OpenAL, presents and posts the position, in that order.
 * While sound is active the clock counts the samples played, otherwise it is a wall clock running
 * from a base. Times inside are in microseconds, those reported to the player in milliseconds.
 * Only the control block and the set of abandoned workers are shared with other threads.
 */
#include "avplayerworker.h"

#include "QtAV/ALDevice.h"
#include "QtAV/AVPlayer.h"
#include "QtAV/AudioResampler.h"
#include "QtAV/Decoder.h"
#include "QtAV/FrameConvert.h"
#include "QtAV/QtAV_Global.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
}

#include <AL/al.h>

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSet>
#include <QUrl>

Q_LOGGING_CATEGORY(lcQtAV, "zm.qtav")

namespace QtAV {

namespace {
constexpr int kRate = 44100;
// Eight buffers of 1024 samples hold 8192 samples, about 186 ms at 44100 Hz: the loop may be that
// late before the sound runs dry.
constexpr int kBuffers = 8;
constexpr int kBufferSamples = 1024;
constexpr int kMaxPictures = 60;
constexpr int kLowPictures = 8;

// How long the application's end waits for workers still running.
constexpr int kExitWaitMs = 3000;

// The workers let go of and not yet deleted.
QMutex g_abandonedMutex;
QSet<AVPlayerWorker *> g_abandoned;
bool g_exitWaitAdded = false;

// Clearing the flag lets abandon() register this routine again for an application object created
// later.
void waitAtApplicationEnd()
{
    {
        QMutexLocker lock(&g_abandonedMutex);
        g_exitWaitAdded = false; // the application's routines run once
    }
    if (!AVPlayerWorker::waitForAbandoned(kExitWaitMs))
        qCWarning(lcQtAV) << "a player's worker is still running at the end";
}

QByteArray ffmpegPath(const QString &path)
{
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        return QUrl(path).toLocalFile().toUtf8();
    return path.toUtf8();
}
} // namespace

AVPlayerWorker::AVPlayerWorker(int generation, const QString &path, std::shared_ptr<AVPlayerControl> control)
    : m_generation(generation)
    , m_path(path)
    , m_control(std::move(control))
{
}

AVPlayerWorker::~AVPlayerWorker()
{
    // A QThread must not be destroyed while it runs, so the wait comes first; it returns at once
    // for a thread that has ended. For a worker that was not abandoned the removal does nothing.
    requestInterruption();
    wait();
    QMutexLocker lock(&g_abandonedMutex);
    g_abandoned.remove(this);
}

bool AVPlayerWorker::waitForAbandoned(int ms)
{
    const QDeadlineTimer deadline(ms);
    QMutexLocker lock(&g_abandonedMutex);
    // A copy is walked so that the mutex is not held during the waits, as abandon() and the
    // destructor need it too.
    const QSet<AVPlayerWorker *> running = g_abandoned;
    lock.unlock();
    // Deleted only on the thread that let them go (this one, at the end):
    // none goes while waited for.
    bool ended = true;
    // The deadline is shared: with 3000 ms, two stuck workers take 3 seconds together, not 6.
    // wait() stands left of the && so that it is still called after another worker has timed out.
    for (AVPlayerWorker *worker : running)
        ended = worker->wait(deadline) && ended;
    return ended;
}

void AVPlayerWorker::abandon()
{
    {
        // Waits for a report being queued at this moment; after it, report() finds null and sends
        // nothing.
        std::lock_guard<std::mutex> lock(m_control->playerLock);
        m_control->player = nullptr;
    }
    {
        QMutexLocker lock(&g_abandonedMutex);
        g_abandoned.insert(this);
        if (!g_exitWaitAdded && QCoreApplication::instance()) {
            g_exitWaitAdded = true;
            qAddPostRoutine(&waitAtApplicationEnd);
        }
    }
    requestInterruption();
    // The connection and the check below may both act on the same end. That is harmless, since an
    // object told twice to delete itself later is deleted once.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
    // Ended before the connection was made: its finished signal is past.
    if (isFinished())
        deleteLater();
}

void AVPlayerWorker::report(std::function<void(AVPlayer *)> call)
{
    // The lock is held until the call is queued, so the player cannot go away between the check
    // and the use. The call itself runs later on the player's thread, so it must carry its values
    // by copy.
    std::lock_guard<std::mutex> lock(m_control->playerLock);
    AVPlayer *player = m_control->player;
    if (player)
        QMetaObject::invokeMethod(player, [player, call = std::move(call)] { call(player); }, Qt::QueuedConnection);
}

// FFmpeg polls this while it blocks on input; a 1 makes the blocked call give up, which is how
// requestInterruption() gets the thread out of a slow read.
int AVPlayerWorker::interruptCallback(void *opaque)
{
    return static_cast<AVPlayerWorker *>(opaque)->isInterruptionRequested() ? 1 : 0;
}

bool AVPlayerWorker::open()
{
    // The context is allocated by hand so that the interrupt callback is in place before opening,
    // which can itself block.
    m_format = avformat_alloc_context();
    if (!m_format)
        return false;
    m_format->interrupt_callback.callback = &AVPlayerWorker::interruptCallback;
    m_format->interrupt_callback.opaque = this;
    // What the source may reach, for itself and for anything it names
    // (playlists, redirects): the web for a web address, else the file alone.
    const bool web = m_path.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
                     || m_path.startsWith(QLatin1String("https://"), Qt::CaseInsensitive);
    AVDictionary *options = nullptr;
    av_dict_set(&options, "protocol_whitelist", web ? "http,https,tcp,tls" : "file", 0);
    const int rc = avformat_open_input(&m_format, ffmpegPath(m_path).constData(), nullptr, &options);
    // FFmpeg leaves the options it did not use in the dictionary, so it has to be freed on success
    // and on failure.
    av_dict_free(&options);
    if (rc < 0)
        return false; // the context is freed by FFmpeg on failure
    if (avformat_find_stream_info(m_format, nullptr) < 0)
        return false;

    // An attached picture is cover art, a single still, so such a file is played as sound only.
    int video = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video >= 0 && (m_format->streams[video]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        video = -1;
    const int audio = av_find_best_stream(m_format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
    if (video >= 0) {
        AVStream *stream = m_format->streams[video];
        // With 0 threads FFmpeg chooses the number for the video itself; the sound is decoded on
        // one.
        m_video = openStreamDecoder(stream, 0);
        if (m_video) {
            m_videoIndex = video;
            // The average rate is preferred, the other used when it is missing. A result that is
            // not positive or is over one second is dropped, and the default of 40000, 25 frames a
            // second, stays.
            const qint64 d = frameDurationUs(stream->avg_frame_rate.num > 0 ? stream->avg_frame_rate
                                                                             : stream->r_frame_rate);
            if (d > 0 && d <= 1000000)
                m_frameDuration = d;
        } else {
            qCWarning(lcQtAV) << "no video decoder for" << m_path;
        }
    }
    if (audio >= 0) {
        m_audio = openStreamDecoder(m_format->streams[audio], 1);
        if (m_audio)
            m_audioIndex = audio;
        else
            qCWarning(lcQtAV) << "no audio decoder for" << m_path;
    }
    return m_videoIndex >= 0 || m_audioIndex >= 0;
}

// Also runs after an open() that failed halfway, so members may still be null; the FFmpeg calls
// made without a check accept that.
void AVPlayerWorker::close()
{
    closeAudioOutput();
    avcodec_free_context(&m_video);
    avcodec_free_context(&m_audio);
    if (m_format)
        avformat_close_input(&m_format);
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    freeConvertCache(&m_sws);
    m_resampler.reset();
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    m_pictures.clear();
}

bool AVPlayerWorker::openAudioOutput()
{
    int code = 0;
    QString text;
    const ALDevice::Result r = ALDevice::acquire(&code, &text);
    if (r != ALDevice::Ok) {
        qCWarning(lcQtAV) << "no sound output:" << (r == ALDevice::OpenFailed ? QStringLiteral("device") : text);
        return false;
    }
    // Clears an error left by earlier calls, so that the check below speaks only for the source
    // and the buffers.
    alGetError();
    alGenSources(1, &m_source);
    ALuint buffers[kBuffers];
    alGenBuffers(kBuffers, buffers);
    if (alGetError() != AL_NO_ERROR) {
        ALDevice::release();
        return false;
    }
    for (ALuint b : buffers)
        m_freeBuffers.append(b);
    alSourcef(m_source, AL_PITCH, 1.0f);
    alSourcei(m_source, AL_LOOPING, AL_FALSE);

    // Whatever the file holds is turned into 16-bit stereo at 44100 Hz, the one format the fifo
    // and the OpenAL buffers use. If this cannot be set up, the output is closed again and run()
    // goes on without sound.
    m_resampler = std::make_unique<AudioResampler>(2, AV_SAMPLE_FMT_S16, kRate);
    if (!m_resampler->prepare(qMax(1, m_audio->ch_layout.nb_channels), m_audio->sample_fmt, m_audio->sample_rate))
        m_resampler.reset();
    m_fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, kRate);
    m_alOpen = m_resampler && m_fifo;
    if (!m_alOpen)
        closeAudioOutput();
    return m_alOpen;
}

void AVPlayerWorker::closeAudioOutput()
{
    // Makes a second call harmless: close() comes through here even when the output was closed
    // before or was not opened.
    if (!m_source && m_freeBuffers.isEmpty())
        return;
    alSourceStop(m_source);
    // OpenAL refuses to delete a buffer still attached to a source, so the queue is detached
    // first. A buffer is either in the free list or a key of the queued map, so the two together
    // give all of them.
    alSourcei(m_source, AL_BUFFER, 0);
    QVector<ALuint> all = m_freeBuffers;
    for (auto it = m_bufferSamples.cbegin(); it != m_bufferSamples.cend(); ++it)
        all.append(it.key());
    alDeleteSources(1, &m_source);
    alDeleteBuffers(all.size(), all.constData());
    m_source = 0;
    m_freeBuffers.clear();
    m_bufferSamples.clear();
    m_alOpen = false;
    ALDevice::release();
}

void AVPlayerWorker::run()
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    const bool opened = m_packet && m_frame && open();
    const int gen = m_generation;
    if (!opened) {
        const QString message = QStringLiteral("cannot play %1").arg(m_path);
        close();
        report([gen, message](AVPlayer *player) { player->onFailed(gen, message); });
        return;
    }
    if (m_audioIndex >= 0 && !openAudioOutput()) {
        // Without a sound device the pictures follow the wall clock.
        avcodec_free_context(&m_audio);
        m_audioIndex = -1;
    }
    // FFmpeg counts this duration in microseconds. An unknown one is reported as 0, which turns
    // off the upper limit in seek() and postPosition().
    const qint64 duration = m_format->duration != AV_NOPTS_VALUE ? m_format->duration / 1000 : 0;
    m_durationMs = duration;
    report([gen, duration](AVPlayer *player) { player->onLoaded(gen, duration); });

    bool audioWasActive = audioActive();
    bool endedPaused = false;
    while (!isInterruptionRequested()) {
        // The number is taken together with the state it belongs to, so whatever this pass sends
        // is tagged with the requests it has acted on.
        const AVPlayerControl::Requests requests = m_control->take();
        m_request = requests.number;
        // A seek also ends the hold at the end of the file. The sound state is read again because
        // the seek makes sound that had ended active once more.
        if (requests.seekUs >= 0) {
            seekTo(requests.seekUs);
            endedPaused = false;
            audioWasActive = audioActive();
        }
        // Held at the end with everything still open: only a seek or an interruption leads out,
        // and a change of the pause state is applied after that.
        if (endedPaused) {
            msleep(10);
            continue;
        }
        if (requests.paused != m_paused)
            setPausedState(requests.paused);
        // The last gain starts at -1, so even a volume of 1.0 is set on the first pass.
        const float gain = m_control->volume;
        if (m_alOpen && gain != m_gain) {
            alSourcef(m_source, AL_GAIN, gain);
            m_gain = gain;
        }

        // At most 32 packets a pass, so that requests, sound and due pictures get their turn while
        // the queues are still filling.
        for (int n = 0; n < 32 && !m_eof && needMore() && !isInterruptionRequested(); ++n)
            decodePacket();
        if (m_eof && !m_flushed)
            flushDecoders();

        if (m_alOpen)
            feedAudio();
        const bool active = audioActive();
        // Reached once, when the last buffer has played. The base continues from the sound: a
        // start of 0 and 441000 samples done give 10000000, or 10 seconds, so the clock does not
        // jump.
        if (audioWasActive && !active) {
            // The sound has ended before the pictures: go on by the wall clock.
            m_wallBase = m_audioStart + m_samplesDone * 1000000 / kRate;
            m_wall.restart();
            m_wallRunning = !m_paused;
        }
        audioWasActive = active;

        present();
        postPosition(false);

        // The end is reached only when the decoders are drained, the pictures shown and the sound
        // played out, not when the last packet is read. The end action is read here, so a change
        // made during playback still counts.
        if (m_eof && m_flushed && m_pictures.empty() && !active) {
            const bool pauseAtEnd = m_control->endAction & MediaEndAction_Pause;
            report([gen, pauseAtEnd](AVPlayer *player) { player->onEnded(gen, pauseAtEnd); });
            if (!pauseAtEnd)
                break;
            endedPaused = true;
            continue;
        }
        msleep(5);
    }
    close();
}

void AVPlayerWorker::decodePacket()
{
    // A read error counts as the end too, so what has been decoded so far is still played out.
    if (av_read_frame(m_format, m_packet) < 0) {
        m_eof = true;
        return;
    }
    if (m_packet->stream_index == m_videoIndex)
        decode(m_video, m_packet);
    else if (m_packet->stream_index == m_audioIndex)
        decode(m_audio, m_packet);
    // Packets of other streams come through here as well, and each must give up its data before
    // the next read.
    av_packet_unref(m_packet);
}

// A null packet starts draining: the decoder hands out the frames it still holds. One repeat is
// enough after a refusal, because receiveFrames() empties the decoder in between.
void AVPlayerWorker::decode(AVCodecContext *ctx, const AVPacket *packet)
{
    for (int tries = 0; tries < 2; ++tries) {
        const int rc = avcodec_send_packet(ctx, packet);
        if (rc != AVERROR(EAGAIN))
            break;
        // The decoder holds finished frames: take them, then send again.
        receiveFrames(ctx);
    }
    receiveFrames(ctx);
}

void AVPlayerWorker::receiveFrames(AVCodecContext *ctx)
{
    while (avcodec_receive_frame(ctx, m_frame) == 0) {
        if (ctx == m_video)
            onVideoFrame(m_frame);
        else
            onAudioFrame(m_frame);
        av_frame_unref(m_frame);
    }
}

void AVPlayerWorker::flushDecoders()
{
    if (m_video)
        decode(m_video, nullptr);
    if (m_audio)
        decode(m_audio, nullptr);
    m_flushed = true;
}

void AVPlayerWorker::onVideoFrame(AVFrame *frame)
{
    const AVStream *stream = m_format->streams[m_videoIndex];
    qint64 pts;
    // Brings the stream's own units to microseconds: 180000 at a time base of 1/90000 is 2000000.
    // A frame without a time follows the previous one by one frame duration.
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        pts = av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, 1000000});
    else
        pts = m_lastVideoPts < 0 ? 0 : m_lastVideoPts + m_frameDuration;
    m_lastVideoPts = pts;
    // A seek lands at or before its target, so the frames leading up to it are decoded but not
    // kept. For a target of 1000000 and frames of 40000, the one at 960000 ends there and is
    // dropped, while one at 980000 spans the target and stays.
    if (m_skipUntil >= 0 && pts + m_frameDuration <= m_skipUntil)
        return;
    QImage image = imageFromFrame(frame, &m_sws);
    if (!image.isNull())
        m_pictures.push_back(Picture{image, pts});
}

void AVPlayerWorker::onAudioFrame(AVFrame *frame)
{
    if (!m_alOpen || frame->nb_samples <= 0 || frame->sample_rate <= 0)
        return;
    const AVStream *stream = m_format->streams[m_audioIndex];
    const qint64 duration = qint64(frame->nb_samples) * 1000000 / frame->sample_rate;
    // A block without a time counts as 0 when it is the first, and as unknown (-1) later, when it
    // is not tested against the seek target.
    qint64 pts = m_audioStartKnown ? -1 : 0;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        pts = av_rescale_q(frame->best_effort_timestamp, stream->time_base, AVRational{1, 1000000});
    if (m_skipUntil >= 0 && pts >= 0 && pts + duration <= m_skipUntil)
        return;
    if (m_resampler->convert(frame, m_fifo) < 0)
        return;
    // Only the first block after opening or seeking sets the start; from then on the clock counts
    // samples and later timestamps do not move it.
    if (!m_audioStartKnown) {
        // The sound starts exactly where a seek asked for.
        pts = qMax<qint64>(0, pts);
        if (m_skipUntil > pts) {
            // Rounds up to whole samples, limited to what the fifo holds. For a target of 1000000
            // and a block at 990000, 441 samples are dropped and the start moves by 10000 to the
            // target.
            const int drop = int(qMin<qint64>(((m_skipUntil - pts) * kRate + 999999) / 1000000, av_audio_fifo_size(m_fifo)));
            av_audio_fifo_drain(m_fifo, drop);
            pts += (qint64(drop) * 1000000 + kRate - 1) / kRate;
        }
        m_audioStart = pts;
        m_audioStartKnown = true;
    }
}

bool AVPlayerWorker::needMore() const
{
    const int pictures = int(m_pictures.size());
    const int samples = m_fifo ? av_audio_fifo_size(m_fifo) : 0;
    // The upper limits are tested first: 60 pictures or 8 seconds of sound stop the decoding even
    // if the other stream is short, which bounds the memory used. Below them it goes on while
    // there are fewer than 8 pictures or less than half a second of sound.
    if (pictures >= kMaxPictures || samples >= kRate * 8)
        return false;
    if (m_videoIndex >= 0 && pictures < kLowPictures)
        return true;
    return m_alOpen && samples < kRate / 2;
}

void AVPlayerWorker::feedAudio()
{
    ALint processed = 0;
    alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
    // A played buffer goes back to the free list and its samples move into the count the clock is
    // built on.
    while (processed-- > 0) {
        ALuint buffer = 0;
        alSourceUnqueueBuffers(m_source, 1, &buffer);
        m_samplesDone += m_bufferSamples.take(buffer);
        m_freeBuffers.append(buffer);
    }
    const bool inputDone = m_eof && m_flushed;
    static thread_local QByteArray scratch;
    // One sample is 4 bytes, two channels of 16 bits, so a full buffer takes 4096.
    scratch.resize(kBufferSamples * 4);
    while (!m_freeBuffers.isEmpty()) {
        const int available = av_audio_fifo_size(m_fifo);
        const int n = qMin(available, kBufferSamples);
        // A short buffer is queued only when nothing more will come: 300 samples left in the
        // middle of the file wait for more, at the end they are played.
        if (n == 0 || (n < kBufferSamples && !inputDone))
            break;
        void *data = scratch.data();
        if (av_audio_fifo_read(m_fifo, &data, n) != n)
            break;
        const ALuint buffer = m_freeBuffers.takeLast();
        alBufferData(buffer, AL_FORMAT_STEREO16, scratch.constData(), n * 4, kRate);
        alSourceQueueBuffers(m_source, 1, &buffer);
        m_bufferSamples.insert(buffer, n);
    }
    ALint state = 0;
    alGetSourcei(m_source, AL_SOURCE_STATE, &state);
    const int queued = m_bufferSamples.size();
    // The first start waits for all eight buffers, or for the end of the input. Once started, a
    // source that ran dry is started again with whatever is queued.
    if (!m_paused && state != AL_PLAYING && queued > 0 && (queued == kBuffers || inputDone || m_audioStarted)) {
        alSourcePlay(m_source);
        m_audioStarted = true;
    }
}

// Stays true while input remains, even if the queue is empty for a moment, so that a short gap in
// the sound does not switch the clock.
bool AVPlayerWorker::audioActive() const
{
    if (!m_alOpen)
        return false;
    if (!(m_eof && m_flushed))
        return true;
    return av_audio_fifo_size(m_fifo) > 0 || !m_bufferSamples.isEmpty();
}

qint64 AVPlayerWorker::clock() const
{
    if (audioActive()) {
        if (!m_audioStarted)
            return m_audioStartKnown ? m_audioStart : m_wallBase; // (where a seek asked for)
        // The offset counts from the head of the queue, and the samples of buffers already taken
        // off are in m_samplesDone. With a start of 2000000, 44100 samples played in all give
        // 3000000.
        ALint offset = 0;
        alGetSourcei(m_source, AL_SAMPLE_OFFSET, &offset);
        // Read after the offset: a source that has run dry in between (the
        // worker was late to queue more) has played every buffer still
        // queued, and its offset reads 0 then.
        ALint state = 0;
        alGetSourcei(m_source, AL_SOURCE_STATE, &state);
        qint64 played = m_samplesDone + offset;
        if (state == AL_STOPPED) {
            played = m_samplesDone;
            for (const int samples : m_bufferSamples)
                played += samples;
        }
        return m_audioStart + played * 1000000 / kRate;
    }
    return m_wallBase + (m_wallRunning ? m_wall.nsecsElapsed() / 1000 : 0);
}

void AVPlayerWorker::present()
{
    const int gen = m_generation;
    const int request = m_request;
    auto show = [this, gen, request](const QImage &image) {
        report([gen, request, image](AVPlayer *player) { player->onFrame(gen, request, image); });
    };
    while (!m_pictures.empty()) {
        if (!m_firstShown) {
            // The first picture after opening or seeking shows at once, paused or not.
            const Picture &p = m_pictures.front();
            show(p.image);
            // Without sound the first picture sets the clock to its own time, so the following
            // ones keep their distance from it.
            if (!audioActive()) {
                m_wallBase = p.pts;
                m_wall.restart();
                m_wallRunning = !m_paused;
            }
            m_pictures.pop_front();
            m_firstShown = true;
            continue;
        }
        // While paused, or until the sound has started, the clock stands still and only the first
        // picture may go out.
        if (m_paused || (audioActive() && !m_audioStarted))
            break;
        const qint64 now = clock();
        if (m_pictures.front().pts > now)
            break;
        // With the clock at 100000 and pictures at 40000, 80000 and 120000, the first is dropped,
        // the second shown and the third waits.
        if (m_pictures.size() > 1 && m_pictures[1].pts <= now) {
            m_pictures.pop_front(); // late: a newer picture is due already
            continue;
        }
        show(m_pictures.front().image);
        m_pictures.pop_front();
    }
}

void AVPlayerWorker::seekTo(qint64 us)
{
    // Stream -1 means the time is in FFmpeg's general units, microseconds; the backward flag asks
    // for a point at or before it.
    av_seek_frame(m_format, -1, us, AVSEEK_FLAG_BACKWARD);
    // Drops frames from the old place and also ends draining, without which a decoder flushed at
    // the end of the file would take no more packets.
    if (m_video)
        avcodec_flush_buffers(m_video);
    if (m_audio)
        avcodec_flush_buffers(m_audio);
    m_pictures.clear();
    m_eof = false;
    m_flushed = false;
    m_firstShown = false;
    m_skipUntil = us;
    m_lastVideoPts = -1;
    if (m_alOpen) {
        alSourceStop(m_source);
        ALint processed = 0;
        alGetSourcei(m_source, AL_BUFFERS_PROCESSED, &processed);
        while (processed-- > 0) {
            ALuint buffer = 0;
            alSourceUnqueueBuffers(m_source, 1, &buffer);
            m_bufferSamples.remove(buffer);
            m_freeBuffers.append(buffer);
        }
        av_audio_fifo_reset(m_fifo);
        m_resampler->reset();
        // The count starts again from zero and the next block of sound sets a new start, so the
        // clock does not mix the two places.
        m_samplesDone = 0;
        m_audioStartKnown = false;
        m_audioStarted = false;
    }
    // Until the first picture or sound arrives, clock() answers with the target. Clearing the last
    // posted position lets the next one go backwards.
    m_wallBase = us;
    m_wallRunning = false;
    m_lastPosted = -1;
}

void AVPlayerWorker::setPausedState(bool paused)
{
    m_paused = paused;
    if (m_alOpen) {
        if (paused)
            alSourcePause(m_source);
        else if (m_audioStarted && !m_bufferSamples.isEmpty())
            alSourcePlay(m_source);
    }
    // The time run so far is moved into the base: 2000000 with 500 ms elapsed becomes 2500000, and
    // resuming counts on from there. Before the first picture the clock is not started here, as
    // present() does that.
    if (paused && m_wallRunning) {
        m_wallBase += m_wall.nsecsElapsed() / 1000;
        m_wallRunning = false;
    } else if (!paused && m_firstShown && !m_wallRunning) {
        m_wall.restart();
        m_wallRunning = true;
    }
}

void AVPlayerWorker::postPosition(bool force)
{
    // While paused the position is the player's: where it paused or sought to.
    if (!m_firstShown || m_paused)
        return;
    qint64 ms = qMax<qint64>(0, clock() / 1000);
    // A late turn of this loop at the end must not report more than the
    // media holds, and between seeks the position only goes forward.
    if (m_skipUntil >= 0)
        ms = qMax(ms, m_skipUntil / 1000); // a first picture may start before the seek's place
    if (m_durationMs > 0)
        ms = qMin(ms, m_durationMs);
    // Posts at least 100 ms apart: after 1200, 1250 is held back and 1300 goes out. With force,
    // one millisecond forward is enough. The first position after opening or seeking has nothing
    // to compare with and goes out at once.
    if (m_lastPosted >= 0 && ms < m_lastPosted + (force ? 1 : 100))
        return;
    m_lastPosted = ms;
    const int gen = m_generation;
    const int request = m_request;
    report([gen, request, ms](AVPlayer *player) { player->onPosition(gen, request, ms); });
}

} // namespace QtAV
