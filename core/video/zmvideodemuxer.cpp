/*
 * Decodes one media file on its own thread and feeds pictures and sound into two queues owned by
 * the caller, going round the file until interrupted. run() reads a packet only while the queues
 * have room; readAndDecode() sends it to its decoder and receiveFrames() hands each finished frame
 * to handleVideo() or handleAudio(). Sound also passes through a converter, from which
 * pushBlocks() cuts blocks of equal size. Both queues must be set before setPath(), which starts
 * the thread. The destructor joins the thread before freeing the FFmpeg state it works on.
 */
#include "zmvideodemuxer.h"

#include "zmpcmfactory.h"

#include <QtAV/Decoder.h>
#include <QtAV/FrameConvert.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mem.h>
}

#include <QLoggingCategory>

#include <cstring>

Q_LOGGING_CATEGORY(lcLocalPlayer, "zm.localplayer")

ZmVideoDemuxer::ZmVideoDemuxer(QObject *parent)
    : QThread(parent)
{
}

ZmVideoDemuxer::~ZmVideoDemuxer()
{
    requestInterruption();
    wait();
    closeFile();
    QtAV::freeConvertCache(&m_sws);
}

void ZmVideoDemuxer::setVideoQueue(ZmSyncQueue<ZmVideoFramePtr> *queue)
{
    m_videoQueue = queue;
}

void ZmVideoDemuxer::setAudioQueue(ZmSyncQueue<ZmAudioFramePtr> *queue)
{
    m_audioQueue = queue;
}

void ZmVideoDemuxer::setPath(const QString &path)
{
    m_path = path;
    start(QThread::InheritPriority);
}

QString ZmVideoDemuxer::path() const
{
    return m_path;
}

void ZmVideoDemuxer::setAudioOutput(bool present)
{
    m_audioOutput = present;
}

qint64 ZmVideoDemuxer::frameDuration(const AVRational &rate)
{
    return QtAV::frameDurationUs(rate);
}

