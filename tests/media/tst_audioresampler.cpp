// The shared sound converter: frames in every channel order, layouts that
// change from one frame to the next, and frames it cannot convert.
#include "zmtestmain.h"

#include "QtAV/AudioResampler.h"

extern "C" {
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <QVector>

#include <cmath>
#include <memory>

namespace {

// What earlier calls leave on the stack of an optimised build: words that
// read as a channel layout of custom order (2) with 2 channels and a wild
// map. A layout the converter used without initialising it would be released
// with that map, and the program would die in free().
Q_NEVER_INLINE void leaveStaleLayoutsOnStack()
{
    volatile quint64 words[4096];
    for (int i = 0; i < 4096; ++i)
        words[i] = 0x0000000200000002ull;
    asm volatile("" : : "r"(words) : "memory");
}

struct LayoutFree
{
    void operator()(AVChannelLayout *l) const
    {
        av_channel_layout_uninit(l);
        delete l;
    }
};
using Layout = std::unique_ptr<AVChannelLayout, LayoutFree>;

enum class Kind { Native, Unspecified, CustomSwapped, CustomBad };

Layout makeLayout(Kind kind, int channels)
{
    Layout l(new AVChannelLayout{});
    switch (kind) {
    case Kind::Native:
        av_channel_layout_default(l.get(), channels);
        break;
    case Kind::Unspecified:
        l->order = AV_CHANNEL_ORDER_UNSPEC;
        l->nb_channels = channels;
        break;
    case Kind::CustomSwapped:
    case Kind::CustomBad: {
        // The default layout's channels, the first two swapped (or, for the
        // bad one, the last channel named nothing).
        AVChannelLayout native{};
        av_channel_layout_default(&native, channels);
        auto *map = static_cast<AVChannelCustom *>(av_calloc(size_t(channels), sizeof(AVChannelCustom)));
        for (int c = 0; c < channels; ++c)
            map[c].id = av_channel_layout_channel_from_index(&native, unsigned(c));
        if (channels > 1)
            std::swap(map[0].id, map[1].id);
        if (kind == Kind::CustomBad)
            map[channels - 1].id = AV_CHAN_NONE;
        av_channel_layout_uninit(&native);
        l->order = AV_CHANNEL_ORDER_CUSTOM;
        l->nb_channels = channels;
        l->u.map = map;
        break;
    }
    }
    return l;
}

// `samples` samples of a 440 Hz tone, planar float, in the given layout.
AVFrame *toneFrame(const AVChannelLayout &layout, int rate, int samples)
{
    AVFrame *f = av_frame_alloc();
    f->format = AV_SAMPLE_FMT_FLTP;
    f->sample_rate = rate;
    f->nb_samples = samples;
    if (av_channel_layout_copy(&f->ch_layout, &layout) < 0 || av_frame_get_buffer(f, 0) < 0) {
        av_frame_free(&f);
        return nullptr;
    }
    for (int c = 0; c < layout.nb_channels; ++c) {
        auto *plane = reinterpret_cast<float *>(f->extended_data[c]);
        for (int i = 0; i < samples; ++i)
            plane[i] = float(0.5 * std::sin(2 * M_PI * 440.0 * i / rate));
    }
    return f;
}

struct Step
{
    Kind kind;
    int channels;
    int rate;
    bool converts;
};

} // namespace

Q_DECLARE_METATYPE(QVector<Step>)

class TestAudioResampler : public QObject
{
    Q_OBJECT

private slots:
    // Every frame is converted into the one output format, also when its
    // layout differs from the frame before; each call comes after other calls
    // have left stale layouts on the stack. The converter of this FFmpeg takes
    // no custom channel order: such a frame is refused and the next one
    // converts again.
    void convertsEveryLayoutInTurn_data()
    {
        QTest::addColumn<QVector<Step>>("steps");
        QTest::addColumn<int>("rebuilds");
        QTest::newRow("native stereo") << QVector<Step>{{Kind::Native, 2, 48000, true}, {Kind::Native, 2, 48000, true}}
                                       << 1;
        QTest::newRow("unspecified order")
            << QVector<Step>{{Kind::Unspecified, 2, 48000, true}, {Kind::Unspecified, 2, 48000, true}} << 1;
        QTest::newRow("unspecified is the default layout")
            << QVector<Step>{{Kind::Native, 2, 44100, true}, {Kind::Unspecified, 2, 44100, true}} << 1;
        QTest::newRow("custom order")
            << QVector<Step>{{Kind::CustomSwapped, 2, 48000, false}, {Kind::Native, 2, 48000, true}} << 1;
        QTest::newRow("layout changes every frame")
            << QVector<Step>{{Kind::Native, 2, 48000, true},         {Kind::CustomSwapped, 2, 48000, false},
                             {Kind::Unspecified, 1, 48000, true},    {Kind::Native, 6, 48000, true},
                             {Kind::CustomSwapped, 6, 48000, false}, {Kind::Native, 2, 22050, true},
                             {Kind::Unspecified, 6, 44100, true}}
            << 5;
    }
    void convertsEveryLayoutInTurn()
    {
        QFETCH(QVector<Step>, steps);
        QFETCH(int, rebuilds);
        QtAV::AudioResampler resampler(2, AV_SAMPLE_FMT_S16, 48000);
        AVAudioFifo *fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, 4096);
        QVERIFY(fifo);
        int expected = 0;
        for (const Step &step : steps) {
            const Layout layout = makeLayout(step.kind, step.channels);
            AVFrame *frame = toneFrame(*layout, step.rate, step.rate / 50);
            QVERIFY(frame);
            leaveStaleLayoutsOnStack();
            const int got = resampler.convert(frame, fifo);
            av_frame_free(&frame);
            if (step.converts) {
                QVERIFY2(got > 0, qPrintable(QString::number(got)));
                expected += 960; // 20 ms at 48 kHz
            } else {
                QCOMPARE(got, -1);
            }
        }
        leaveStaleLayoutsOnStack();
        QVERIFY(resampler.flush(fifo) >= 0);
        // What the filter holds at each change comes out at the change; the
        // total is the input's length within a few samples.
        QVERIFY2(qAbs(av_audio_fifo_size(fifo) - expected) <= 64,
                 qPrintable(QStringLiteral("%1 of %2").arg(av_audio_fifo_size(fifo)).arg(expected)));
        QCOMPARE(resampler.rebuilds(), rebuilds);
        QCOMPARE(resampler.outputChannels(), 2);
        av_audio_fifo_free(fifo);
    }

    // A frame the converter cannot take is refused and leaves the converter
    // usable for the next one.
    void refusesFramesItCannotConvert()
    {
        const Layout stereo = makeLayout(Kind::Native, 2);
        QtAV::AudioResampler resampler(*stereo, AV_SAMPLE_FMT_S16, 48000);
        AVAudioFifo *fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_S16, 2, 4096);
        QVERIFY(fifo);
        AVFrame *frame = toneFrame(*stereo, 48000, 960);
        QVERIFY(frame);
        leaveStaleLayoutsOnStack();
        QVERIFY(resampler.convert(frame, fifo) > 0);

        // A layout naming no channel for its last one.
        const Layout bad = makeLayout(Kind::CustomBad, 2);
        QCOMPARE(av_channel_layout_copy(&frame->ch_layout, bad.get()), 0);
        leaveStaleLayoutsOnStack();
        QCOMPARE(resampler.convert(frame, fifo), -1);
        // No channels at all.
        av_channel_layout_uninit(&frame->ch_layout);
        leaveStaleLayoutsOnStack();
        QCOMPARE(resampler.convert(frame, fifo), -1);

        av_channel_layout_default(&frame->ch_layout, 2);
        leaveStaleLayoutsOnStack();
        QVERIFY(resampler.convert(frame, fifo) > 0);
        av_frame_free(&frame);

        leaveStaleLayoutsOnStack();
        QVERIFY(resampler.prepare(6, AV_SAMPLE_FMT_FLTP, 44100));
        resampler.reset();
        QCOMPARE(resampler.flush(fifo), 0);
        QCOMPARE(av_audio_fifo_size(fifo), 1920);
        av_audio_fifo_free(fifo);
    }
};

ZM_TEST_GUILESS_MAIN(TestAudioResampler)
#include "tst_audioresampler.moc"
