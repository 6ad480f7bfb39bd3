#include "zmpcmfactory.h"

#include <QtAV/AudioResampler.h>

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
}

ZmPcmFactory::ZmPcmFactory() = default;

ZmPcmFactory::~ZmPcmFactory()
{
    if (m_fifo)
        av_audio_fifo_free(m_fifo);
}

bool ZmPcmFactory::init()
{
    if (m_resampler)
        return true;
    if (m_initTried)
        return false;
    m_initTried = true;
    if (m_inChannels <= 0 || m_inRate <= 0 || m_outChannels <= 0 || m_outRate <= 0)
        return false;
    auto resampler = std::make_unique<QtAV::AudioResampler>(m_outChannels, m_outFormat, m_outRate);
    if (!resampler->prepare(m_inChannels, m_inFormat, m_inRate))
        return false;
    m_fifo = av_audio_fifo_alloc(m_outFormat, m_outChannels, 1);
    if (!m_fifo)
        return false;
    m_resampler = std::move(resampler);
    return true;
}

bool ZmPcmFactory::convert(const AVFrame *frame)
{
    if (!m_resampler || !frame || frame->nb_samples <= 0)
        return false;
    m_lastPts = frame->pts;
    if (m_inFirstSamples == 0)
        m_inFirstSamples = frame->nb_samples;
    return m_resampler->convert(frame, m_fifo) >= 0;
}

AVFrame *ZmPcmFactory::read(int samples)
{
    if (!m_fifo || samples <= 0 || av_audio_fifo_size(m_fifo) < samples)
        return nullptr;
    AVFrame *frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    frame->nb_samples = samples;
    av_channel_layout_default(&frame->ch_layout, m_outChannels);
    frame->format = m_outFormat;
    frame->sample_rate = m_outRate;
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