// Opens m_path and resets the state of one pass; run() calls it again for each round. On failure
// whatever was opened is freed again, so the caller has nothing to close.
bool ZmVideoDemuxer::openFile()
{
    m_firstVideo = true;
    m_firstAudio = true;
    m_videoClock = 0;
    m_decodedSinceOpen = false;
    m_format = avformat_alloc_context();
    if (!m_format)
        return false;
    if (avformat_open_input(&m_format, m_path.toUtf8().constData(), nullptr, nullptr) < 0) {
        m_format = nullptr; // freed by FFmpeg
        return false;
    }
    if (avformat_find_stream_info(m_format, nullptr) < 0) {
        closeFile();
        return false;
    }
    // The last stream of each kind is played; only its decoder is made.
    int video = -1;
    int audio = -1;
    for (unsigned i = 0; i < m_format->nb_streams; ++i) {
        const AVStream *s = m_format->streams[i];
        // Cover art in a sound file is reported as a video stream; skipping attached pictures lets
        // such a file play as sound alone.
        if (s->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(s->disposition & AV_DISPOSITION_ATTACHED_PIC))
            video = int(i);
        else if (s->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            audio = int(i);
    }
    if (video >= 0) {
        m_videoCtx = QtAV::openStreamDecoder(m_format->streams[video], 0);
        if (!m_videoCtx) {
            closeFile();
            return false;
        }
        m_videoIndex = video;
    }
    if (audio >= 0) {
        m_audioCtx = QtAV::openStreamDecoder(m_format->streams[audio], 1);
        if (!m_audioCtx) {
            closeFile();
            return false;
        }
        m_audioIndex = audio;
    }
    if (m_videoIndex < 0 && m_audioIndex < 0) {
        closeFile();
        return false;
    }
    // Emitted on the demuxer thread at each opening, the reopening for a new round included, and
    // before any packet is decoded.
    emit onVideoOpened();
    return true;
}

// Works on a file that is open, half open or already closed, since the FFmpeg calls accept null
// contexts and null what they free.
void ZmVideoDemuxer::closeFile()
{
    avcodec_free_context(&m_videoCtx);
    avcodec_free_context(&m_audioCtx);
    if (m_format)
        avformat_close_input(&m_format);
    m_videoIndex = -1;
    m_audioIndex = -1;
}

void ZmVideoDemuxer::run()
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    // openFile() comes last: a failure before it leaves no file open, and one inside it has
    // cleaned up after itself, so just the packet and the frame remain to be freed.
    if (!m_packet || !m_frame || !m_videoQueue || !m_audioQueue || !openFile()) {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        return;
    }
    // Passes over the file in a row that gave nothing: a file that gives
    // nothing again right after being opened anew is broken, not over.
    int emptyPasses = 0;
    while (!isInterruptionRequested()) {
        const bool sound = m_audioOutput;
        if (!sound && m_audioQueue->size() > 0)
            m_audioQueue->clear(); // nobody will play it
        // The stream of the next packet is unknown until it is read, so both queues need room. The
        // limits are not exact, as one packet may yield several frames or blocks.
        if (m_videoQueue->size() < kMaxQueuedPictures && (!sound || m_audioQueue->size() < kMaxQueuedBlocks)) {
            const Step step = readAndDecode();
            if (step == Step::Decoded || step == Step::Skipped)
                continue;
            if (step == Step::Error)
                qCWarning(lcLocalPlayer) << "read error in" << m_path;
            // A pass that decoded something sets the count to 0. One empty pass makes it 1 and the
            // file is opened again; a second in a row makes it 2 and ends the loop.
            emptyPasses = m_decodedSinceOpen ? 0 : emptyPasses + 1;
            if (emptyPasses >= 2) {
                qCWarning(lcLocalPlayer) << "nothing can be played from" << m_path;
                break;
            }
            // End of the input: take the decoders' last frames, let the
            // queues play out, and start over.
            drain();
            // Queued sound counts only while somebody plays it; otherwise nothing would take it
            // out and the wait would go on.
            while (!isInterruptionRequested()
                   && (m_videoQueue->size() > 0 || (m_audioOutput && m_audioQueue->size() > 0)))
                msleep(10);
            // A decoder flushed by drain() takes no more packets, so the next round needs new
            // contexts.
            closeFile();
            if (isInterruptionRequested() || !openFile())
                break;
        } else {
            msleep(50);
        }
    }
    closeFile();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

ZmVideoDemuxer::Step ZmVideoDemuxer::readAndDecode()
{
    for (;;) {
        const int rc = av_read_frame(m_format, m_packet);
        if (rc == AVERROR_EOF)
            return Step::End;
        if (rc < 0)
            return Step::Error;
        AVCodecContext *ctx = nullptr;
        if (m_packet->stream_index == m_videoIndex)
            ctx = m_videoCtx;
        else if (m_packet->stream_index == m_audioIndex)
            ctx = m_audioCtx;
        if (!ctx) {
            av_packet_unref(m_packet);
            continue;
        }
        // A packet the decoder refuses is skipped: one damaged packet does
        // not end the file.
        const bool ok = decode(ctx, m_packet);
        av_packet_unref(m_packet);
        return ok ? Step::Decoded : Step::Skipped;
    }
}

// Sends one packet, or the end-of-stream mark when packet is null, and collects the frames that
// are ready. AVERROR_EOF from sending means the decoder was flushed already and is no failure.
bool ZmVideoDemuxer::decode(AVCodecContext *ctx, const AVPacket *packet)
{
    int rc = avcodec_send_packet(ctx, packet);
    if (rc == AVERROR(EAGAIN)) {
        // The decoder holds finished frames: take them, then send the same
        // packet again.
        if (!receiveFrames(ctx))
            return false;
        rc = avcodec_send_packet(ctx, packet);
    }
    if (rc < 0 && rc != AVERROR_EOF)
        return false;
    return receiveFrames(ctx);
}

// Takes frames until the decoder wants more input (EAGAIN) or is flushed (EOF); both count as
// success. Emptying it each time leaves room for the next packet.
bool ZmVideoDemuxer::receiveFrames(AVCodecContext *ctx)
{
    for (;;) {
        const int rc = avcodec_receive_frame(ctx, m_frame);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        m_decodedSinceOpen = true;
        if (ctx == m_videoCtx)
            handleVideo(m_frame);
        else
            handleAudio(m_frame);
        av_frame_unref(m_frame);
    }
}

void ZmVideoDemuxer::drain()
{
    if (m_videoCtx)
        decode(m_videoCtx, nullptr);
    if (m_audioCtx)
        decode(m_audioCtx, nullptr);
    // This follows the flush of the audio decoder, which can still add samples to the converter.
    pushBlocks(true);
}

void ZmVideoDemuxer::handleVideo(AVFrame *frame)
{
    const AVStream *stream = m_format->streams[m_videoIndex];
    const double timeBase = av_q2d(stream->time_base);
    const qint64 duration = frameDuration(stream->r_frame_rate);

    qint64 t = frame->best_effort_timestamp;
    if (t == AV_NOPTS_VALUE)
        t = 0;
    double seconds = double(t) * timeBase;
    // A time of 0 is taken as missing, and the clock stands in for it. At 25 pictures a second,
    // untimed pictures after opening get 0, 0.04 and 0.08 s.
    if (seconds != 0)
        m_videoClock = seconds;
    else
        seconds = m_videoClock;
    // Pictures without a time follow the running clock, one picture apart.
    const double step = duration > 0 ? duration / 1e6 : timeBase;
    m_videoClock += step + frame->repeat_pict * step * 0.5;
    const qint64 pts = qint64(seconds * 1000000);
    m_lastVideoPts = pts;

    // The picture is written into a pooled buffer that no earlier picture
    // still uses; the queue and the receivers share its pixels.
    QImage *buffer = m_pictures.acquire(frame->width, frame->height);
    if (!buffer || !QtAV::convertFrameInto(frame, *buffer, &m_sws, m_conversionBands))
        return; // a picture that cannot be converted is skipped
    const QImage image = *buffer;
    ZmVideoFramePtr record = ZmVideoFrame::create(new QImage(image), pts, duration, m_firstVideo);
    if (!record)
        return;
    // The mark is cleared only once a record exists, so when the first picture is skipped the next
    // one carries it. The render thread shows a marked picture even while paused.
    const bool first = m_firstVideo;
    m_firstVideo = false;
    if (first)
        emit onVideoFirstFrame(image);
    m_videoQueue->push(record);
}

void ZmVideoDemuxer::handleAudio(AVFrame *frame)
{
    if (frame->nb_samples <= 0)
        return;
    const AVStream *stream = m_format->streams[m_audioIndex];
    const int rate = frame->sample_rate > 0 ? frame->sample_rate : m_audioCtx->sample_rate;
    qint64 pts;
    if (frame->best_effort_timestamp != AV_NOPTS_VALUE)
        pts = qint64(frame->best_effort_timestamp * av_q2d(stream->time_base) * 1000000);
    else
        pts = m_lastAudioPts + m_lastAudioDuration;
    const qint64 duration = rate > 0 ? qint64(frame->nb_samples) * 1000000 / rate : 0;
    m_lastAudioPts = pts;
    m_lastAudioDuration = duration;

    // Built from the decoder's settings at the first frame and kept for later rounds. A failure is
    // remembered, so that it is not tried and logged again for every frame.
    if (!m_pcm && !m_pcmFailed) {
        m_pcm.reset(new ZmPcmFactory);
        m_pcm->setInputChannels(m_audioCtx->ch_layout.nb_channels);
        m_pcm->setInputSampleFormat(m_audioCtx->sample_fmt);
        m_pcm->setInputSampleRate(m_audioCtx->sample_rate);
        m_pcm->setOutputChannels(2);
        m_pcm->setOutputSampleFormat(AV_SAMPLE_FMT_S16);
        m_pcm->setOutputSampleRate(kOutputRate);
        if (!m_pcm->init()) {
            qCWarning(lcLocalPlayer) << "no sound converter for" << m_path;
            m_pcmFailed = true; // the file plays without sound
        }
    }
    if (m_pcmFailed || !m_audioOutput)
        return;
    // The first sample still waiting in the converter is that much older
    // than this frame.
    m_fifoStartPts = pts - qint64(m_pcm->available()) * 1000000 / kOutputRate;
    if (!m_pcm->convert(frame))
        return;
    pushBlocks(false);
}

void ZmVideoDemuxer::pushBlocks(bool flushTail)
{
    if (!m_pcm || !m_audioOutput)
        return;
    const int blockBytes = kBlockSamples * 2 * 2;
    // Without flushTail only whole blocks leave: 2500 waiting samples give two blocks, and 452
    // stay for the next frame. With it those 452 go out as a third, padded block.
    while (m_pcm->available() > 0 && (m_pcm->available() >= kBlockSamples || flushTail)) {
        const int samples = qMin(m_pcm->available(), kBlockSamples);
        AVFrame *block = m_pcm->read(samples);
        if (!block)
            return;
        auto *data = static_cast<uint8_t *>(av_mallocz(blockBytes));
        if (!data) {
            av_frame_free(&block);
            return;
        }
        // A short last block is padded with silence.
        std::memcpy(data, block->data[0], size_t(samples) * 4);
        av_frame_free(&block);
        // 1024 samples come to 23219 µs with the fraction cut off; handleAudio() sets the start
        // time anew from each frame it converts, so the loss does not add up.
        const qint64 duration = qint64(kBlockSamples) * 1000000 / kOutputRate;
        ZmAudioFramePtr record = ZmAudioFrame::create(data, blockBytes, m_fifoStartPts, duration, m_firstAudio);
        m_fifoStartPts += duration;
        if (!record)
            return;
        m_firstAudio = false;
        m_audioQueue->push(record);
    }
}
