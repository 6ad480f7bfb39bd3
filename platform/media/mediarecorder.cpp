/*
 * Records a window or the screen, with sound if wanted, into a fragmented MP4 file. start() finds
 * the window and opens the output in the caller's thread; after that the worker in run() uses the
 * grabber, encoders and muxer and closes them at its end. On each tick it grabs a picture, encodes
 * it only when needed and brings the sound up to date. A video packet is held back until the next
 * one shows how long it lasts. The stop flag is guarded by m_mutex, the figures by m_statsMutex.
 */
#include "mediarecorder.h"

#include "mediaaudiosource.h"
#include "mediagrabber.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QString>

#include <chrono>

Q_LOGGING_CATEGORY(lcMedia, "zm.media")

namespace {

using Clock = std::chrono::steady_clock;

// The recording's size when nothing was found at the start, or something under 16 pixels wide or
// high; a window found later is scaled to it.
const int kDefaultWidth = 1280;
const int kDefaultHeight = 720;
// Searching for a window that is not there costs round trips: once a second.
const int kFindEveryFrames = 15;
// How long a window whose contents began to be kept off the screen at the
// start has to draw its covered parts again before the first picture. Its
// program is asked to at once; drawing from its window buffer takes far less.
const std::chrono::milliseconds kRedirectSettle{200};

QString avError(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof(text));
    return QString::fromUtf8(text);
}

const AVCodec *h264Encoder()
{
    if (const AVCodec *c = avcodec_find_encoder_by_name("libx264"))
        return c;
    return avcodec_find_encoder(AV_CODEC_ID_H264);
}

} // namespace

// A rate outside 1 to 60 becomes 15, so run() cannot divide by zero.
MediaRecorder::MediaRecorder(MediaRecordJob job) : m_job(std::move(job))
{
    if (m_job.fps < 1 || m_job.fps > 60)
        m_job.fps = 15;
}

// The thread must have ended before closeOutput(), as it uses the same contexts. After a run it
// has closed them itself and nothing is left to free here.
MediaRecorder::~MediaRecorder()
{
    requestStop();
    join();
    closeOutput(false);
}

LibMediaStats MediaRecorder::stats() const
{
    std::lock_guard<std::mutex> lock(m_statsMutex);
    return m_stats;
}

// A missing window or display is no failure: the pictures are black until writeVideo() finds the
// window, or to the end without a display. False means that the output could not be opened.
bool MediaRecorder::start()
{
    m_grabber = std::make_unique<MediaGrabber>();
    int width = 0, height = 0;
    std::chrono::milliseconds settle{0};
    if (m_grabber->open()) {
        if (m_grabber->find(m_job.screen ? std::string() : m_job.title)) {
            m_grabber->currentSize(&width, &height);
            if (m_grabber->prepare())
                settle = kRedirectSettle;
        } else
            qCWarning(lcMedia) << "window to record not found:" << QString::fromUtf8(m_job.title.c_str());
    } else {
        qCWarning(lcMedia) << "no X display: the recording has black pictures";
    }
    if (width < 16 || height < 16) {
        width = kDefaultWidth;
        height = kDefaultHeight;
    }
    // YUV420P has one colour sample for 2 by 2 pixels, so both sides are made even: 1367 becomes
    // 1366. This size holds for the whole recording.
    width &= ~1;
    height &= ~1;
    // A start that fails leaves no file behind (a list of recordings would
    // offer an empty one); a file that was there before is left alone.
    const QString path = QString::fromUtf8(m_job.path.c_str());
    // Must be asked before openOutput(), which may create the file.
    const bool existed = QFileInfo::exists(path);
    if (!openOutput(width, height)) {
        closeOutput(false);
        if (!existed && QFileInfo::exists(path) && !QFile::remove(path))
            qCWarning(lcMedia) << "cannot remove the unfinished recording" << path;
        return false;
    }
    if (m_job.audio) {
        m_audioSource = MediaAudioSource::open(m_job.audioInput);
        qCInfo(lcMedia) << "audio input:" << QString::fromStdString(m_audioSource->description());
    }
    {
        std::lock_guard<std::mutex> lock(m_statsMutex);
        m_stats = LibMediaStats{};
        m_stats.running = 1;
        m_stats.width = width;
        m_stats.height = height;
    }
    // Set before the thread starts, since run() waits for this time first.
    m_firstPictureAt = std::chrono::steady_clock::now() + settle;
    m_thread = std::thread([this] { run(); });
    return true;
}

