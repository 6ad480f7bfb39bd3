/*
 * Converts the audio of one media file to mp3 on a worker thread, using the FFmpeg libraries. run
 * opens both files and loops: decodeNextFrame delivers a decoded frame, encodeFrame resamples it
 * into a FIFO, encodeFifo cuts the FIFO into frames of the encoder's size and writePackets stores
 * the result. At the end each stage is flushed in the same order before the trailer is written.
 * The contexts are members shared by these steps, and closeAll frees and resets them after a run.
 * Both paths must be set before the thread starts, as no lock protects them.
 */
#include "zmaudiomuxer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}



ZmAudioMuxer::ZmAudioMuxer(QObject *parent)
    : QThread(parent)
{
    avformat_network_init();
    // The log level belongs to the whole process, so this silences FFmpeg's messages for other
    // users of the library too.
    av_log_set_level(AV_LOG_QUIET);
}

// run notices the request between two frames. The wait must come before closeAll, because the
// thread works with the contexts that closeAll frees.
ZmAudioMuxer::~ZmAudioMuxer()
{
    requestInterruption();
    wait();
    closeAll();
}

void ZmAudioMuxer::setInputFile(const QString &path)
{
    m_inputFile = path;
}

void ZmAudioMuxer::setOutputFile(const QString &path)
{
    m_outputFile = path;
}

void ZmAudioMuxer::run()
{
    // Stays false on each early exit, so a failed run does not keep the result of an earlier one.
    m_succeeded = false;
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
    // The tests stop at the first failure; closeAll copes with whatever part was set up by then.
    if (!m_packet || !m_frame || openInput() < 0 || openOutput() < 0) {
        closeAll();
        return;
    }
    bool ok = true;
    // Ends on an interruption, when no frame comes any more, or when encoding fails. Only the last
    // clears ok and leaves the file without a trailer.
    while (ok && !isInterruptionRequested()) {
        AVFrame *frame = decodeNextFrame();
        if (!frame)
            break;
        ok = encodeFrame(frame);
        av_frame_unref(frame);
    }
    // Finish the file with what was converted, also after an interruption.
    if (ok) {
        // The null frame tells the encoder that no more input follows, so it may be sent only
        // after the FIFO is empty.
        ok = encodeFifo(true) && writePackets(nullptr);
        // The trailer call stands first in the condition so that it runs even if flushing failed.
        ok = av_write_trailer(m_output) == 0 && ok;
    }
    m_succeeded = ok;
    closeAll();
}

int ZmAudioMuxer::openInput()
{
    m_input = avformat_alloc_context();
    if (!m_input)
        return -1;
    if (avformat_open_input(&m_input, m_inputFile.toUtf8().constData(), nullptr, nullptr) < 0) {
        // On failure avformat_open_input has already freed the context, so closeAll must not find
        // it here.
        m_input = nullptr;
        return -1;
    }
    if (avformat_find_stream_info(m_input, nullptr) < 0)
        return -1;
    // closeAll puts the index back to -1, so -1 after this loop means that the file has no audio.
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        if (m_input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_audioIndex = int(i); // the last one wins
    }
    if (m_audioIndex < 0)
        return -1;
    AVStream *stream = m_input->streams[m_audioIndex];
    const AVCodec *codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return -1;
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder || avcodec_parameters_to_context(m_decoder, stream->codecpar) < 0)
        return -1;
    // Tells the decoder the unit of the packets' timestamps.
    m_decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(m_decoder, codec, nullptr) < 0)
        return -1;
    // Lets the demuxer drop the packets of other streams, such as video; decodeNextFrame still
    // compares the stream index.
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        if (int(i) != m_audioIndex)
            m_input->streams[i]->discard = AVDISCARD_ALL;
    }
    return 0;
}

