/*
 * Resamples decoded sound and regroups it into blocks of a chosen length. The setters come first,
 * then init builds the resampler from them; each convert passes one frame through m_outData into
 * the FIFO, and read takes blocks out. Input and output lengths are thus independent.
 */
#include "zmpcmfactory.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mathematics.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

ZmPcmFactory::~ZmPcmFactory()
{
    swr_free(&m_swr);
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
    if (m_outData) {
        av_freep(&m_outData[0]);
        av_freep(&m_outData);
    }
}

bool ZmPcmFactory::init()
{
    if (m_swr)
        return true;
    // A failed setup is not tried again, even if the setters are called with other values
    // afterwards.
    if (m_initTried)
        return false;
    m_initTried = true;
    if (m_inChannels <= 0 || m_inRate <= 0 || m_outChannels <= 0 || m_outRate <= 0)
        return false;
    m_swr = swr_alloc();
    if (!m_swr)
        return false;
    AVChannelLayout in;
    AVChannelLayout out;
    av_channel_layout_default(&in, m_inChannels);
    av_channel_layout_default(&out, m_outChannels);
    av_opt_set_chlayout(m_swr, "in_chlayout", &in, 0);
    av_opt_set_int(m_swr, "in_sample_rate", m_inRate, 0);
    av_opt_set_sample_fmt(m_swr, "in_sample_fmt", m_inFormat, 0);
    av_opt_set_chlayout(m_swr, "out_chlayout", &out, 0);
    av_opt_set_int(m_swr, "out_sample_rate", m_outRate, 0);
    av_opt_set_sample_fmt(m_swr, "out_sample_fmt", m_outFormat, 0);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (swr_init(m_swr) < 0) {
        // Also nulls m_swr, which makes convert refuse every frame.
        swr_free(&m_swr);
        return false;
    }
    return true;
}

bool ZmPcmFactory::allocBuffers(qint64 samples)
{
    if (m_outData) {
        // All samples lie in one allocation that starts at m_outData[0], so that goes first and
        // the pointer array second.
        av_freep(&m_outData[0]);
        av_freep(&m_outData);
    }
    // Stays 0 if the allocation fails, so the next convert allocates anew.
    m_capacity = 0;
    if (av_samples_alloc_array_and_samples(&m_outData, &m_outLineSize, m_outChannels, int(samples), m_outFormat, 0) < 0) {
        m_outData = nullptr;
        return false;
    }
    m_capacity = samples;
    return true;
}

bool ZmPcmFactory::convert(const AVFrame *frame)
{
    if (!m_swr || !frame || frame->nb_samples <= 0)
        return false;
    m_lastPts = frame->pts;
    const int frameRate = frame->sample_rate > 0 ? frame->sample_rate : m_inRate;
    if (m_capacity == 0) {
        m_inFirstSamples = frame->nb_samples;
        if (!allocBuffers(av_rescale_rnd(frame->nb_samples, m_outRate, m_inRate, AV_ROUND_UP)))
            return false;
    }
    // Samples the resampler still holds come out too and need room. From 48000 to 44100 Hz, 1024
    // samples need 941; with 32 held back it is 971, and the buffer grows.
    const qint64 needed = av_rescale_rnd(swr_get_delay(m_swr, frameRate) + frame->nb_samples, m_outRate,
                                         frameRate, AV_ROUND_UP);
    if (needed > m_capacity && !allocBuffers(needed))
        return false;
    const int got = swr_convert(m_swr, m_outData, int(m_capacity),
                                const_cast<const uint8_t **>(frame->extended_data), frame->nb_samples);
    if (got < 0)
        return false;
    if (!m_fifo) {
        // One sample is enough to start with, as the FIFO grows when written.
        m_fifo = av_audio_fifo_alloc(m_outFormat, m_outChannels, 1);
        if (!m_fifo)
            return false;
    }
    return av_audio_fifo_write(m_fifo, reinterpret_cast<void **>(m_outData), got) == got;
}

AVFrame *ZmPcmFactory::read(int samples)
{
    // A shorter remainder stays in the FIFO until later frames complete the block.
    if (!m_fifo || samples <= 0 || av_audio_fifo_size(m_fifo) < samples)
        return nullptr;
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, m_outChannels);
    frame->format = m_outFormat;
    frame->sample_rate = m_outRate;
    // The buffer's size is worked out from the sample count, layout and format, so those are set
    // before.
    if (av_frame_get_buffer(frame, 0) < 0
        || av_audio_fifo_read(m_fifo, reinterpret_cast<void **>(frame->data), samples) != samples) {
        av_frame_free(&frame);
        return nullptr;
    }
    return frame;
}

int ZmPcmFactory::available() const
{
    return m_fifo ? av_audio_fifo_size(m_fifo) : 0;
}
