// The lesson recording for real, under an X server: the recorder captures the
// classroom window and the tone microphone into an MP4 that the program's own
// local player opens and decodes - after Close, after a kick-off, and after
// the recording process was killed in the middle.
#include "classroomfixture.h"
#include "zmtestmain.h"

#include "agora/zmagoralivenotify.h"
#include "view/classroom/video/zmclasscontrol.h"
#include "view/classroom/video/zmvideoviewdelegate.h"
#include "video/zmvideodemuxer.h"

#include <libmedia.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libswscale/swscale.h>
}

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>

using namespace ZmClassroomTest;

namespace {

const QColor kWindowColour(0x2f, 0x29, 0x45);

struct Playback
{
    double durationS = 0;
    int videoStreams = 0;
    int audioStreams = 0;
    int pictures = 0;
    int soundBlocks = 0;
    QSize size;
    double windowShare = 0; // of the last picture: share of points in the window's colour
    QImage first;           // the first picture
    QImage last;            // the last picture
};

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

// Sampled on a grid: how much of the picture shows the window's background.
double windowShare(const QImage &image)
{
    int hits = 0, all = 0;
    for (int y = 4; y < image.height(); y += 16) {
        for (int x = 4; x < image.width(); x += 16, ++all)
            hits += near(image.pixelColor(x, y), kWindowColour);
    }
    return all ? double(hits) / all : 0;
}

// Opens the file as the local player does and decodes up to `pictures`
// pictures (or until the file has started over).
Playback play(const QString &path, int pictures)
{
    Playback p;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) == 0) {
        if (avformat_find_stream_info(fmt, nullptr) >= 0) {
            p.durationS = fmt->duration > 0 ? double(fmt->duration) / AV_TIME_BASE : 0;
            for (unsigned i = 0; i < fmt->nb_streams; ++i) {
                const AVMediaType type = fmt->streams[i]->codecpar->codec_type;
                p.videoStreams += type == AVMEDIA_TYPE_VIDEO;
                p.audioStreams += type == AVMEDIA_TYPE_AUDIO;
            }
        }
        avformat_close_input(&fmt);
    }

    ZmSyncQueue<ZmVideoFramePtr> video;
    ZmSyncQueue<ZmAudioFramePtr> audio;
    ZmVideoDemuxer demuxer;
    demuxer.setVideoQueue(&video);
    demuxer.setAudioQueue(&audio);
    demuxer.setPath(path);
    QElapsedTimer timer;
    timer.start();
    int firsts = 0;
    while ((p.pictures < pictures || (p.audioStreams > 0 && p.soundBlocks == 0)) && timer.elapsed() < 120000) {
        bool any = false;
        if (ZmVideoFramePtr v = video.pop(false)) {
            any = true;
            if (v->firstFrame && ++firsts > 1)
                break; // the whole file was read
            ++p.pictures;
            p.size = v->image->size();
            p.windowShare = windowShare(*v->image);
            if (p.first.isNull())
                p.first = *v->image;
            p.last = *v->image;
        }
        if (audio.pop(false)) {
            any = true;
            ++p.soundBlocks;
        }
        if (!any)
            QThread::msleep(2);
    }
    demuxer.requestInterruption();
    video.setClosed(true);
    audio.setClosed(true);
    demuxer.wait();
    return p;
}

// One decoded picture of a file: its time (in picture times of the
// recording's rate) and its colour in the middle.
struct Shown
{
    long long tick = 0;
    QColor colour;
};

struct Timeline
{
    QVector<Shown> pictures;
    long long endTick = -1; // where the video stream ends
};

