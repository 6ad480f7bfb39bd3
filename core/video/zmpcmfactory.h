#pragma once

#include <QtGlobal>

#include <cstdint>

extern "C" {
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVFrame;
struct SwrContext;

// Converts decoded sound into the output format of the local player and
// keeps the result in a FIFO, from which fixed blocks are read.
class ZmPcmFactory
{
public:
    ZmPcmFactory() = default;
    virtual ~ZmPcmFactory();

    void setInputChannels(int channels) { m_inChannels = channels; }
    void setInputSampleFormat(AVSampleFormat format) { m_inFormat = format; }
    void setInputSampleRate(int rate) { m_inRate = rate; }
    void setOutputChannels(int channels) { m_outChannels = channels; }
    void setOutputSampleFormat(AVSampleFormat format) { m_outFormat = format; }
    void setOutputSampleRate(int rate) { m_outRate = rate; }

    // Makes the resampler once; false when it cannot be set up.
    bool init();
    // Resamples one decoded frame into the FIFO.
    bool convert(const AVFrame *frame);
    // A frame of exactly `samples` samples in the output format when the
    // FIFO holds that many, else null. The caller frees it (av_frame_free).
    AVFrame *read(int samples);

    int available() const;
    qint64 lastPts() const { return m_lastPts; }

private:
    bool allocBuffers(qint64 samples);

    SwrContext *m_swr = nullptr;
    uint8_t **m_outData = nullptr;
    int m_inRate = 0;
    int m_inChannels = 0;
    int m_inFirstSamples = 0;
    AVSampleFormat m_inFormat = AV_SAMPLE_FMT_NONE;
    int m_outRate = 44100;
    int m_outChannels = 2;
    qint64 m_capacity = 0;
    AVSampleFormat m_outFormat = AV_SAMPLE_FMT_S16;
    int m_outLineSize = 0;
    AVAudioFifo *m_fifo = nullptr;
    qint64 m_lastPts = 0;
    bool m_initTried = false;
};
