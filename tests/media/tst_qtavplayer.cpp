// The player library stand-in: what the video viewer, the recording previewer
// and the courseware overlays rely on.
#include "mediatestutil.h"
#include "zmtestmain.h"

#include <QtAV/QtAV.h>

#include "view/classroom/web/zmvideomanager.h"

#include <QProcess>
#include <QSignalSpy>
#include <QThread>

#include <memory>

using namespace QtAV;

namespace {

// Records the player's signals in the order they come.
struct SignalLog
{
    QStringList events;
    QList<qint64> positions;
    qint64 duration = -1;

    explicit SignalLog(AVPlayer *player)
    {
        QObject::connect(player, &AVPlayer::durationChanged, player, [this](qint64 d) {
            duration = d;
            events << QStringLiteral("duration");
        });
        QObject::connect(player, &AVPlayer::started, player, [this] { events << QStringLiteral("started"); });
        QObject::connect(player, &AVPlayer::paused, player,
                         [this](bool p) { events << (p ? QStringLiteral("paused") : QStringLiteral("resumed")); });
        QObject::connect(player, &AVPlayer::stopped, player, [this] { events << QStringLiteral("stopped"); });
        QObject::connect(player, &AVPlayer::error, player, [this] { events << QStringLiteral("error"); });
        QObject::connect(player, &AVPlayer::positionChanged, player, [this](qint64 p) { positions << p; });
    }
    int count(const QString &e) const { return events.count(e); }
};

// Delivers every report already on its way to this thread. Once the player's
// worker has ended (stopped, or the end reached) nothing more can come, so
// what holds after this holds for good.
void deliverPending()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

// Reported positions from index `from` on never go back.
bool risesFrom(const QList<qint64> &positions, int from, QString *why)
{
    for (int i = qMax(1, from + 1); i < positions.size(); ++i) {
        if (positions[i] < positions[i - 1]) {
            *why = QStringLiteral("%1 after %2").arg(positions[i]).arg(positions[i - 1]);
            return false;
        }
    }
    return true;
}

struct Fixture
{
    std::unique_ptr<AVPlayer> player{new AVPlayer};
    std::unique_ptr<VideoRenderer> renderer{VideoRenderer::create(VideoRendererId_Widget)};
    SignalLog log{player.get()};
    Fixture(MediaEndAction action = MediaEndAction_KeepDisplay)
    {
        player->setRenderer(renderer.get());
        player->setMediaEndAction(action);
        player->setVideoDecoderPriority({QStringLiteral("FFmpeg")});
    }
};

} // namespace