// Only asks; join() waits. Setting the flag under m_mutex keeps run() from missing the wake-up
// between its test and its sleep.
void MediaRecorder::requestStop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_wake.notify_all();
}

void MediaRecorder::join()
{
    if (m_thread.joinable())
        m_thread.join();
}

// The header is written last, because it needs the parameters of all streams. A failure leaves the
// parts made so far in the members, and start() frees them with closeOutput().
bool MediaRecorder::openOutput(int width, int height)
{
    const QString path = QString::fromUtf8(m_job.path.c_str());
    int ret = avformat_alloc_output_context2(&m_format, nullptr, "mp4", m_job.path.c_str());
    if (ret < 0 || !m_format) {
        qCWarning(lcMedia) << "cannot make the MP4 writer:" << avError(ret);
        return false;
    }

    const AVCodec *videoCodec = h264Encoder();
    if (!videoCodec) {
        qCWarning(lcMedia) << "no H.264 encoder";
        return false;
    }
    m_videoStream = avformat_new_stream(m_format, nullptr);
    m_videoCtx = avcodec_alloc_context3(videoCodec);
    if (!m_videoStream || !m_videoCtx)
        return false;
    m_videoCtx->width = width;
    m_videoCtx->height = height;
    m_videoCtx->pix_fmt = AV_PIX_FMT_YUV420P;
    // One unit of video time is one tick of run(): at 15 pictures a second, pts 30 is second 2.
    m_videoCtx->time_base = AVRational{1, m_job.fps};
    m_videoCtx->framerate = AVRational{m_job.fps, 1};
    m_videoCtx->gop_size = m_job.fps; // a key picture, and so a fragment, every second
    // Without B pictures the packets come in display order, which muxVideo() needs to take the
    // next pts as the end of the held picture.
    m_videoCtx->max_b_frames = 0;
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_videoCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary *videoOptions = nullptr;
    if (QByteArray(videoCodec->name) == "libx264") {
        // Real time on a busy machine: the fastest preset; a classroom
        // window changes little between pictures.
        av_dict_set(&videoOptions, "preset", "ultrafast", 0);
        av_dict_set(&videoOptions, "tune", "zerolatency", 0);
        av_dict_set(&videoOptions, "crf", "23", 0);
    }
    ret = avcodec_open2(m_videoCtx, videoCodec, &videoOptions);
    av_dict_free(&videoOptions);
    if (ret < 0) {
        qCWarning(lcMedia) << "cannot open the H.264 encoder:" << avError(ret);
        return false;
    }
    avcodec_parameters_from_context(m_videoStream->codecpar, m_videoCtx);
    // Only a proposal: the muxer may choose another time base while writing the header, so
    // writePacket() converts.
    m_videoStream->time_base = m_videoCtx->time_base;

    if (m_job.audio) {
        const AVCodec *audioCodec = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!audioCodec) {
            qCWarning(lcMedia) << "no AAC encoder";
            return false;
        }
        m_audioStream = avformat_new_stream(m_format, nullptr);
        m_audioCtx = avcodec_alloc_context3(audioCodec);
        if (!m_audioStream || !m_audioCtx)
            return false;
        m_audioCtx->sample_fmt = AV_SAMPLE_FMT_FLTP;
        m_audioCtx->sample_rate = MediaAudioSource::kRate;
        av_channel_layout_default(&m_audioCtx->ch_layout, 1);
        m_audioCtx->bit_rate = 96000;
        // Time counts in samples, so m_audioPts is also the number of samples sent to the encoder.
        m_audioCtx->time_base = AVRational{1, MediaAudioSource::kRate};
        if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
            m_audioCtx->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ret = avcodec_open2(m_audioCtx, audioCodec, nullptr);
        if (ret < 0) {
            qCWarning(lcMedia) << "cannot open the AAC encoder:" << avError(ret);
            return false;
        }
        avcodec_parameters_from_context(m_audioStream->codecpar, m_audioCtx);
        m_audioStream->time_base = m_audioCtx->time_base;
        m_audioFrame = av_frame_alloc();
        m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
        m_audioFrame->sample_rate = MediaAudioSource::kRate;
        av_channel_layout_copy(&m_audioFrame->ch_layout, &m_audioCtx->ch_layout);
        m_audioFrame->nb_samples = m_audioCtx->frame_size > 0 ? m_audioCtx->frame_size : 1024;
        if (av_frame_get_buffer(m_audioFrame, 0) < 0)
            return false;
    }

    m_videoFrame = av_frame_alloc();
    m_videoFrame->format = AV_PIX_FMT_YUV420P;
    m_videoFrame->width = width;
    m_videoFrame->height = height;
    if (av_frame_get_buffer(m_videoFrame, 0) < 0)
        return false;
    m_packet = av_packet_alloc();
    m_heldVideo = av_packet_alloc();
    if (!m_packet || !m_heldVideo)
        return false;

    // The path is first touched here, after the encoders have opened, so a missing encoder creates
    // no file.
    ret = avio_open(&m_format->pb, m_job.path.c_str(), AVIO_FLAG_WRITE);
    if (ret < 0) {
        qCWarning(lcMedia) << "cannot write" << path << ":" << avError(ret);
        return false;
    }
    // Fragmented: every fragment is complete on disk once written, so an
    // interrupted recording still plays up to its last fragment.
    AVDictionary *muxOptions = nullptr;
    // The moov box is written up front and each key picture starts a new moof and mdat pair, the
    // shape libmedia_is_playable_record() accepts even when the end is cut off.
    av_dict_set(&muxOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    m_format->flush_packets = 1;
    ret = avformat_write_header(m_format, &muxOptions);
    av_dict_free(&muxOptions);
    if (ret < 0) {
        qCWarning(lcMedia) << "cannot start the MP4 file:" << avError(ret);
        return false;
    }
    return true;
}