// The order matters: the encoder is opened before its parameters are copied to the stream, and the
// header is written last, when stream and file are ready.
int ZmAudioMuxer::openOutput()
{
    const QByteArray out = m_outputFile.toUtf8();
    if (avformat_alloc_output_context2(&m_output, nullptr, nullptr, out.constData()) < 0 || !m_output)
        return -1;
    const AVCodec *codec = avcodec_find_encoder_by_name("libmp3lame");
    if (!codec)
        return -1;
    m_encoder = avcodec_alloc_context3(codec);
    if (!m_encoder)
        return -1;
    // mp3 carries at most two channels.
    const int channels = qBound(1, m_decoder->ch_layout.nb_channels, 2);
    // Six input channels become two and mono stays mono; the resampler does the mixing.
    av_channel_layout_default(&m_encoder->ch_layout, channels);
    int rate = m_decoder->sample_rate;
    // Takes the input's rate if the encoder supports it, else the nearest one: 96000 becomes
    // 48000. The list ends with 0, and on a tie the earlier entry stays.
    if (codec->supported_samplerates) {
        int best = codec->supported_samplerates[0];
        for (const int *r = codec->supported_samplerates; *r; ++r) {
            if (*r == rate) {
                best = rate;
                break;
            }
            if (qAbs(*r - rate) < qAbs(best - rate))
                best = *r;
        }
        rate = best;
    }
    m_encoder->sample_rate = rate;
    m_encoder->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16P;
    // Keeps the input's bit rate within limits: 1411200 is cut to 320000, 16000 is raised to
    // 32000, and an unknown rate gives 128000.
    m_encoder->bit_rate = m_decoder->bit_rate > 0 ? qBound<int64_t>(32000, m_decoder->bit_rate, 320000) : 128000;
    // One tick is one sample, so a frame's pts is simply the number of samples before it.
    m_encoder->time_base = AVRational{1, rate};
    // Has to be set before avcodec_open2, which is when the encoder prepares its header data.
    if (m_output->oformat->flags & AVFMT_GLOBALHEADER)
        m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(m_encoder, codec, nullptr) < 0)
        return -1;
    AVStream *stream = avformat_new_stream(m_output, nullptr);
    if (!stream)
        return -1;
    // Only a wish: avformat_write_header may choose another time base, which is why writePackets
    // rescales.
    stream->time_base = AVRational{1, rate};
    if (avcodec_parameters_from_context(stream->codecpar, m_encoder) < 0)
        return -1;

    AVChannelLayout inLayout;
    if (m_decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, m_decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&inLayout, &m_decoder->ch_layout);
    const int rc = swr_alloc_set_opts2(&m_swr, &m_encoder->ch_layout, m_encoder->sample_fmt, rate, &inLayout,
                                       m_decoder->sample_fmt, m_decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&inLayout);
    if (rc < 0 || swr_init(m_swr) < 0)
        return -1;
    // The size of one sample is only a start, as the FIFO grows when more is written.
    m_fifo = av_audio_fifo_alloc(m_encoder->sample_fmt, channels, 1);
    if (!m_fifo)
        return -1;

    // Opened this late so that a failure in the codec or resampler setup does not truncate an
    // existing file.
    if (!(m_output->oformat->flags & AVFMT_NOFILE) && avio_open(&m_output->pb, out.constData(), AVIO_FLAG_WRITE) < 0)
        return -1;
    // Set before the header is written, so closeAll closes the file even if the header fails.
    m_outputOpen = true;
    if (avformat_write_header(m_output, nullptr) < 0)
        return -1;
    return 0;
}

// Asks the decoder first and reads a packet only when it needs input, since one packet can hold
// several frames. The result is the shared m_frame, valid until the next call; null ends the
// conversion.
AVFrame *ZmAudioMuxer::decodeNextFrame()
{
    for (;;) {
        const int rc = avcodec_receive_frame(m_decoder, m_frame);
        if (rc == 0) {
            const AVStream *stream = m_input->streams[m_audioIndex];
            // Position in microseconds: timestamp 22050 with time base 1/44100 gives 500000.
            // Calculating in double keeps the fraction of a second that integer division would
            // drop.
            m_lastFramePts = m_frame->best_effort_timestamp == AV_NOPTS_VALUE
                ? 0
                : qint64(double(m_frame->best_effort_timestamp) * stream->time_base.num / stream->time_base.den * 1000000);
            return m_frame;
        }
        if (rc != AVERROR(EAGAIN) || m_inputEnded)
            return nullptr; // drained, or a decoding error
        if (av_read_frame(m_input, m_packet) < 0) {
            m_inputEnded = true;
            // The null packet starts draining; the loop goes on to collect the frames the decoder
            // still holds.
            avcodec_send_packet(m_decoder, nullptr);
            continue;
        }
        if (m_packet->stream_index == m_audioIndex) {
            // A packet the decoder refuses is skipped.
            avcodec_send_packet(m_decoder, m_packet);
        }
        // Needed for each packet read, used or not, as the decoder keeps its own reference to the
        // data.
        av_packet_unref(m_packet);
    }
}

