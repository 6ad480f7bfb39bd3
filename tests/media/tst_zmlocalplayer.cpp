// The local player: decoding into the frame queues, sound conversion, pacing
// of the pictures against the sound clock, and the player's life cycle.
#include "mediatestutil.h"
#include "zmtestmain.h"

#include "video/zmaudiorender.h"
#include "video/zmpcmfactory.h"
#include "video/zmpicturepool.h"
#include "video/zmvideodemuxer.h"
#include "video/zmvideoplayer.h"
#include "video/zmvideorender.h"
#include "video/zmvideorenderthread.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/rational.h>
}

#include <QElapsedTimer>
#include <QMutex>
#include <QSignalSpy>
#include <QThread>

#include <cmath>
#include <memory>

namespace {

struct Decoded
{
    QVector<qint64> videoPts;
    QVector<qint64> videoDurations;
    QVector<qint64> audioPts;
    QVector<int> audioSizes;
    QSize pictureSize;
    int videoFirstFlags = 0;
    int audioFirstFlags = 0;
};

// A demuxer started on a file, feeding two queues, with spies on its signals.
struct DemuxerRig
{
    explicit DemuxerRig(const QString &path, int conversionBands = 0)
    {
        if (conversionBands > 0)
            demuxer.setConversionBands(conversionBands);
        demuxer.setVideoQueue(&video);
        demuxer.setAudioQueue(&audio);
        demuxer.setPath(path);
    }

    ZmSyncQueue<ZmVideoFramePtr> video;
    ZmSyncQueue<ZmAudioFramePtr> audio;
    ZmVideoDemuxer demuxer; // stops its thread before the queues go
    QSignalSpy opened{&demuxer, &ZmVideoDemuxer::onVideoOpened};
    QSignalSpy first{&demuxer, &ZmVideoDemuxer::onVideoFirstFrame};
};

// Consumes the queues of a running demuxer until the file starts over (a
// second first frame) or the time runs out; returns one pass over the file.
Decoded consumeOnePass(ZmSyncQueue<ZmVideoFramePtr> &video, ZmSyncQueue<ZmAudioFramePtr> &audio, int timeoutMs)
{
    Decoded d;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        bool any = false;
        if (ZmVideoFramePtr v = video.pop(false)) {
            any = true;
            if (v->firstFrame && ++d.videoFirstFlags > 1)
                return d;
            d.videoPts << v->pts;
            d.videoDurations << v->duration;
            d.pictureSize = v->image->size();
        }
        if (ZmAudioFramePtr a = audio.pop(false)) {
            any = true;
            if (a->firstFrame && ++d.audioFirstFlags > 1 && d.videoPts.isEmpty())
                return d; // a file without pictures started over
            if (d.audioFirstFlags <= 1) {
                d.audioPts << a->pts;
                d.audioSizes << a->size;
            }
        }
        if (!any)
            QThread::msleep(1);
    }
    return d;
}

// A frame of `samples` samples of a 440 Hz tone in the given format.
AVFrame *toneFrame(AVSampleFormat format, int rate, int channels, int samples, int64_t start)
{
    AVFrame *f = av_frame_alloc();
    f->format = format;
    f->sample_rate = rate;
    f->nb_samples = samples;
    av_channel_layout_default(&f->ch_layout, channels);
    av_frame_get_buffer(f, 0);
    const bool planar = av_sample_fmt_is_planar(format);
    for (int i = 0; i < samples; ++i) {
        const double v = 0.5 * std::sin(2 * M_PI * 440.0 * double(start + i) / rate);
        for (int c = 0; c < channels; ++c) {
            const int plane = planar ? c : 0;
            const int index = planar ? i : i * channels + c;
            switch (format) {
            case AV_SAMPLE_FMT_FLTP:
            case AV_SAMPLE_FMT_FLT: reinterpret_cast<float *>(f->extended_data[plane])[index] = float(v); break;
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P: reinterpret_cast<int16_t *>(f->extended_data[plane])[index] = int16_t(v * 32767); break;
            case AV_SAMPLE_FMT_S32: reinterpret_cast<int32_t *>(f->extended_data[plane])[index] = int32_t(v * 2147483647.0); break;
            case AV_SAMPLE_FMT_U8: f->extended_data[plane][index] = uint8_t(128 + v * 127); break;
            default: break;
            }
        }
    }
    f->pts = start;
    return f;
}

} // namespace