// Frees whatever openOutput() made, however far it came, and can be called again because the
// pointers are null afterwards. `complete` requires a written header; run() may pass true since
// its thread starts only after openOutput() succeeded. The streams belong to m_format and go with
// it.
void MediaRecorder::closeOutput(bool complete)
{
    if (m_format) {
        if (complete)
            av_write_trailer(m_format);
        if (m_format->pb)
            avio_closep(&m_format->pb);
        avformat_free_context(m_format);
        m_format = nullptr;
    }
    avcodec_free_context(&m_videoCtx);
    avcodec_free_context(&m_audioCtx);
    av_frame_free(&m_videoFrame);
    av_frame_free(&m_audioFrame);
    av_packet_free(&m_packet);
    av_packet_free(&m_heldVideo);
    sws_freeContext(m_sws);
    m_sws = nullptr;
    m_videoStream = m_audioStream = nullptr;
}

// Sends one frame, or null to drain the encoder, then passes on the packets that are ready, which
// may be none. EAGAIN (more input wanted) and EOF (drained) both end the loop as success.
bool MediaRecorder::encode(AVCodecContext *ctx, AVStream *stream, AVFrame *frame)
{
    int ret = avcodec_send_frame(ctx, frame);
    if (ret < 0 && ret != AVERROR_EOF)
        return false;
    while (true) {
        ret = avcodec_receive_packet(ctx, m_packet);
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return true;
        if (ret < 0)
            return false;
        const bool ok = stream == m_videoStream ? muxVideo(m_packet, 0) : writePacket(stream, m_packet);
        if (!ok)
            return false;
    }
}