// Decodes every picture of the file's video stream with FFmpeg, as a player
// does: each one is shown from its own time to the next one's.
Timeline decodeTimeline(const QString &path, int fps)
{
    Timeline t;
    AVFormatContext *fmt = nullptr;
    if (avformat_open_input(&fmt, path.toUtf8().constData(), nullptr, nullptr) != 0)
        return t;
    const int index = avformat_find_stream_info(fmt, nullptr) >= 0
                          ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                          : -1;
    if (index < 0) {
        avformat_close_input(&fmt);
        return t;
    }
    AVStream *st = fmt->streams[index];
    const AVCodec *codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext *ctx = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(ctx, st->codecpar);
    AVFrame *frame = av_frame_alloc();
    AVPacket *pkt = av_packet_alloc();
    const AVRational tick{1, fps};
    if (st->duration > 0)
        t.endTick = av_rescale_q(st->start_time == AV_NOPTS_VALUE ? 0 : st->start_time, st->time_base, tick)
                    + av_rescale_q(st->duration, st->time_base, tick);
    auto drain = [&] {
        while (avcodec_receive_frame(ctx, frame) == 0) {
            Shown s;
            s.tick = av_rescale_q(frame->best_effort_timestamp, st->time_base, tick);
            // The middle point, converted from YUV by hand (BT.601, limited range).
            const int x = frame->width / 2, y = frame->height / 2;
            const int Y = frame->data[0][y * frame->linesize[0] + x] - 16;
            const int U = frame->data[1][(y / 2) * frame->linesize[1] + x / 2] - 128;
            const int V = frame->data[2][(y / 2) * frame->linesize[2] + x / 2] - 128;
            s.colour = QColor(qBound(0, int(1.164 * Y + 1.596 * V), 255), qBound(0, int(1.164 * Y - 0.392 * U - 0.813 * V), 255),
                              qBound(0, int(1.164 * Y + 2.017 * U), 255));
            t.pictures << s;
        }
    };
    if (avcodec_open2(ctx, codec, nullptr) == 0) {
        while (av_read_frame(fmt, pkt) >= 0) {
            if (pkt->stream_index == index && avcodec_send_packet(ctx, pkt) == 0)
                drain();
            av_packet_unref(pkt);
        }
        avcodec_send_packet(ctx, nullptr);
        drain();
    }
    av_packet_free(&pkt);
    av_frame_free(&frame);
    avcodec_free_context(&ctx);
    avformat_close_input(&fmt);
    return t;
}

LibMediaStats stats()
{
    LibMediaStats s{};
    libmedia_get_stats(&s);
    return s;
}

int countBoxes(const QString &path, const QByteArray &box)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? int(f.readAll().count(box)) : 0;
}

} // namespace

