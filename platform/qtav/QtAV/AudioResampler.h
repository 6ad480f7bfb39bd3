#pragma once

#include <QtGlobal>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVAudioFifo;
struct AVFrame;
struct SwrContext;

namespace QtAV {

// Converts decoded sound into one fixed output format and appends it to an
// FFmpeg audio FIFO of that format. Shared by every sound path of the program
// (the player library, the local player and the mp3 transcoder).
//
// The converter follows its input: it is made for the first frame and made
// again whenever a frame's channel layout, sample format or sample rate
// differs from the frame before (a valid file may change them mid-stream);
// what the old converter still held goes into the FIFO first.
class AudioResampler
{
public:
    AudioResampler(const AVChannelLayout &outLayout, AVSampleFormat outFormat, int outRate);
    AudioResampler(int outChannels, AVSampleFormat outFormat, int outRate);
    ~AudioResampler();
    AudioResampler(const AudioResampler &) = delete;
    AudioResampler &operator=(const AudioResampler &) = delete;

    // Makes the converter for the given input ahead of the first frame;
    // false when no converter can be made for it.
    bool prepare(int channels, AVSampleFormat format, int rate);
    // Appends the converted samples of `frame` to `fifo`: their number, or
    // -1 when the frame cannot be converted (it is then skipped).
    int convert(const AVFrame *frame, AVAudioFifo *fifo);
    // Appends what the converter still holds; the number of samples, or -1.
    int flush(AVAudioFifo *fifo);
    // Forgets the converter and what it holds (after a seek).
    void reset();

    int outputChannels() const { return m_outLayout.nb_channels; }
    AVSampleFormat outputFormat() const { return m_outFormat; }
    int outputRate() const { return m_outRate; }
    // How often a converter was made (for diagnostics and tests).
    int rebuilds() const { return m_rebuilds; }

private:
    bool rebuild(const AVChannelLayout &layout, AVSampleFormat format, int rate, AVAudioFifo *fifo);
    int drainInto(AVAudioFifo *fifo);
    int run(const uint8_t *const *in, int inSamples, AVAudioFifo *fifo);
    bool reserve(int samples);

    SwrContext *m_swr = nullptr;
    AVChannelLayout m_inLayout{};
    AVSampleFormat m_inFormat = AV_SAMPLE_FMT_NONE;
    int m_inRate = 0;
    AVChannelLayout m_outLayout{};
    AVSampleFormat m_outFormat;
    int m_outRate;
    uint8_t **m_buffer = nullptr;
    int m_capacity = 0;
    int m_rebuilds = 0;
};

} // namespace QtAV
