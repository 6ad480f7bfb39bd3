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
#include <libavformat/avformat.h>
}

#include <QElapsedTimer>
#include <QLabel>
#include <QProcess>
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
    while ((p.pictures < pictures || p.soundBlocks == 0) && timer.elapsed() < 120000) {
        bool any = false;
        if (ZmVideoFramePtr v = video.pop(false)) {
            any = true;
            if (v->firstFrame && ++firsts > 1)
                break; // the whole file was read
            ++p.pictures;
            p.size = v->image->size();
            p.windowShare = windowShare(*v->image);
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
        verifyPlays(file, 5);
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
        QCOMPARE(libmedia_stop_record(1), 1);
        const LibMediaStats s = stats();
        QCOMPARE(s.framesBlack, 0LL);
        QCOMPARE(QSize(s.width, s.height), QSize(960, 640));
        const Playback p = play(file, 5);
        QVERIFY(p.pictures >= 5);
        QVERIFY(!p.last.isNull());
        QVERIFY(p.last.save(ZmTest::sandboxPath() + QStringLiteral("/covered-last.png")));
        // The foreign window covers 59 % of the classroom on the screen: in
        // the recording none of it shows, the classroom does.
        int redPoints = 0;
        for (int y = 4; y < p.last.height(); y += 16)
            for (int x = 4; x < p.last.width(); x += 16)
                redPoints += near(p.last.pixelColor(x, y), Qt::red);
        QCOMPARE(redPoints, 0);
        QVERIFY2(p.windowShare > 0.3, qPrintable(QString::number(p.windowShare)));
        QVERIFY2(near(p.last.pixelColor(120, 95), Qt::green), qPrintable(p.last.pixelColor(120, 95).name()));
        delete tile;
    }

    // Without the titled window the pictures are black, the file is sound.
    void missingWindowRecordsBlack()
    {
        const QString file = ZmTest::sandboxPath() + QStringLiteral("/black.mp4");
        libmedia_set_record_window_titile("No such window");
        QCOMPARE(libmedia_start_record(file.toUtf8().constData(), 15, LIBMEDIA_FLAG_NO_AUDIO), 1);
        waitForPictures(5);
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