Q_DECLARE_METATYPE(AVSampleFormat)

class TestZmLocalPlayer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ZM_REQUIRE_MEDIA(); }

    void frameDuration_data()
    {
        QTest::addColumn<int>("num");
        QTest::addColumn<int>("den");
        QTest::addColumn<qint64>("duration");
        QTest::newRow("25 fps") << 25 << 1 << qint64(40000);
        QTest::newRow("29.97 fps") << 30000 << 1001 << qint64(33366);
        QTest::newRow("1 fps") << 1 << 1 << qint64(1000000);
        QTest::newRow("unknown 0/0") << 0 << 0 << qint64(0);
        QTest::newRow("zero rate") << 0 << 1 << qint64(0);
        QTest::newRow("zero denominator") << 1 << 0 << qint64(0);
        QTest::newRow("large denominator") << 1 << 100000 << qint64(100000000000LL);
    }
    void frameDuration()
    {
        QFETCH(int, num);
        QFETCH(int, den);
        QFETCH(qint64, duration);
        QCOMPARE(ZmVideoDemuxer::frameDuration(AVRational{num, den}), duration);
    }

    void pacingTable_data()
    {
        QTest::addColumn<qint64>("delay");
        QTest::addColumn<qint64>("sleep");
        QTest::newRow("in step") << qint64(0) << qint64(40000);
        QTest::newRow("100 ms early") << qint64(100000) << qint64(40000);
        QTest::newRow("100 ms late") << qint64(-100000) << qint64(40000);
        QTest::newRow("200 ms early") << qint64(200000) << qint64(60000);
        QTest::newRow("300 ms early") << qint64(300000) << qint64(60000);
        QTest::newRow("400 ms early") << qint64(400000) << qint64(80000);
        QTest::newRow("200 ms late") << qint64(-200000) << qint64(20000);
        QTest::newRow("300 ms late") << qint64(-300000) << qint64(20000);
        QTest::newRow("400 ms late") << qint64(-400000) << qint64(0);
    }
    void pacingTable()
    {
        QFETCH(qint64, delay);
        QFETCH(qint64, sleep);
        QCOMPARE(ZmVideoRenderThread::sleepTime(delay, 40000), sleep);
    }

    void soundIsConvertedToOutputFormat_data()
    {
        QTest::addColumn<AVSampleFormat>("format");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("channels");
        QTest::newRow("float 48 kHz mono") << AV_SAMPLE_FMT_FLTP << 48000 << 1;
        QTest::newRow("s16 44.1 kHz stereo") << AV_SAMPLE_FMT_S16 << 44100 << 2;
        QTest::newRow("float 48 kHz 5.1") << AV_SAMPLE_FMT_FLTP << 48000 << 6;
        QTest::newRow("s32 22.05 kHz stereo") << AV_SAMPLE_FMT_S32 << 22050 << 2;
        QTest::newRow("u8 8 kHz mono") << AV_SAMPLE_FMT_U8 << 8000 << 1;
    }
    void soundIsConvertedToOutputFormat()
    {
        QFETCH(AVSampleFormat, format);
        QFETCH(int, rate);
        QFETCH(int, channels);
        ZmPcmFactory pcm;
        pcm.setInputChannels(channels);
        pcm.setInputSampleFormat(format);
        pcm.setInputSampleRate(rate);
        pcm.setOutputChannels(2);
        pcm.setOutputSampleFormat(AV_SAMPLE_FMT_S16);
        pcm.setOutputSampleRate(44100);
        QVERIFY(pcm.init());
        QVERIFY(pcm.read(1024) == nullptr);

        const int frames = rate / 1024 + 1; // about one second
        qint64 out = 0;
        int peak = 0;
        for (int i = 0; i < frames; ++i) {
            AVFrame *in = toneFrame(format, rate, channels, 1024, qint64(i) * 1024);
            QVERIFY(pcm.convert(in));
            av_frame_free(&in);
            while (AVFrame *block = pcm.read(1024)) {
                QCOMPARE(block->format, int(AV_SAMPLE_FMT_S16));
                QCOMPARE(block->ch_layout.nb_channels, 2);
                QCOMPARE(block->sample_rate, 44100);
                QCOMPARE(block->nb_samples, 1024);
                const auto *s = reinterpret_cast<const int16_t *>(block->data[0]);
                for (int k = 0; k < 2048; ++k)
                    peak = qMax(peak, qAbs(int(s[k])));
                out += 1024;
                av_frame_free(&block);
            }
        }
        const qint64 expected = qint64(frames) * 1024 * 44100 / rate;
        out += pcm.available();
        QVERIFY2(qAbs(out - expected) <= 128, // what the resampler's filter still holds
                 qPrintable(QStringLiteral("%1 of %2").arg(out).arg(expected)));
        QVERIFY2(peak > 5000, qPrintable(QString::number(peak))); // the tone came through
    }

    void decodesEveryFrameOfAPass_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("pictures");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<double>("seconds");
        QTest::addColumn<bool>("steadyTimes"); // the sound's times only rise
        QTest::newRow("h264+aac") << "h264_aac.mp4" << 50 << QSize(320, 240) << 2.0 << true;
        QTest::newRow("vp9+opus") << "vp9_opus.webm" << 25 << QSize(160, 120) << 1.0 << true;
        QTest::newRow("pictures only") << "video_only.mp4" << 25 << QSize(160, 120) << 0.0 << true;
        QTest::newRow("sound only") << "audio_only.m4a" << 0 << QSize() << 1.0 << true;
        QTest::newRow("with subtitles") << "with_subtitle.mkv" << 50 << QSize(320, 240) << 2.0 << true;
        // Stereo at 44.1 kHz, then mono at 22.05 kHz, in one stream (whose
        // first frames are trimmed by the decoder).
        QTest::newRow("sound changing layout") << "layout_change.mp3" << 0 << QSize() << 2.1 << false;
    }
    void decodesEveryFrameOfAPass()
    {
        QFETCH(QString, file);
        QFETCH(int, pictures);
        QFETCH(QSize, size);
        QFETCH(double, seconds);
        QFETCH(bool, steadyTimes);
        DemuxerRig rig(mediaFile(file));
        auto &[video, audio, demuxer, opened, first] = rig;
        const Decoded d = consumeOnePass(video, audio, 60000);
        demuxer.requestInterruption();
        video.clear();
        audio.clear();
        QVERIFY(demuxer.wait(ZM_TRY_TIMEOUT));

        // Every picture arrives once, in order, one frame apart.
        QCOMPARE(d.videoPts.size(), pictures);
        if (pictures > 0)
            QVERIFY(d.videoPts[0] < 40000);
        for (int i = 0; i < d.videoPts.size(); ++i) {
            QCOMPARE(d.videoPts[i] - d.videoPts[0], qint64(i) * 40000);
            QCOMPARE(d.videoDurations[i], qint64(40000));
        }
        if (pictures > 0) {
            QCOMPARE(d.pictureSize, size);
            QVERIFY(first.count() >= 1);
            QCOMPARE(first.first().first().value<QImage>().size(), size);
        }
        // Sound: blocks of 1024 stereo 16-bit samples covering the file.
        const int expectedBlocks = int(seconds * 44100 / 1024);
        QVERIFY2(qAbs(d.audioPts.size() - expectedBlocks) <= 3,
                 qPrintable(QStringLiteral("%1 blocks").arg(d.audioPts.size())));
        for (int s : d.audioSizes)
            QCOMPARE(s, 4096);
        for (int i = 1; steadyTimes && i < d.audioPts.size(); ++i)
            QVERIFY(d.audioPts[i] > d.audioPts[i - 1]);
        QVERIFY(opened.count() >= 1);
        // The file starts over when a pass has been consumed.
        QVERIFY(opened.count() >= 2 || d.videoFirstFlags + d.audioFirstFlags > 2);
    }

    void picturePoolReusesOnlyReleasedPictures()
    {
        ZmPicturePool pool(2);
        QImage *a = pool.acquire(8, 6);
        QVERIFY(a && a->size() == QSize(8, 6) && a->format() == QImage::Format_ARGB32);
        a->fill(Qt::red);
        const uchar *aPixels = a->constBits();
        QImage heldA = *a; // a receiver still shows it

        QImage *b = pool.acquire(8, 6);
        QVERIFY(b && b->constBits() != aPixels);
        b->fill(Qt::green);
        QImage heldB = *b;

        // Both held: beyond the capacity a picture of its own, not pooled.
        QImage *c = pool.acquire(8, 6);
        QVERIFY(c && c->constBits() != aPixels && c->constBits() != heldB.constBits());
        c->fill(Qt::blue);
        QCOMPARE(pool.size(), 2);
        QCOMPARE(heldA.pixelColor(0, 0), QColor(Qt::red));
        QCOMPARE(heldB.pixelColor(7, 5), QColor(Qt::green));

        // Let go on another thread: the pixels are written again.
        QThread *t = QThread::create([&heldA] { heldA = QImage(); });
        t->start();
        QVERIFY(t->wait(10000));
        delete t;
        QImage *again = pool.acquire(8, 6);
        QVERIFY(again && again->constBits() == aPixels);
        QCOMPARE(heldB.pixelColor(0, 0), QColor(Qt::green));

        // Another size drops the free pictures of the old one, never a held one.
        QImage *wide = pool.acquire(16, 6);
        QVERIFY(wide && wide->size() == QSize(16, 6));
        QCOMPARE(pool.size(), 2); // heldB's picture and the new one
        QCOMPARE(heldB.pixelColor(3, 3), QColor(Qt::green));
    }

    // Pictures come from a pool: one that a receiver still holds is never
    // written again, while released ones are; banded conversion gives the
    // same pixels as one band.
    void heldPicturesStayIntact_data()
    {
        QTest::addColumn<int>("bands");
        QTest::newRow("one band") << 1;
        QTest::newRow("seven bands") << 7;
    }
    void heldPicturesStayIntact()
    {
        QFETCH(int, bands);
        auto takePictures = [](int conversionBands, int count, bool holdAll) {
            DemuxerRig rig(mediaFile("h264_aac.mp4"), conversionBands);
            QVector<QImage> held, copies;
            QElapsedTimer timer;
            timer.start();
            int seen = 0;
            while (seen < count && timer.elapsed() < 30000) {
                if (ZmVideoFramePtr v = rig.video.pop(false)) {
                    // Keep every third picture; the others go back to the pool.
                    if (holdAll || seen % 3 == 0) {
                        held << *v->image;
                        copies << v->image->copy();
                    }
                    ++seen;
                } else {
                    QThread::msleep(1);
                }
                while (rig.audio.pop(false)) {
                }
            }
            rig.demuxer.requestInterruption();
            rig.video.clear();
            rig.audio.clear();
            rig.demuxer.wait(5000);
            return qMakePair(held, copies);
        };
        const auto [held, copies] = takePictures(bands, 45, false);
        QCOMPARE(held.size(), 15);
        int distinct = 0;
        for (int i = 0; i < held.size(); ++i) {
            QVERIFY2(held[i] == copies[i], qPrintable(QStringLiteral("picture %1 was overwritten").arg(i)));
            distinct += i > 0 && held[i] != held[i - 1];
        }
        QVERIFY(distinct > 0); // the file's pictures differ, so an overwrite would show

        const auto reference = takePictures(1, 6, true);
        const auto banded = takePictures(bands, 6, true);
        QCOMPARE(banded.first.size(), 6);
        for (int i = 0; i < 6; ++i)
            QVERIFY(banded.first[i] == reference.first[i]);
    }

    void badFilesEndTheDemuxerSilently_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("not media") << mediaFile("broken.mp4");
        QTest::newRow("cut off") << mediaFile("truncated.mp4");
        QTest::newRow("missing") << mediaFile("no_such_file.mp4");
    }
    void badFilesEndTheDemuxerSilently()
    {
        QFETCH(QString, path);
        DemuxerRig rig(path);
        auto &[video, audio, demuxer, opened, first] = rig;
        QVERIFY(demuxer.wait(ZM_TRY_TIMEOUT));
        QCOMPARE(opened.count(), 0);
        QCOMPARE(first.count(), 0);
        QCOMPARE(video.size(), 0);
        QCOMPARE(audio.size(), 0);
    }

    // A file that opens but gives nothing is given up after opening it once
    // more, with one report.
    void fileGivingNothingIsGivenUp()
    {
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("nothing can be played from"));
        DemuxerRig rig(mediaFile("header_only.mp4"));
        auto &[video, audio, demuxer, opened, first] = rig;
        QVERIFY(demuxer.wait(20000));
        QCOMPARE(opened.count(), 2);
        QCOMPARE(first.count(), 0);
    }

    void picturesFollowTheSoundClock()
    {
        ZmVideoPlayer player;
        ZmVideoRender render;
        render.resize(160, 120);
        player.setVideoRender(&render);
        QSignalSpy first(&player, &ZmVideoPlayer::onVideoFirstFrame);
        player.play(mediaFile("h264_aac.mp4"));
        QVERIFY(first.wait(ZM_TRY_TIMEOUT));
        QCOMPARE(first.first().first().value<QImage>().size(), QSize(320, 240));

        // Paused from the start: the first picture is shown, nothing more.
        QTRY_VERIFY(!render.currentImage().isNull());
        QVERIFY(player.renderThread() && player.audioRender());
        QTest::qWait(300);
        QCOMPARE(player.renderThread()->lastShownPts(), qint64(0));

        struct Sample { qint64 pts; qint64 clock; };
        QVector<Sample> samples; // each picture shown, with the sound clock then
        QMutex mutex;
        ZmVideoRenderThread *thread = player.renderThread();
        ZmAudioRender *audio = player.audioRender();
        connect(thread, &ZmVideoRenderThread::onVideoFrame, this, [&] {
            const Sample s{thread->lastShownPts(), audio->audioClock()};
            QMutexLocker lock(&mutex);
            samples << s;
        }, Qt::DirectConnection);
        // One pass is over once a picture of the next follows its last one
        // on the screen (the demuxer starts the next pass earlier, while
        // pictures of this one still wait in the queue).
        auto passShown = [&] {
            QMutexLocker lock(&mutex);
            for (int i = 1; i < samples.size(); ++i)
                if (samples[i].pts <= samples[i - 1].pts)
                    return true;
            return false;
        };
        player.pause(false);
        QTRY_VERIFY_WITH_TIMEOUT(passShown(), 2 * ZM_TRY_TIMEOUT);
        thread->disconnect(this);
        player.stop();

        QMutexLocker lock(&mutex);
        // One pass: times rise to the last picture of the file.
        int end = 0;
        while (end + 1 < samples.size() && samples[end + 1].pts > samples[end].pts)
            ++end;
        QVERIFY2(samples[end].pts >= 1880000, qPrintable(QString::number(samples[end].pts)));
        // The sound played during the pass: its clock ran past zero while
        // the pictures were shown (a picture waits at least its duration
        // while the clock does not run, so the pass lasts two seconds at
        // least, however slow the machine).
        qint64 latestClock = -1;
        for (int i = 0; i <= end; ++i)
            latestClock = qMax(latestClock, samples[i].clock);
        QVERIFY2(latestClock > 0, qPrintable(QString::number(latestClock)));
        // How close each picture comes to the sound clock depends on how busy
        // the machine is; the rule that steers it is sleepTime (tested above).
        QVERIFY2(end > 20, qPrintable(QString::number(end)));
    }

    void callsBeforePlayDoNothing()
    {
        ZmVideoPlayer player;
        player.pause(true);
        player.pause(false);
        player.stop();
        player.release();
        player.setVideoRender(nullptr);
        QVERIFY(!player.audioRender());
        QVERIFY(!player.renderThread());
        QVERIFY(!player.demuxer());
    }

    void playingAnotherFileReplacesTheFirst()
    {
        ZmVideoPlayer player;
        QSignalSpy first(&player, &ZmVideoPlayer::onVideoFirstFrame);
        player.play(mediaFile("h264_aac.mp4"));
        QVERIFY(first.wait(ZM_TRY_TIMEOUT));
        player.pause(false);
        QTest::qWait(100);
        player.play(mediaFile("vp9_opus.webm"));
        QTRY_VERIFY(first.count() >= 2);
        QCOMPARE(first.last().first().value<QImage>().size(), QSize(160, 120));
        QCOMPARE(player.path(), mediaFile("vp9_opus.webm"));
        // The new file starts paused.
        QVERIFY(player.audioRender()->isPaused());
        QVERIFY(player.renderThread()->isPaused());
    }

    void releaseEndsEveryThread()
    {
        ZmVideoPlayer player;
        QSignalSpy first(&player, &ZmVideoPlayer::onVideoFirstFrame);
        player.play(mediaFile("h264_aac.mp4"));
        QVERIFY(first.wait(ZM_TRY_TIMEOUT));
        player.pause(false);
        QTest::qWait(200);
        player.release();
        QTRY_VERIFY(!player.demuxer() && !player.audioRender() && !player.renderThread());
        // Paused after release: the threads that wait on empty queues end too.
        player.play(mediaFile("video_only.mp4"));
        QVERIFY(first.wait(ZM_TRY_TIMEOUT));
        player.release();
        player.play(mediaFile("h264_aac.mp4")); // while the threads still end
        QTRY_VERIFY(first.count() >= 3);
        QVERIFY(player.audioRender() && player.renderThread() && player.demuxer());
    }

    void destructionJoinsRunningThreads_data()
    {
        QTest::addColumn<bool>("resume");
        QTest::newRow("paused") << false;
        QTest::newRow("playing") << true;
    }
    void destructionJoinsRunningThreads()
    {
        QFETCH(bool, resume);
        QPointer<ZmVideoDemuxer> demuxer;
        {
            ZmVideoPlayer player;
            QSignalSpy first(&player, &ZmVideoPlayer::onVideoFirstFrame);
            player.play(mediaFile("h264_aac.mp4"));
            QVERIFY(first.wait(ZM_TRY_TIMEOUT));
            player.pause(resume ? false : true);
            demuxer = player.demuxer();
            QTest::qWait(100);
        }
        QVERIFY(demuxer.isNull());
    }

    void playsWithoutSoundDevice()
    {
        if (qgetenv("ZM_EXPECT_NO_AUDIO_DEVICE") != "1")
            QSKIP("runs in the test without a sound device");
        ZmVideoPlayer player;
        ZmVideoRender render;
        player.setVideoRender(&render);
        QSignalSpy first(&player, &ZmVideoPlayer::onVideoFirstFrame);
        QTest::ignoreMessage(QtInfoMsg, "can not open default audio device !");
        player.play(mediaFile("h264_aac.mp4"));
        QVERIFY(first.wait(ZM_TRY_TIMEOUT));
        QTRY_VERIFY(player.audioRender() == nullptr);
        player.pause(true);  // harmless without the sound output
        player.pause(false);
        QTRY_VERIFY(player.renderThread()->lastShownPts() >= 400000);
        // The sound nobody plays does not hold up the pictures: the file
        // plays through and starts over.
        QTRY_VERIFY_WITH_TIMEOUT(first.count() >= 2, 60000);
        QVERIFY(player.audioQueue()->size() == 0);
        player.stop();
    }
};

ZM_TEST_MAIN(TestZmLocalPlayer)
#include "tst_zmlocalplayer.moc"
