/*
 * Turns decoded frames of varying formats into one output format and appends them to a FIFO.
 * convert compares each frame with the remembered input and has rebuild make a new libswresample
 * converter when they differ; run then converts into a scratch buffer and writes that to the FIFO.
 * At the end of the sound, flush fetches what the converter still holds, while reset discards it.
 * No lock is taken, so calls on one object must not overlap.
 */
#include "QtAV/AudioResampler.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

namespace QtAV {

namespace {

// The layout a frame's samples are really in: an unspecified order is read
// as the default layout for its channel count. `out` must hold a valid layout
// (zeroed or made by FFmpeg): the copy releases what it held first.
bool inputLayout(const AVChannelLayout &given, AVChannelLayout *out)
{
    // AV_NUM_DATA_POINTERS is 8 in FFmpeg, so 1 to 64 channels pass.
    if (given.nb_channels <= 0 || given.nb_channels > AV_NUM_DATA_POINTERS * 8)
        return false;
    if (given.order == AV_CHANNEL_ORDER_UNSPEC) {
        av_channel_layout_default(out, given.nb_channels);
        return true;
    }
    return av_channel_layout_copy(out, &given) == 0;
}

} // namespace

AudioResampler::AudioResampler(const AVChannelLayout &outLayout, AVSampleFormat outFormat, int outRate)
    : m_outFormat(outFormat)
    , m_outRate(outRate)
{
    if (av_channel_layout_copy(&m_outLayout, &outLayout) < 0)
        av_channel_layout_default(&m_outLayout, 2);
}

AudioResampler::AudioResampler(int outChannels, AVSampleFormat outFormat, int outRate)
    : m_outFormat(outFormat)
    , m_outRate(outRate)
{
    av_channel_layout_default(&m_outLayout, qMax(1, outChannels));
}

AudioResampler::~AudioResampler()
{
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_inLayout);
    av_channel_layout_uninit(&m_outLayout);
    if (m_buffer) {
        // The samples of all planes are one block that starts at m_buffer[0], so that block is
        // freed before the pointer array.
        av_freep(&m_buffer[0]);
        av_freep(&m_buffer);
    }
}

bool AudioResampler::prepare(int channels, AVSampleFormat format, int rate)
{
    if (channels <= 0)
        return false;
    AVChannelLayout layout{};
    av_channel_layout_default(&layout, channels);
    // With no FIFO to drain into, samples held by an earlier converter are lost.
    const bool ok = rebuild(layout, format, rate, nullptr);
    av_channel_layout_uninit(&layout);
    return ok;
}

bool AudioResampler::rebuild(const AVChannelLayout &layout, AVSampleFormat format, int rate, AVAudioFifo *fifo)
{
    if (m_swr && fifo)
        drainInto(fifo);
    // The old state is cleared before the checks, so any failure leaves m_swr null and the next
    // convert tries again.
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_inLayout);
    m_inFormat = AV_SAMPLE_FMT_NONE;
    m_inRate = 0;
    if (rate <= 0 || m_outRate <= 0 || format <= AV_SAMPLE_FMT_NONE || format >= AV_SAMPLE_FMT_NB)
        return false;
    AVChannelLayout in{};
    if (av_channel_layout_copy(&in, &layout) < 0)
        return false;
    const int rc = swr_alloc_set_opts2(&m_swr, &m_outLayout, m_outFormat, m_outRate, &in, format, rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    if (rc < 0 || swr_init(m_swr) < 0) {
        swr_free(&m_swr);
        return false;
    }
    if (av_channel_layout_copy(&m_inLayout, &layout) < 0) {
        swr_free(&m_swr);
        av_channel_layout_uninit(&m_inLayout);
        return false;
    }
    m_inFormat = format;
    m_inRate = rate;
    ++m_rebuilds;
    return true;
}

bool AudioResampler::reserve(int samples)
{
    if (samples <= m_capacity)
        return true;
    if (m_buffer) {
        av_freep(&m_buffer[0]);
        av_freep(&m_buffer);
    }
    // Zeroed before allocating, so a failure cannot leave the old capacity standing beside a null
    // buffer.
    m_capacity = 0;
    if (av_samples_alloc_array_and_samples(&m_buffer, nullptr, m_outLayout.nb_channels, samples, m_outFormat, 0) < 0) {
        m_buffer = nullptr;
        return false;
    }
    m_capacity = samples;
    return true;
}

int AudioResampler::run(const uint8_t *const *in, int inSamples, AVAudioFifo *fifo)
{
    // An upper bound that includes delayed samples: 1024 samples from 44100 to 48000 Hz give about
    // 1115, plus the delay. More than 16777216 is refused.
    const int64_t wanted = swr_get_out_samples(m_swr, inSamples);
    if (wanted < 0 || wanted > (1 << 24))
        return -1;
    if (wanted == 0)
        return 0;
    if (!reserve(int(wanted)))
        return -1;
    const int got = swr_convert(m_swr, m_buffer, m_capacity, const_cast<const uint8_t **>(in), inSamples);
    if (got < 0)
        return -1;
    if (got > 0 && av_audio_fifo_write(fifo, reinterpret_cast<void **>(m_buffer), got) != got)
        return -1;
    return got;
}

int AudioResampler::drainInto(AVAudioFifo *fifo)
{
    int total = 0;
    // Null input asks only for held samples. The loop ends at the first empty round, and after 16
    // at the latest. An error counts only if nothing came before it: 32 then -1 returns 32.
    for (int round = 0; round < 16; ++round) {
        const int got = run(nullptr, 0, fifo);
        if (got <= 0)
            return got < 0 && total == 0 ? -1 : total;
        total += got;
    }
    return total;
}

int AudioResampler::convert(const AVFrame *frame, AVAudioFifo *fifo)
{
    if (!frame || !fifo || frame->nb_samples <= 0 || !frame->extended_data)
        return -1;
    AVChannelLayout layout{};
    if (!inputLayout(frame->ch_layout, &layout)) {
        av_channel_layout_uninit(&layout);
        return -1;
    }
    const auto format = AVSampleFormat(frame->format);
    const int rate = frame->sample_rate;
    // Compares the layout from inputLayout, so two channels of unspecified order match stereo and
    // cause no rebuild.
    const bool same = m_swr && m_inFormat == format && m_inRate == rate
        && av_channel_layout_compare(&m_inLayout, &layout) == 0;
    // Samples drained from the old converter reach the FIFO but are not in the returned number.
    const bool ready = same || rebuild(layout, format, rate, fifo);
    av_channel_layout_uninit(&layout);
    if (!ready)
        return -1;
    // Every plane the converter reads must be there.
    const int planes = av_sample_fmt_is_planar(format) ? m_inLayout.nb_channels : 1;
    // Planar sound with 6 channels has 6 pointers to check; packed sound has one.
    for (int p = 0; p < planes; ++p) {
        if (!frame->extended_data[p])
            return -1;
    }
    return run(frame->extended_data, frame->nb_samples, fifo);
}

int AudioResampler::flush(AVAudioFifo *fifo)
{
    if (!m_swr || !fifo)
        return 0;
    return drainInto(fifo);
}

void AudioResampler::reset()
{
    // The scratch buffer stays for reuse, and the null m_swr makes the next convert build a new
    // converter.
    swr_free(&m_swr);
    av_channel_layout_uninit(&m_inLayout);
    m_inFormat = AV_SAMPLE_FMT_NONE;
    m_inRate = 0;
}

} // namespace QtAV