// `packet` is in its encoder's time base; the muxer takes its data.
bool MediaRecorder::writePacket(AVStream *stream, AVPacket *packet)
{
    AVCodecContext *ctx = stream == m_videoStream ? m_videoCtx : m_audioCtx;
    if (packet->duration <= 0)
        packet->duration = ctx->codec_type == AVMEDIA_TYPE_AUDIO ? ctx->frame_size : 1;
    // With an encoder base of 1/15 and a stream base of 1/15360, pts 30 becomes 30720.
    av_packet_rescale_ts(packet, ctx->time_base, stream->time_base);
    packet->stream_index = stream->index;
    const int ret = av_interleaved_write_frame(m_format, packet);
    if (ret < 0) {
        qCWarning(lcMedia) << "writing the recording failed:" << avError(ret);
        return false;
    }
    return true;
}

// Writes the held-back picture, which lasts until `packet`'s time (or until
// `endPts` at the end, when `packet` is null), and holds `packet` back.
bool MediaRecorder::muxVideo(AVPacket *packet, long long endPts)
{
    if (m_heldVideo->data) {
        const long long next = packet ? packet->pts : endPts;
        // A held pts of 10 followed by 25 gives a duration of 15 ticks: unchanged pictures become
        // a longer duration, not more packets.
        m_heldVideo->duration = std::max(1LL, next - m_heldVideo->pts);
        if (!writePacket(m_videoStream, m_heldVideo))
            return false;
        av_packet_unref(m_heldVideo);
    }
    if (packet) {
        // Key pictures the encoder chose by itself count too, and put off the next forced one.
        if (packet->flags & AV_PKT_FLAG_KEY)
            m_lastKeyPts = std::max(m_lastKeyPts, static_cast<long long>(packet->pts));
        av_packet_move_ref(m_heldVideo, packet);
    }
    return true;
}

// In limited-range YUV black is 16 for brightness and 128 for both colour planes. Rows are set
// singly because linesize may exceed the width.
void MediaRecorder::fillBlack()
{
    AVFrame *f = m_videoFrame;
    for (int y = 0; y < f->height; ++y)
        memset(f->data[0] + y * f->linesize[0], 16, size_t(f->width));
    for (int y = 0; y < f->height / 2; ++y) {
        memset(f->data[1] + y * f->linesize[1], 128, size_t(f->width / 2));
        memset(f->data[2] + y * f->linesize[2], 128, size_t(f->width / 2));
    }
}

// Encodes the picture in m_videoFrame for time `pts`, as a key picture when
// the last one is a second old.
bool MediaRecorder::encodeVideo(long long pts)
{
    // The encoder's gop_size counts the pictures it receives, and most unchanged ones do not reach
    // it, so key pictures are requested by time. A negative m_lastKeyPts means none yet.
    const bool key = m_lastKeyPts < 0 || pts - m_lastKeyPts >= m_job.fps;
    // The frame is reused, so the type must go back to NONE or the following pictures would be key
    // pictures as well.
    m_videoFrame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    m_videoFrame->pts = pts;
    if (!encode(m_videoCtx, m_videoStream, m_videoFrame))
        return false;
    if (key)
        m_lastKeyPts = pts;
    m_lastEncodedPts = pts;
    std::lock_guard<std::mutex> lock(m_statsMutex);
    ++m_stats.framesEncoded;
    return true;
}