// The capacity is an upper bound, since the resampler may hold samples back: 1024 samples from
// 44100 to 48000 give about 1115. Zero capacity means nothing to convert yet and is no error.
bool ZmAudioMuxer::encodeFrame(const AVFrame *frame)
{
    const int capacity = swr_get_out_samples(m_swr, frame->nb_samples);
    if (capacity <= 0)
        return true;
    AVFrame *converted = av_frame_alloc();
    if (!converted)
        return false;
    converted->nb_samples = capacity;
    converted->format = m_encoder->sample_fmt;
    converted->sample_rate = m_encoder->sample_rate;
    av_channel_layout_copy(&converted->ch_layout, &m_encoder->ch_layout);
    // Needs the format, sample count and channel layout set above to know the buffer's size.
    bool ok = av_frame_get_buffer(converted, 0) >= 0;
    if (ok) {
        const int got = swr_convert(m_swr, converted->extended_data, capacity,
                                    const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
        // Stores the samples really produced, not the capacity. The FIFO copies them, so the frame
        // can be freed below.
        ok = got >= 0 && av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(converted->extended_data), got) == got;
    }
    av_frame_free(&converted);
    return ok && encodeFifo(false);
}

// Without flush, only full frames leave the FIFO and the rest waits for the next call; with flush,
// the rest goes out as a shorter last frame.
bool ZmAudioMuxer::encodeFifo(bool flush)
{
    if (flush) {
        // What the resampler still holds.
        const int capacity = swr_get_out_samples(m_swr, 0);
        if (capacity > 0) {
            AVFrame *tail = av_frame_alloc();
            tail->nb_samples = capacity;
            tail->format = m_encoder->sample_fmt;
            tail->sample_rate = m_encoder->sample_rate;
            av_channel_layout_copy(&tail->ch_layout, &m_encoder->ch_layout);
            if (av_frame_get_buffer(tail, 0) >= 0) {
                // A null input makes the resampler give out its delayed samples. They must enter
                // the FIFO before the loop below empties it.
                const int got = swr_convert(m_swr, tail->extended_data, capacity, nullptr, 0);
                if (got > 0)
                    av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(tail->extended_data), got);
            }
            av_frame_free(&tail);
        }
    }
    const int frameSize = m_encoder->frame_size > 0 ? m_encoder->frame_size : 1152;
    // With 2500 samples and a frame size of 1152, two frames go out and 196 samples remain; only a
    // flush sends those.
    while (av_audio_fifo_size(m_fifo) >= frameSize || (flush && av_audio_fifo_size(m_fifo) > 0)) {
        const int n = qMin(frameSize, av_audio_fifo_size(m_fifo));
        AVFrame *frame = av_frame_alloc();
        if (!frame)
            return false;
        frame->nb_samples = n;
        frame->format = m_encoder->sample_fmt;
        frame->sample_rate = m_encoder->sample_rate;
        av_channel_layout_copy(&frame->ch_layout, &m_encoder->ch_layout);
        bool ok = av_frame_get_buffer(frame, 0) >= 0
            && av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(frame->extended_data), n) == n;
        if (ok) {
            // Counts output samples: 0, 1152, 2304 and so on. The input's timestamps are not used,
            // so the output runs on without gaps.
            frame->pts = m_nextPts;
            m_nextPts += n;
            ok = writePackets(frame);
        }
        av_frame_free(&frame);
        if (!ok)
            return false;
    }
    return true;
}

// One frame may give no packet or several, so packets are fetched until the encoder wants more
// input or is drained; both count as success. A null frame starts the draining.
bool ZmAudioMuxer::writePackets(const AVFrame *frame)
{
    if (avcodec_send_frame(m_encoder, frame) < 0)
        return false;
    for (;;) {
        const int rc = avcodec_receive_packet(m_encoder, m_packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        // Converts from samples to the unit the muxer settled on when the header was written.
        av_packet_rescale_ts(m_packet, m_encoder->time_base, m_output->streams[0]->time_base);
        m_packet->stream_index = 0;
        const int written = av_interleaved_write_frame(m_output, m_packet);
        av_packet_unref(m_packet);
        if (written < 0)
            return false;
    }
}

// Works from any state, including a half-finished setup or a second call, because freed pointers
// become null. It must not run while the thread is converting.
void ZmAudioMuxer::closeAll()
{
    avcodec_free_context(&m_decoder);
    if (m_input)
        avformat_close_input(&m_input);
    avcodec_free_context(&m_encoder);
    if (m_output) {
        // The file handle is reached through the output context, so it has to be closed before
        // that context is freed.
        if (m_outputOpen && !(m_output->oformat->flags & AVFMT_NOFILE))
            avio_closep(&m_output->pb);
        avformat_free_context(m_output);
        m_output = nullptr;
    }
    m_outputOpen = false;
    swr_free(&m_swr);
    if (m_fifo) {
        av_audio_fifo_free(m_fifo);
        m_fifo = nullptr;
    }
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    // Starting values for the next run, which relies on them in openInput, decodeNextFrame and
    // encodeFifo.
    m_audioIndex = -1;
    m_inputEnded = false;
    m_nextPts = 0;
}