class TestQtAVPlayer : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        ZM_REQUIRE_MEDIA();
        setLogLevel(LogOff);
    }

    void playsToTheEnd_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<bool>("hasVideo");
        QTest::newRow("h264+aac") << "h264_aac.mp4" << qint64(2000) << true;
        QTest::newRow("vp9+opus") << "vp9_opus.webm" << qint64(1000) << true;
        QTest::newRow("pictures only") << "video_only.mp4" << qint64(1000) << true;
        QTest::newRow("sound only") << "audio_only.m4a" << qint64(1000) << false;
        QTest::newRow("with subtitles") << "with_subtitle.mkv" << qint64(2000) << true;
    }
    void playsToTheEnd()
    {
        QFETCH(QString, file);
        QFETCH(qint64, duration);
        QFETCH(bool, hasVideo);
        Fixture f;
        f.player->setFile(mediaFile(file));
        QVERIFY(!f.player->isPlaying());
        f.player->play();
        QVERIFY(f.player->isPlaying());
        // The media plays in real time, however slowly the test runs.
        QTRY_COMPARE_WITH_TIMEOUT(f.log.count("stopped"), 1, 60000);
        // Everything the worker sent has been dealt with: nothing follows.
        const qint64 frames = f.renderer->frameCount();
        const int reports = f.log.positions.size();
        deliverPending();
        QCOMPARE(f.log.positions.size(), reports);
        QCOMPARE(f.renderer->frameCount(), frames);

        QCOMPARE(f.log.events, (QStringList{"duration", "started", "stopped"}));
        // The length the file states, not a time measured here.
        QVERIFY2(qAbs(f.log.duration - duration) <= 100, qPrintable(QString::number(f.log.duration)));
        QCOMPARE(f.player->duration(), f.log.duration);
        QVERIFY(!f.log.positions.isEmpty());
        // However late the worker's turns come, the position only rises, and
        // never beyond the media's end.
        QString why;
        QVERIFY2(risesFrom(f.log.positions, 0, &why), qPrintable(why));
        QCOMPARE(f.log.positions.last(), f.log.duration);
        QVERIFY(!f.player->isPlaying());
        if (hasVideo) {
            // Late pictures may be dropped (how many depends on the machine's
            // speed), none is shown twice (the files hold 25 pictures a
            // second), and with the keep-display action the last one stays.
            QVERIFY2(frames >= 1 && frames <= f.log.duration / 40 + 1, qPrintable(QString::number(frames)));
            QVERIFY(!f.renderer->currentImage().isNull());
        } else {
            QCOMPARE(f.renderer->frameCount(), qint64(0));
        }
    }

    // Stereo at 44.1 kHz, then mono at 22.05 kHz, in one stream: all of it
    // plays.
    void soundChangingLayoutPlaysThrough()
    {
        Fixture f;
        f.player->play(mediaFile("layout_change.mp3"));
        QTRY_COMPARE_WITH_TIMEOUT(f.log.count("stopped"), 1, 60000);
        QVERIFY(!f.log.positions.isEmpty());
        QVERIFY2(f.log.positions.last() >= 1900, qPrintable(QString::number(f.log.positions.last())));
    }

    void defaultEndActionClearsThePicture()
    {
        Fixture f(MediaEndAction_Default);
        f.player->play(mediaFile("video_only.mp4"));
        QTRY_VERIFY(f.renderer->frameCount() > 0);
        QTRY_COMPARE(f.log.count("stopped"), 1);
        QVERIFY(f.renderer->currentImage().isNull());
    }

    void pauseSeekAndStop()
    {
        Fixture f;
        f.player->audio()->setVolume(0.5);
        QCOMPARE(f.player->audio()->volume(), 0.5);
        // 20 s long: still playing when the test pauses and stops it.
        f.player->play(mediaFile("long_h264_aac.mp4"));
        QTRY_COMPARE(f.log.count("started"), 1);
        QTRY_VERIFY(f.player->position() >= 200);

        // While this thread is busy, the worker's reports wait in its queue.
        // Those made before the pause are dropped: position and picture hold
        // from the call on, and once the worker sees the pause it sends
        // nothing. (A slower machine only leaves fewer reports to drop.)
        QThread::msleep(300);
        f.player->pause(true);
        f.player->pause(true); // no second signal
        QVERIFY(f.player->isPaused());
        QVERIFY(f.player->isPlaying());
        const qint64 held = f.player->position();
        const qint64 frames = f.renderer->frameCount();
        QTest::qWait(300);
        QCOMPARE(f.player->position(), held);
        QCOMPARE(f.renderer->frameCount(), frames);

        // Seeking while paused shows the picture at the new place; the
        // position stays the sought one until playing again.
        const qint64 middle = f.player->duration() / 2;
        QVERIFY(middle >= 9900);
        f.player->seek(0.5);
        QCOMPARE(f.player->position(), middle);
        QTRY_VERIFY(f.renderer->frameCount() > frames);
        QCOMPARE(f.player->position(), middle);
        f.player->pause(false);
        QTRY_VERIFY(f.player->position() >= middle + 200);

        // A seek while playing: no report from before it arrives after it.
        // (The file goes on for 8 s more: still playing when stopped below.)
        QThread::msleep(300);
        const qint64 ahead = middle + 2000;
        f.player->seek(ahead);
        QCOMPARE(f.player->position(), ahead);
        QTRY_VERIFY(f.player->position() >= ahead + 200);

        const int atMiddle = f.log.positions.indexOf(middle);
        const int atAhead = f.log.positions.indexOf(ahead, qMax(0, atMiddle));
        QVERIFY(atMiddle >= 0 && atAhead > atMiddle);
        QString why;
        QVERIFY2(risesFrom(f.log.positions.mid(0, atAhead), atMiddle, &why), qPrintable(why));
        QVERIFY2(risesFrom(f.log.positions, atAhead, &why), qPrintable(why));

        f.player->stop();
        QVERIFY(!f.player->isPlaying());
        QVERIFY(f.renderer->currentImage().isNull());
        QCOMPARE(f.player->position(), qint64(0));
        QCOMPARE(f.log.events, (QStringList{"duration", "started", "paused", "resumed", "stopped"}));
        // stop() has ended the worker: what it sent before is dropped.
        const int reports = f.log.positions.size();
        const qint64 shown = f.renderer->frameCount();
        deliverPending();
        QCOMPARE(f.log.events.size(), 5);
        QCOMPARE(f.log.positions.size(), reports);
        QCOMPARE(f.renderer->frameCount(), shown);
        QCOMPARE(f.player->position(), qint64(0));
    }

    void callsWithoutPlaybackDoNothing()
    {
        Fixture f;
        f.player->pause(true);
        f.player->stop();
        f.player->seek(qint64(500));
        f.player->seek(0.5);
        f.player->play(); // no file yet
        QVERIFY(!f.player->isPlaying());
        deliverPending(); // (no worker ever ran)
        QVERIFY(f.log.events.isEmpty());
        QVERIFY(f.log.positions.isEmpty());
    }

    void badFilesFailCleanly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("not media") << mediaFile("broken.mp4");
        QTest::newRow("cut off") << mediaFile("truncated.mp4");
        QTest::newRow("missing") << mediaFile("no_such_file.mp4");
    }
    void badFilesFailCleanly()
    {
        QFETCH(QString, path);
        Fixture f;
        f.player->play(path);
        QTRY_COMPARE(f.log.count("stopped"), 1);
        QCOMPARE(f.log.events, (QStringList{"error", "stopped"}));
        QVERIFY(!f.player->isPlaying());
        // The player is usable again.
        f.player->play(mediaFile("video_only.mp4"));
        QTRY_COMPARE(f.log.count("started"), 1);
    }

    void playingAnotherFileStopsTheFirst()
    {
        Fixture f;
        f.player->play(mediaFile("h264_aac.mp4"));
        QTRY_COMPARE(f.log.count("started"), 1);
        f.player->play(mediaFile("vp9_opus.webm"));
        QTRY_COMPARE(f.log.count("started"), 2);
        // (The second file is short: it may have ended already.)
        QCOMPARE(f.log.events.mid(0, 5), (QStringList{"duration", "started", "stopped", "duration", "started"}));
        QTRY_VERIFY(f.renderer->currentImage().width() == 160);
        QCOMPARE(f.player->file(), mediaFile("vp9_opus.webm"));
    }

    // A player stopped just before the application ends: the worker it let
    // go of has closed its sound output by the time the application object
    // is gone, before the process tears down the sound library (which a
    // worker still closing would crash into).
    void workersEndWithTheApplication()
    {
        for (int run = 0; run < 3; ++run) {
            QProcess peer;
            peer.start(qEnvironmentVariable("ZM_QTAV_EXIT_PEER"), {mediaFile("h264_aac.mp4")});
            QVERIFY(peer.waitForFinished(120000));
            QCOMPARE(peer.exitStatus(), QProcess::NormalExit);
            QCOMPARE(peer.exitCode(), 0);
            QCOMPARE(QString::fromLatin1(peer.readAllStandardOutput()).trimmed(), QStringLiteral("users 0"));
        }
    }

    void pauseActionHoldsTheEnd()
    {
        Fixture f(MediaEndAction_Pause);
        f.player->play(mediaFile("audio_only.m4a"));
        QTRY_COMPARE(f.log.count("paused"), 1);
        QVERIFY(f.player->isPlaying());
        QVERIFY(f.player->isPaused());
        QCOMPARE(f.player->position(), f.player->duration());
        f.player->stop();
        QCOMPARE(f.log.events, (QStringList{"duration", "started", "paused", "stopped"}));
    }

    void rendererMayGoFirst()
    {
        Fixture f;
        f.player->play(mediaFile("h264_aac.mp4"));
        QTRY_VERIFY(f.renderer->frameCount() > 2);
        f.renderer.reset();
        QCOMPARE(f.player->renderer(), static_cast<VideoRenderer *>(nullptr));
        // The rest of the file plays with nowhere for its pictures to go.
        QTRY_COMPARE_WITH_TIMEOUT(f.log.count("stopped"), 1, 60000);
        QCOMPARE(f.log.positions.last(), f.log.duration);
        // And a stop without a renderer.
        f.player->play();
        QTRY_COMPARE(f.log.count("started"), 2);
        f.player->stop();
        QCOMPARE(f.log.count("stopped"), 2);
    }

    void sharedPlayerIsSetUpOnce()
    {
        ZmVideoManager *manager = ZmVideoManager::instance();
        QCOMPARE(ZmVideoManager::instance(), manager);
        AVPlayer *player = manager->player();
        QVERIFY(player && !player->parent());
        QVERIFY(manager->renderer());
        QCOMPARE(player->renderer(), manager->renderer());
        QCOMPARE(manager->renderer()->id(), VideoRendererId_Widget);
        QVERIFY(manager->renderer()->widget());
        QCOMPARE(player->mediaEndAction(), MediaEndAction(MediaEndAction_KeepDisplay));
        QCOMPARE(player->videoDecoderPriority(), QStringList{"FFmpeg"});
        QCOMPARE(logLevel(), LogOff);
        // Plays like any player; the last picture stays at the end.
        QSignalSpy stopped(player, &AVPlayer::stopped);
        player->setFile(mediaFile("video_only.mp4"));
        player->play();
        QVERIFY(stopped.wait(ZM_TRY_TIMEOUT));
        QVERIFY(!manager->renderer()->currentImage().isNull());
    }

    void widgetRendererKeepsTheAspectRatio()
    {
        std::unique_ptr<VideoRenderer> r(VideoRenderer::create(VideoRendererId_Widget));
        QCOMPARE(r->id(), VideoRendererId_Widget);
        QVERIFY(VideoRenderer::create(12345) == nullptr);
        QWidget *w = r->widget();
        w->resize(200, 100);
        QImage red(40, 40, QImage::Format_ARGB32);
        red.fill(Qt::red);
        r->receive(red);
        const QImage shot = w->grab().toImage();
        QCOMPARE(shot.pixelColor(100, 50), QColor(Qt::red));
        QCOMPARE(shot.pixelColor(10, 50), QColor(Qt::black)); // bars beside the square picture
        r->receive(QImage());
        QCOMPARE(w->grab().toImage().pixelColor(100, 50), QColor(Qt::black));
    }
};

ZM_TEST_MAIN(TestQtAVPlayer)
#include "tst_qtavplayer.moc"