// Handles one tick. It counts as written even when nothing is encoded, because the held packet
// then lasts longer. A failed grab keeps the last picture, or gives black if there was none.
bool MediaRecorder::writeVideo(long long pts)
{
    int w = 0, h = 0;
    bool grabbed = false;
    if (m_grabber->isOpen()) {
        grabbed = m_grabber->grab(m_pixels, &w, &h);
        // Only ticks divisible by 15 search again: once a second at 15 pictures a second, twice at
        // 30.
        if (!grabbed && (pts % kFindEveryFrames) == 0 && m_grabber->find(m_job.screen ? std::string() : m_job.title))
            grabbed = m_grabber->grab(m_pixels, &w, &h);
    }
    // An unchanged window costs neither a conversion nor an encoding: the
    // picture before it stays on.
    const bool unchanged = grabbed && m_havePicture && w == m_previousWidth && h == m_previousHeight
                           && m_pixels.size() == m_previous.size()
                           && memcmp(m_pixels.data(), m_previous.data(), m_pixels.size()) == 0;
    const bool changed = grabbed && !unchanged;
    if (changed || (!grabbed && !m_havePicture)) {
        // The encoder may still refer to this buffer, so it must be made writable before new
        // pixels go in.
        if (av_frame_make_writable(m_videoFrame) < 0)
            return false;
    }
    if (changed) {
        if (!m_sws || w != m_swsWidth || h != m_swsHeight) {
            sws_freeContext(m_sws);
            m_sws = sws_getContext(w, h, AV_PIX_FMT_BGR0, m_videoFrame->width, m_videoFrame->height, AV_PIX_FMT_YUV420P,
                                   SWS_BILINEAR, nullptr, nullptr, nullptr);
            m_swsWidth = w;
            m_swsHeight = h;
        }
        if (!m_sws)
            return false;
        const uint8_t *src[1] = {m_pixels.data()};
        const int srcStride[1] = {w * 4};
        sws_scale(m_sws, src, srcStride, 0, h, m_videoFrame->data, m_videoFrame->linesize);
        // Keeps the grabbed pixels for the next comparison without a copy; the next grab()
        // overwrites the old buffer.
        m_pixels.swap(m_previous);
        m_previousWidth = w;
        m_previousHeight = h;
        m_havePicture = true;
    } else if (!grabbed && !m_havePicture) {
        fillBlack();
    }
    // Not captured this time (hidden for a moment): the last picture stays.
    const bool black = !grabbed && !m_havePicture;
    const bool keyDue = m_lastKeyPts < 0 || pts - m_lastKeyPts >= m_job.fps;
    // A still window is encoded again when a key picture is due, so that fragments keep reaching
    // the file.
    if ((changed || m_lastEncodedPts < 0 || keyDue) && !encodeVideo(pts))
        return false;
    std::lock_guard<std::mutex> lock(m_statsMutex);
    ++m_stats.framesWritten;
    if (black)
        ++m_stats.framesBlack;
    return true;
}

// Picture times that passed while the last picture was made: the picture
// before them stays on, nothing is encoded.
void MediaRecorder::repeatVideo(long long times)
{
    std::lock_guard<std::mutex> lock(m_statsMutex);
    m_stats.framesWritten += times;
    m_stats.framesDropped += times;
    if (!m_havePicture)
        m_stats.framesBlack += times;
}

// Cuts the waiting samples into encoder frames. With 2500 samples and frames of 1024, two frames
// go out and 452 samples stay for the next call; with `flush` they go too, padded with 572 zeros.
bool MediaRecorder::writeAudio(bool flush)
{
    if (!m_audioCtx)
        return true;
    const size_t frameSize = size_t(m_audioFrame->nb_samples);
    size_t used = 0;
    while (m_audioBuffer.size() - used >= frameSize || (flush && used < m_audioBuffer.size())) {
        if (av_frame_make_writable(m_audioFrame) < 0)
            return false;
        float *dst = reinterpret_cast<float *>(m_audioFrame->data[0]);
        const size_t n = std::min(frameSize, m_audioBuffer.size() - used);
        memcpy(dst, m_audioBuffer.data() + used, n * sizeof(float));
        std::fill(dst + n, dst + frameSize, 0.0f); // the last block is padded with silence
        m_audioFrame->pts = m_audioPts;
        m_audioPts += static_cast<long long>(frameSize);
        used += n;
        if (!encode(m_audioCtx, m_audioStream, m_audioFrame))
            return false;
    }
    m_audioBuffer.erase(m_audioBuffer.begin(), m_audioBuffer.begin() + long(used));
    std::lock_guard<std::mutex> lock(m_statsMutex);
    m_stats.audioSamples = m_audioPts;
    return true;
}