class TestZmLessonRecording : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<RoomWindow> m_room;
    QLabel *m_clock = nullptr;

    void showClassroom()
    {
        m_room.reset(new RoomWindow);
        QWidget *w = m_room->window.get();
        QCOMPARE(w->windowTitle(), QStringLiteral("Zemiko Live Room"));
        w->setWindowFlags(Qt::FramelessWindowHint);
        w->setAttribute(Qt::WA_StyledBackground);
        w->setAutoFillBackground(true);
        QPalette pal = w->palette();
        pal.setColor(QPalette::Window, kWindowColour);
        w->setPalette(pal);
        // Something that changes on the screen while it is recorded.
        m_clock = new QLabel(m_room->form.widgetRight);
        m_room->form.rightLayout->addWidget(m_clock);
        auto *timer = new QTimer(m_clock);
        connect(timer, &QTimer::timeout, m_clock, [this] { m_clock->setText(QTime::currentTime().toString("hh:mm:ss.zzz")); });
        timer->start(40);
        w->setGeometry(100, 80, 960, 640); // the form is at least 900 x 600
        w->show();
        QVERIFY(QTest::qWaitForWindowExposed(w));
    }

    void waitForPictures(long long count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(stats().framesWritten >= count, 120000);
    }

    // Only pictures that differ from the one before are in the file: until
    // the window changed often enough.
    void waitForEncoded(long long count)
    {
        QTRY_VERIFY_WITH_TIMEOUT(stats().framesEncoded >= count, 120000);
    }

    void verifyPlays(const QString &file, int minPictures)
    {
        QVERIFY(QFileInfo(file).size() > 0);
        const Playback p = play(file, minPictures);
        QVERIFY2(p.durationS > 0, qPrintable(QString::number(p.durationS)));
        QCOMPARE(p.videoStreams, 1);
        QCOMPARE(p.audioStreams, 1);
        QVERIFY2(p.pictures >= minPictures, qPrintable(QString::number(p.pictures)));
        QVERIFY(p.soundBlocks > 0);
        QCOMPARE(p.size, QSize(960, 640));
        QVERIFY2(p.windowShare > 0.3, qPrintable(QString::number(p.windowShare)));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(!qgetenv("DISPLAY").isEmpty());
        enter(kTeacher);
        startSession(kTeacher);
    }

    void init()
    {
        enter(kTeacher);
        showClassroom();
    }

    void cleanup()
    {
        libmedia_stop_record(1);
        m_room.reset();
    }

    // The first student's join starts the recording of the window; Close
    // (tiles, then the recorder) completes a file that plays.
    void recordedLessonPlays()
    {
        ZmVideoViewDelegate area(&m_room->form);
        emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(kStudent17);
        QVERIFY(area.isRecording());
        waitForPictures(20);
        waitForEncoded(15);
        const LibMediaStats running = stats();
        QVERIFY(running.running);
        QCOMPARE(running.width, 960);
        QCOMPARE(running.height, 640);
        // A second start while it runs starts no second recorder.
        QCOMPARE(libmedia_start_record("/tmp/never.mp4", 15, 0), 0);
        QVERIFY(!QFileInfo::exists("/tmp/never.mp4"));
        area.closeRoom();
        QVERIFY(!area.isRecording());
        const LibMediaStats done = stats();
        QVERIFY(!done.running && !done.failed);
        QVERIFY(done.framesBlack < done.framesWritten);
        QVERIFY(done.audioSamples > 0);
        verifyPlays(area.recordFile(), 15);
    }

    // A supervisor's kick-off ends the recording with a complete file.
    void kickedOffLessonPlays()
    {
        auto *area = new ZmVideoViewDelegate(&m_room->form);
        emit ZmAgoraLiveNotify::instance().onAgoraLiveUserJoin(kStudent17);
        waitForPictures(20);
        waitForEncoded(15);
        ZmAgoraLiveNotify::instance().dispatchMessage(QStringLiteral("classcontrol"),
                                                      ZmClassControl::kickOff(kTeacher).toVariantMap(), kSupervisor,
                                                      kTeacher, ZmAgoraLiveNotify::SenderVouched);
        QVERIFY(!area->isRecording());
        QVERIFY(!stats().running);
        const QString file = area->recordFile();
        delete area;
        verifyPlays(file, 15);
    }

    // A recording whose process was killed still plays up to its last
    // complete fragment.
    void killedRecorderLeavesAPlayableFile()
    {
        const QString file = ZmTest::sandboxPath() + QStringLiteral("/killed.mp4");
        QProcess recorder;
        recorder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        recorder.start(QCoreApplication::applicationDirPath() + QStringLiteral("/zm_media_record"),
                       {"--out", file, "--title", "Zemiko Live Room", "--audio", "Tone microphone", "--seconds", "0"});
        QVERIFY(recorder.waitForStarted(30000));
        // Three fragments are on disk (one a second).
        QTRY_VERIFY_WITH_TIMEOUT(countBoxes(file, "moof") >= 3, 120000);
        recorder.kill();
        QVERIFY(recorder.waitForFinished(30000));
        QCOMPARE(recorder.exitStatus(), QProcess::CrashExit);
        QCOMPARE(countBoxes(file, "mfra"), 0); // never completed
        // Each complete fragment holds a key picture at least (the window
        // changes as often as the machine lets its clock run).
        verifyPlays(file, 2);
    }

    // The recording shows the classroom window's own contents and its tool
    // windows (the video tiles are such), never another program's window
    // above it, nor anything outside it.
    void windowsAboveAreNotRecorded()
    {
        QWidget *room = m_room->window.get();
        // A window of the classroom's own (a tool window, like a video tile).
        auto *tile = new QWidget(m_room->form.widgetRight, Qt::Tool | Qt::FramelessWindowHint);
        tile->setAutoFillBackground(true);
        QPalette green = tile->palette();
        green.setColor(QPalette::Window, Qt::green);
        tile->setPalette(green);
        tile->setGeometry(room->x() + 20, room->y() + 20, 200, 150);
        tile->show();
        QVERIFY(QTest::qWaitForWindowExposed(tile));
        // Another program's window over most of the classroom.
        QWidget foreign(nullptr, Qt::FramelessWindowHint);
        foreign.setAutoFillBackground(true);
        QPalette red = foreign.palette();
        red.setColor(QPalette::Window, Qt::red);
        foreign.setPalette(red);
        foreign.setGeometry(room->x() + 240, room->y() + 100, 700, 520);
        foreign.show();
        QVERIFY(QTest::qWaitForWindowExposed(&foreign));

        const QString file = ZmTest::sandboxPath() + QStringLiteral("/covered.mp4");
        libmedia_set_record_window_titile("Zemiko Live Room");
        QCOMPARE(libmedia_start_record(file.toUtf8().constData(), 15, LIBMEDIA_FLAG_NO_AUDIO), 1);
        waitForPictures(10);
        waitForEncoded(5);
        QCOMPARE(libmedia_stop_record(1), 1);
        const LibMediaStats s = stats();
        QCOMPARE(s.framesBlack, 0LL);
        QCOMPARE(QSize(s.width, s.height), QSize(960, 640));
        const Playback p = play(file, 5);
        QVERIFY(p.pictures >= 5);
        QVERIFY(!p.last.isNull());
        QVERIFY(p.last.save(ZmTest::sandboxPath() + QStringLiteral("/covered-last.png")));
        // The foreign window covers 59 % of the classroom on the screen: in
        // the recording none of it shows, the classroom does, from the first
        // picture on (the window's covered parts are drawn again once its
        // contents are kept off the screen).
        auto redPoints = [](const QImage &picture) {
            int points = 0;
            for (int y = 4; y < picture.height(); y += 16)
                for (int x = 4; x < picture.width(); x += 16)
                    points += near(picture.pixelColor(x, y), Qt::red);
            return points;
        };
        QVERIFY(p.first.save(ZmTest::sandboxPath() + QStringLiteral("/covered-first.png")));
        QCOMPARE(redPoints(p.first), 0);
        QCOMPARE(redPoints(p.last), 0);
        QVERIFY2(p.windowShare > 0.3, qPrintable(QString::number(p.windowShare)));
        QVERIFY2(near(p.last.pixelColor(120, 95), Qt::green), qPrintable(p.last.pixelColor(120, 95).name()));
        delete tile;
    }

    // A window that changes only at known moments: only the changed pictures
    // (and a key picture a second) are encoded, and the file shows each
    // colour from the moment it was on the window, up to the recording's
    // end, for a player that shows a picture until the next one's time as
    // for a decoding at the constant rate.
    void unchangedPicturesCostNothingAndKeepTheirTime()
    {
        m_room.reset();
        const QVector<QColor> colours{QColor(200, 40, 40), QColor(40, 190, 40), QColor(40, 40, 200),
                                      QColor(220, 220, 60)};
        QWidget still(nullptr, Qt::FramelessWindowHint);
        still.setWindowTitle(QStringLiteral("Zemiko Still Window"));
        still.setAutoFillBackground(true);
        auto paintIn = [&still](const QColor &c) {
            QPalette pal = still.palette();
            pal.setColor(QPalette::Window, c);
            still.setPalette(pal);
            still.repaint();
        };
        paintIn(colours[0]);
        still.setGeometry(60, 60, 320, 240);
        still.show();
        QVERIFY(QTest::qWaitForWindowExposed(&still));
        // The X server shows what the window painted (the request goes after
        // the drawing on the same connection).
        auto serverShows = [&still](const QColor &c) {
            const QImage shot = still.screen()->grabWindow(still.winId()).toImage();
            return !shot.isNull() && near(shot.pixelColor(shot.width() / 2, shot.height() / 2), c);
        };
        QTRY_VERIFY(serverShows(colours[0]));

        const QString file = ZmTest::sandboxPath() + QStringLiteral("/still.mp4");
        libmedia_set_record_window_titile("Zemiko Still Window");
        QCOMPARE(libmedia_start_record(file.toUtf8().constData(), 15, LIBMEDIA_FLAG_NO_AUDIO), 1);
        // Each change happens after picture time `from` and is in the file
        // by picture time `by`.
        QVector<long long> from, by;
        const long long gaps[] = {10, 20, 25};
        for (int i = 1; i < colours.size(); ++i) {
            waitForPictures(gaps[i - 1] + (by.isEmpty() ? 0 : by.last()));
            from << stats().framesWritten;
            paintIn(colours[i]);
            QTRY_VERIFY(serverShows(colours[i]));
            // Of the pictures encoded from here on, the first may have been
            // captured before the change reached the server; the second
            // shows it. Its time is counted as written just after it.
            const long long encoded = stats().framesEncoded;
            QTRY_VERIFY_WITH_TIMEOUT(stats().framesEncoded >= encoded + 2, 120000);
            by << stats().framesWritten + 1;
        }
        waitForPictures(by.last() + 20);
        QCOMPARE(libmedia_stop_record(1), 1);
        const LibMediaStats s = stats();
        QCOMPARE(s.failed, 0);
        QCOMPARE(s.framesBlack, 0LL);
        // Three changes in some 8 seconds: a few pictures encoded, not one a
        // picture time.
        const long long seconds = s.framesWritten / 15 + 1;
        QVERIFY2(s.framesEncoded <= 2 * (colours.size() - 1) + seconds + 2,
                 qPrintable(QStringLiteral("%1 of %2").arg(s.framesEncoded).arg(s.framesWritten)));

        const Timeline t = decodeTimeline(file, 15);
        QCOMPARE(t.pictures.size(), int(s.framesEncoded));
        QCOMPARE(t.endTick, s.framesWritten); // the last picture lasts to the end
        QCOMPARE(t.pictures.first().tick, 0LL);
        // The picture shown at each picture time, as a constant-rate decoding
        // gives it: the latest picture whose time has come.
        int shown = 0, colour = 0;
        QVector<long long> changedAt;
        for (long long tick = 0; tick < t.endTick; ++tick) {
            while (shown + 1 < t.pictures.size() && t.pictures[shown + 1].tick <= tick)
                ++shown;
            const QColor c = t.pictures[shown].colour;
            if (!near(c, colours[colour])) {
                QVERIFY2(colour + 1 < colours.size() && near(c, colours[colour + 1]),
                         qPrintable(QStringLiteral("picture time %1 shows %2").arg(tick).arg(c.name())));
                ++colour;
                changedAt << tick;
            }
        }
        QCOMPARE(changedAt.size(), colours.size() - 1);
        for (int i = 0; i < changedAt.size(); ++i) {
            QVERIFY2(changedAt[i] >= from[i] && changedAt[i] < by[i],
                     qPrintable(QStringLiteral("change %1 at %2, not in [%3, %4)")
                                    .arg(i).arg(changedAt[i]).arg(from[i]).arg(by[i])));
        }
    }

    // Without the titled window the pictures are black, the file is sound.
    void missingWindowRecordsBlack()
    {
        const QString file = ZmTest::sandboxPath() + QStringLiteral("/black.mp4");
        libmedia_set_record_window_titile("No such window");
        QCOMPARE(libmedia_start_record(file.toUtf8().constData(), 15, LIBMEDIA_FLAG_NO_AUDIO), 1);
        // An unchanging black picture is encoded once a second (a key picture).
        waitForPictures(31);
        QCOMPARE(libmedia_stop_record(1), 1);
        QCOMPARE(libmedia_stop_record(1), 0);
        const LibMediaStats s = stats();
        QCOMPARE(s.framesBlack, s.framesWritten);
        QCOMPARE(s.width, 1280);
        const Playback p = play(file, 3);
        QVERIFY(p.pictures >= 3);
        QCOMPARE(p.audioStreams, 0);
        QCOMPARE(p.windowShare, 0.0);
    }
};

ZM_TEST_MAIN(TestZmLessonRecording)
#include "tst_zmlessonrecording.moc"