// The thread's body. It gives up m_mutex while grabbing, encoding and writing, so requestStop()
// does not have to wait for a picture. Exceptions are caught because one leaving the thread would
// end the program.
void MediaRecorder::run()
{
    bool ok = true;
    try {
        const auto interval = std::chrono::microseconds(1000000 / m_job.fps);
        {
            // The block frees the mutex again before `lock` takes it below; one thread cannot lock
            // it twice.
            std::unique_lock<std::mutex> settling(m_mutex);
            m_wake.wait_until(settling, m_firstPictureAt, [this] { return m_stop; });
        }
        // The recording starts now: sound that arrived meanwhile is not part of it.
        if (m_audioSource) {
            m_audioSource->read(m_audioBuffer);
            m_audioBuffer.clear();
        }
        const Clock::time_point start = Clock::now();
        long long tick = 0;
        std::unique_lock<std::mutex> lock(m_mutex);
        while (ok) {
            // Counted from the start and not from the previous tick, so delays do not add up.
            const Clock::time_point due = start + tick * interval;
            m_wake.wait_until(lock, due, [this] { return m_stop; });
            if (m_stop)
                break;
            lock.unlock();
            // Picture times that passed while the last picture was made
            // keep that picture on (it lasts until the next one's time): the
            // file keeps the real time line and they cost nothing.
            const long long late = (Clock::now() - due) / interval;
            // At 15 pictures a second a tick is 66666 microseconds: 210 ms behind gives late = 3,
            // and the new picture gets the time three ticks on.
            if (late > 0) {
                repeatVideo(late);
                tick += late;
            }
            ok = writeVideo(tick);
            ++tick;
            if (ok && m_audioSource) {
                m_audioSource->read(m_audioBuffer);
                // A device that delivers too little is filled up with
                // silence, so that sound and pictures stay together.
                const long long wanted =
                    std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start).count() *
                    MediaAudioSource::kRate / 1000000;
                const long long have = m_audioPts + static_cast<long long>(m_audioBuffer.size());
                // Gaps up to half a second are left alone. After 10 seconds 480000 samples are
                // wanted: 450000 is below 456000, so 30000 zeros are added.
                if (have < wanted - MediaAudioSource::kRate / 2)
                    m_audioBuffer.resize(m_audioBuffer.size() + size_t(wanted - have), 0.0f);
                ok = writeAudio(false);
            }
            lock.lock();
        }
        if (lock.owns_lock())
            lock.unlock();
        if (ok && m_audioSource) {
            m_audioSource->read(m_audioBuffer);
            ok = writeAudio(true);
        }
        // Draining comes before the closing muxVideo() call, because packets still in the encoder
        // pass through muxVideo() and the last of them becomes the held one.
        if (ok)
            ok = encode(m_videoCtx, m_videoStream, nullptr);
        // The last picture lasts until the recording's end.
        if (ok)
            ok = muxVideo(nullptr, tick);
        if (ok && m_audioCtx)
            ok = encode(m_audioCtx, m_audioStream, nullptr);
    } catch (...) {
        ok = false;
    }
    m_audioSource.reset();
    // Also after a failure the fragments written so far are closed properly.
    closeOutput(true);
    m_grabber.reset();
    {
        // Comes after closeOutput(), so whoever sees running at 0 finds the file closed.
        std::lock_guard<std::mutex> statsLock(m_statsMutex);
        m_stats.running = 0;
        m_stats.failed = ok ? 0 : 1;
    }
    if (!ok)
        qCWarning(lcMedia) << "the recording ended after a failure";
    m_finished = true;
}
