// The video viewer over the process's shared player: a playlist of two
// clips, previous and next, the panel, seeking by the bar, the time label,
// media without a duration, the last picture kept at the end, and the
// hand-back of the player on closing (or to a user who took it over), the
// sources it plays (web addresses, files of its folder), and a close that
// does not wait for a worker stuck on its source.
#include "zmtestmain.h"
#include "zmtestparts.h"

#include "ui_zmvideolistwidget.h"
#include "view/classroom/web/zmvideomanager.h"
#include "view/main/material/zmvideolistwidget.h"
#include "view/main/material/zmvideoviewer.h"

#include <QtAV/AVPlayer.h>
#include <QtAV/VideoRenderer.h>

#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVBoxLayout>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The folder of the clips: the viewers of these tests play files from it.
QString clipsDir()
{
    return QFileInfo(qEnvironmentVariable("ZM_CLIPS_DIR")).canonicalFilePath();
}

QString clip(const char *name)
{
    return clipsDir() + QLatin1Char('/') + QLatin1String(name);
}

std::unique_ptr<ZmVideoViewer> makeViewer()
{
    return std::make_unique<ZmVideoViewer>(nullptr, clipsDir());
}

// How many descriptors of this process are open on the file.
int openCount(const QString &path)
{
    int n = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot))
        if (QFile::symLinkTarget(fds.filePath(fd)) == path)
            ++n;
    return n;
}

QtAV::AVPlayer *player()
{
    return ZmVideoManager::instance()->player();
}

QWidget *picture()
{
    return ZmVideoManager::instance()->renderer()->widget();
}

bool explicitlyHidden(QWidget *w)
{
    return w->testAttribute(Qt::WA_WState_ExplicitShowHide) && w->testAttribute(Qt::WA_WState_Hidden);
}

using ZmTest::part;

// The parts of the viewer that the tests press and read.
struct ViewerParts
{
    explicit ViewerParts(QWidget *viewer)
        : btnClose(part<QPushButton>(viewer, "btnClose"))
        , btnNextVideo(part<QPushButton>(viewer, "btnNextVideo"))
        , btnPlay(part<QPushButton>(viewer, "btnPlay"))
        , btnPreVideo(part<QPushButton>(viewer, "btnPreVideo"))
        , btnVideoList(part<QPushButton>(viewer, "btnVideoList"))
        , labelTime(part<QLabel>(viewer, "labelTime"))
        , labelVideoName(part<QLabel>(viewer, "labelVideoName"))
        , progressBar(part<QProgressBar>(viewer, "progressBar"))
        , videoContent(part<QWidget>(viewer, "videoContent"))
    {
    }
    QPushButton *btnClose;
    QPushButton *btnNextVideo;
    QPushButton *btnPlay;
    QPushButton *btnPreVideo;
    QPushButton *btnVideoList;
    QLabel *labelTime;
    QLabel *labelVideoName;
    QProgressBar *progressBar;
    QWidget *videoContent;
};

// The playlist panel's list.
QListWidget *playlistOf(QWidget *viewer)
{
    return part<QListWidget>(viewer, "listWidget");
}

QStringList rows(ZmVideoViewer *viewer)
{
    QStringList texts;
    QListWidget *list = playlistOf(viewer);
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

QString artefactDir()
{
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/mediaviewers");
    QDir().mkpath(dir);
    return dir;
}

} // namespace

class TestZmVideoViewer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        for (const char *name : {"clip_one.mp4", "clip_two.mp4", "no_duration.h264"})
            QVERIFY2(QFileInfo(clip(name)).size() > 0, name);
    }

    void cleanup()
    {
        // No test leaves the shared player to the next.
        player()->stop();
        QCOMPARE(ZmVideoManager::instance()->holder(), nullptr);
    }

    void timeText_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<QString>("text");
        QTest::newRow("start") << qint64(0) << qint64(0) << "00 : 00 | 00 : 00";
        QTest::newRow("a known position") << qint64(5400) << qint64(20040) << "00 : 05 | 00 : 20";
        QTest::newRow("minutes wrap at the hour") << qint64((3600 + 120 + 3) * 1000) << qint64((3600 + 300 + 10) * 1000)
                                                  << "02 : 03 | 05 : 10";
        QTest::newRow("last second of a minute") << qint64(59999) << qint64(60000) << "00 : 59 | 01 : 00";
    }

    void timeText()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(QString, text);
        QCOMPARE(ZmVideoViewer::timeText(position, duration), text);
    }

    void progressValue_data()
    {
        QTest::addColumn<qint64>("position");
        QTest::addColumn<qint64>("duration");
        QTest::addColumn<int>("value"); // -1: no value, the bar stays
        QTest::newRow("unknown duration at 0") << qint64(0) << qint64(0) << -1;
        QTest::newRow("unknown duration while playing") << qint64(1500) << qint64(0) << -1;
        QTest::newRow("negative duration") << qint64(1500) << qint64(-40) << -1;
        QTest::newRow("past the end") << qint64(30000) << qint64(20000) << -1;
        QTest::newRow("a quarter") << qint64(5000) << qint64(20000) << 25;
        QTest::newRow("truncated toward zero") << qint64(1) << qint64(3) << 33;
        QTest::newRow("the end") << qint64(20000) << qint64(20000) << 100;
    }

    void progressValue()
    {
        QFETCH(qint64, position);
        QFETCH(qint64, duration);
        QFETCH(int, value);
        const std::optional<int> got = ZmVideoViewer::progressValue(position, duration, 100);
        QCOMPARE(got.has_value(), value >= 0);
        if (got)
            QCOMPARE(*got, value);
    }

    // %R: the viewer's folder, %P: the folder around it (outside it).
    void sources_data()
    {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<QString>("source"); // what the player opens; empty: refused
        QTest::addColumn<QString>("name");   // what the title and the panel show
        QTest::newRow("recording with # and %") << "%R/a b#1%41.mp4" << "%R/a b#1%41.mp4" << "a b#1%41.mp4";
        QTest::newRow("recording in a sub-folder") << "%R/sub/clip.mp4" << "%R/sub/clip.mp4" << "clip.mp4";
        QTest::newRow("dot-dot in the folder") << "%R/sub/../a b#1%41.mp4" << "%R/a b#1%41.mp4" << "";
        QTest::newRow("dot-dot out of the folder") << "%R/../out/x.mp4" << "" << "x.mp4";
        QTest::newRow("outside the folder") << "%P/out/x.mp4" << "" << "";
        QTest::newRow("folder name as a prefix") << "%R-other/x.mp4" << "" << "";
        QTest::newRow("link out of the folder") << "%R/link-out.mp4" << "" << "";
        QTest::newRow("pipe in the folder") << "%R/pipe.mp4" << "" << "";
        QTest::newRow("missing recording") << "%R/none.mp4" << "" << "";
        QTest::newRow("the folder itself") << "%R" << "" << "";
        QTest::newRow("relative path") << "rel/clip.mp4" << "" << "clip.mp4";
        QTest::newRow("file URL of a recording") << "file://%R/sub/clip.mp4" << "" << "clip.mp4";
        QTest::newRow("file URL of stdin") << "file:///dev/stdin" << "" << "";
        QTest::newRow("stdin") << "/dev/stdin" << "" << "";
        QTest::newRow("https") << "https://media.example/v/%E8%AF%BE.mp4" << "https://media.example/v/%E8%AF%BE.mp4"
                               << QStringLiteral("课.mp4");
        QTest::newRow("http with port") << "http://127.0.0.1:8080/r/1.mp4" << "http://127.0.0.1:8080/r/1.mp4" << "1.mp4";
        QTest::newRow("http without host") << "http:///etc/x.mp4" << "" << "x.mp4";
        QTest::newRow("decoder protocol") << "concat:/a.mp4|/b.mp4" << "" << "";
        QTest::newRow("pipe") << "pipe:0" << "" << "";
        QTest::newRow("tcp") << "tcp://10.0.0.1:9/x.mp4" << "" << "x.mp4";
        QTest::newRow("empty") << "" << "" << "";
    }

    void sources()
    {
        QFETCH(QString, entry);
        QFETCH(QString, source);
        QFETCH(QString, name);
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString parent = QFileInfo(top.path()).canonicalFilePath();
        const QString rec = parent + QStringLiteral("/rec");
        for (const QString &dir : {rec + "/sub", parent + "/out", rec + "-other"})
            QVERIFY(QDir().mkpath(dir));
        for (const QString &file : {rec + "/a b#1%41.mp4", rec + "/sub/clip.mp4", parent + "/out/x.mp4",
                                    rec + "-other/x.mp4"}) {
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly) && f.write("mp4") == 3);
        }
        QVERIFY(QFile::link(parent + "/out/x.mp4", rec + "/link-out.mp4"));
        QCOMPARE(::mkfifo(QFile::encodeName(rec + "/pipe.mp4").constData(), 0600), 0);
        const auto fill = [&](QString text) {
            return text.replace(QStringLiteral("%R"), rec).replace(QStringLiteral("%P"), parent);
        };
        QCOMPARE(ZmVideoViewer::playableSource(fill(entry), rec), fill(source));
        if (!name.isEmpty())
            QCOMPARE(ZmVideoListWidget::displayName(fill(entry)), name);
    }

    void playlist()
    {
        const QString one = clip("clip_one.mp4");
        const QString two = clip("clip_two.mp4");
        auto viewer = makeViewer();
        const ViewerParts form(viewer.get());
        QCOMPARE(viewer->size(), QSize(650, 500));
        QCOMPARE(form.labelTime->text(), QStringLiteral("00 : 00 | 00 : 00"));
        QCOMPARE(ZmVideoManager::instance()->holder(), viewer.get());
        QCOMPARE(picture()->parentWidget(), form.videoContent);

        viewer->setVideoList({one, two});
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
        QCOMPARE(form.labelVideoName->text(), QStringLiteral("clip_one.mp4"));
        QCOMPARE(rows(viewer.get()), QStringList({"clip_one.mp4", "clip_two.mp4"}));
        QCOMPARE(playlistOf(viewer.get())->currentRow(), 0);
        QCOMPARE(player()->file(), one);
        QVERIFY(!player()->isPlaying());
        QVERIFY(!picture()->isVisible()); // blank until play

        // The panel: hidden, shown and hidden by its button, 15 px in and 55 above the bottom.
        ZmVideoListWidget *panel = viewer->findChild<ZmVideoListWidget *>();
        QVERIFY(panel->isHidden());
        form.btnVideoList->click();
        QVERIFY(panel->isVisible());
        QCOMPARE(panel->pos(), QPoint(15, viewer->height() - panel->height() - 55));
        form.btnVideoList->click();
        QVERIFY(panel->isHidden());

        // Play: the first clip, its pictures in the viewer.
        QSignalSpy started(player(), &QtAV::AVPlayer::started);
        const qint64 framesBefore = ZmVideoManager::instance()->renderer()->frameCount();
        form.btnPlay->click();
        QTRY_COMPARE(started.size(), 1);
        QVERIFY(form.btnPlay->isChecked());
        QVERIFY(picture()->isVisible());
        QTRY_VERIFY(ZmVideoManager::instance()->renderer()->frameCount() > framesBefore);

        // Next and previous, each stopping at its end of the list.
        const struct { QPushButton *button; int index; } steps[] = {
            {form.btnNextVideo, 1}, {form.btnNextVideo, 1}, {form.btnPreVideo, 0}, {form.btnPreVideo, 0},
            {form.btnNextVideo, 1},
        };
        for (const auto &step : steps) {
            const int before = playlistOf(viewer.get())->currentRow();
            started.clear();
            step.button->click();
            QCOMPARE(playlistOf(viewer.get())->currentRow(), step.index);
            const QString file = step.index == 0 ? one : two;
            QCOMPARE(player()->file(), file);
            QCOMPARE(form.labelVideoName->text(), QFileInfo(file).fileName());
            QCOMPARE(playlistOf(viewer.get())->currentRow(), step.index);
            if (before != step.index)
                QTRY_COMPARE(started.size(), 1);
            else
                QCOMPARE(started.size(), 0); // nothing restarted
            QVERIFY(player()->isPlaying());
        }

        // Picking in the panel: the current clip does nothing, another plays from its start.
        QSignalSpy stopped(player(), &QtAV::AVPlayer::stopped);
        started.clear();
        playlistOf(viewer.get())->setCurrentRow(1);
        QCOMPARE(stopped.size(), 0);
        playlistOf(viewer.get())->setCurrentRow(0);
        QCOMPARE(playlistOf(viewer.get())->currentRow(), 0);
        QCOMPARE(player()->file(), one);
        QCOMPARE(form.labelVideoName->text(), QStringLiteral("clip_one.mp4"));
        QTRY_COMPARE(started.size(), 1);

        // Pause and resume by the play button.
        QSignalSpy paused(player(), &QtAV::AVPlayer::paused);
        form.btnPlay->click();
        QTRY_COMPARE(paused.size(), 1);
        QCOMPARE(paused.first().first().toBool(), true);
        QVERIFY(!form.btnPlay->isChecked());
        form.btnPlay->click();
        QTRY_COMPARE(paused.size(), 2);
        QVERIFY(form.btnPlay->isChecked());
        QVERIFY(!player()->isPaused());
    }

    // A press on the bar seeks to that fraction; the label and the bar show
    // the known position. Then the screenshot, panel open.
    void seekByTheBar()
    {
        auto viewer = makeViewer();
        const ViewerParts form(viewer.get());
        viewer->setVideoList({clip("clip_one.mp4"), clip("clip_two.mp4")});
        viewer->show();
        QVERIFY(QTest::qWaitForWindowExposed(viewer.get()));
        QSignalSpy started(player(), &QtAV::AVPlayer::started);
        form.btnNextVideo->click();
        QTRY_COMPARE(started.size(), 1);
        const qint64 duration = player()->duration();
        QVERIFY2(duration >= 20000 && duration < 21000, qPrintable(QString::number(duration)));
        // Paused, so that the position stays where the seek put it.
        QSignalSpy paused(player(), &QtAV::AVPlayer::paused);
        form.btnPlay->click();
        QTRY_COMPARE(paused.size(), 1);

        QProgressBar *bar = form.progressBar;
        const int x = qRound(bar->width() * 5500.0 / duration);
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(x, bar->height() / 2));
        const qint64 expected = qint64(double(float(x) / float(bar->width())) * duration);
        QCOMPARE(player()->position(), expected);
        QCOMPARE(form.labelTime->text(), QStringLiteral("00 : 05 | 00 : 20"));
        QCOMPARE(bar->value(), int(100.0 * expected / duration));
        QCOMPARE(bar->value(), 27);

        // Back to the start of the bar.
        QTest::mouseClick(bar, Qt::LeftButton, Qt::NoModifier, QPoint(0, bar->height() / 2));
        QCOMPARE(player()->position(), qint64(0));
        QCOMPARE(form.labelTime->text(), QStringLiteral("00 : 00 | 00 : 20"));
        QCOMPARE(bar->value(), 0);

        // Resume for a picture, then pause on it for the screenshot.
        form.btnPlay->click();
        QTRY_VERIFY(player()->position() > 1500);
        form.btnPlay->click();
        QTRY_VERIFY(player()->isPaused());
        form.btnVideoList->click();
        QTRY_VERIFY(!ZmVideoManager::instance()->renderer()->currentImage().isNull());
        QTest::qWait(200); // one more paint of the paused picture; nothing is asserted on time
        const QImage shot = viewer->grab().toImage();
        QVERIFY(shot.save(artefactDir() + QStringLiteral("/video-viewer.png")));
    }

    // A stream without a duration plays; the label counts, the bar is left alone.
    void zeroDuration()
    {
        auto viewer = makeViewer();
        const ViewerParts form(viewer.get());
        viewer->setVideoList({clip("no_duration.h264")});
        viewer->show();
        form.progressBar->setValue(37);
        form.btnPlay->click();
        QTRY_VERIFY(player()->position() >= 1000);
        QCOMPARE(player()->duration(), qint64(0));
        QCOMPARE(form.labelTime->text(), ZmVideoViewer::timeText(player()->position(), 0));
        QVERIFY(form.labelTime->text().endsWith(QStringLiteral(" | 00 : 00")));
        QCOMPARE(form.progressBar->value(), 37);
        // A press on the bar with no duration goes to the start.
        QTest::mouseClick(form.progressBar, Qt::LeftButton, Qt::NoModifier, QPoint(form.progressBar->width() / 2, 5));
        QCOMPARE(form.progressBar->value(), 37);
    }

    // At the end the player stops and the last picture stays.
    void endKeepsTheLastPicture()
    {
        auto viewer = makeViewer();
        const ViewerParts form(viewer.get());
        viewer->setVideoList({clip("clip_one.mp4")});
        viewer->show();
        QSignalSpy stopped(player(), &QtAV::AVPlayer::stopped);
        form.btnPlay->click();
        QTRY_VERIFY(form.btnPlay->isChecked());
        QTRY_COMPARE_WITH_TIMEOUT(stopped.size(), 1, 60000);
        QVERIFY(!form.btnPlay->isChecked());
        QVERIFY(form.labelTime->text().startsWith(QStringLiteral("00 : 00 | 00 : 0")));
        QVERIFY(!ZmVideoManager::instance()->renderer()->currentImage().isNull());
        QVERIFY(picture()->isVisible());
    }

    // An entry that is no file and no web address is never handed to the player.
    void refusedEntryDoesNotPlay()
    {
        player()->setFile(clip("clip_one.mp4"));
        auto viewer = makeViewer();
        viewer->setVideoList({QStringLiteral("concat:%1|%1").arg(clip("clip_one.mp4"))});
        QCOMPARE(player()->file(), QString());
        ViewerParts(viewer.get()).btnPlay->click();
        QVERIFY(!player()->isPlaying());
        QVERIFY(!ViewerParts(viewer.get()).btnPlay->isChecked());
    }

    // Closing stops the player and hands the picture widget back, without a
    // parent and not hidden, for the next user's layout.
    void closeStopsAndReleases()
    {
        {
            // Closed before anything played: the picture, hidden by the list, is not left hidden.
            ZmVideoViewer unplayed(nullptr, clipsDir());
            unplayed.setVideoList({clip("clip_one.mp4")});
            QVERIFY(explicitlyHidden(picture()));
        }
        QCOMPARE(picture()->parentWidget(), nullptr);
        QVERIFY(!explicitlyHidden(picture()));
        QVERIFY(!picture()->isVisible());
        QCOMPARE(ZmVideoManager::instance()->holder(), nullptr);

        auto viewer = makeViewer();
        viewer->setVideoList({clip("clip_two.mp4")});
        viewer->show();
        QVERIFY(explicitlyHidden(picture()));
        ViewerParts(viewer.get()).btnPlay->click();
        QTRY_VERIFY(player()->isPlaying() && player()->position() > 0);
        ViewerParts(viewer.get()).btnClose->click();
        QVERIFY(!viewer->isVisible());
        viewer.reset();
        QVERIFY(!player()->isPlaying());
        QCOMPARE(ZmVideoManager::instance()->holder(), nullptr);
        QCOMPARE(picture()->parentWidget(), nullptr);
        QVERIFY(!explicitlyHidden(picture()));

        // The next user puts it into its layout: it shows.
        QWidget host;
        auto *layout = new QVBoxLayout(&host);
        layout->addWidget(picture());
        host.show();
        QTRY_VERIFY(picture()->isVisible());
        layout->removeWidget(picture());
        picture()->setParent(nullptr);
    }

    // Another user takes the player over while the viewer is open: the
    // viewer lets go, and its closing leaves that user's playback alone.
    // The viewer's own play takes the player back.
    void anotherHolderKeepsPlaying()
    {
        auto viewer = makeViewer();
        viewer->setVideoList({clip("clip_one.mp4")});
        viewer->show();
        ViewerParts(viewer.get()).btnPlay->click();
        QTRY_VERIFY(player()->isPlaying());

        QObject other;
        int lost = 0;
        ZmVideoManager::instance()->acquire(&other, [&lost] { ++lost; });
        QVERIFY(ZmVideoManager::instance()->holder() != viewer.get());
        QCOMPARE(picture()->parentWidget(), nullptr);
        QVERIFY(!ViewerParts(viewer.get()).btnPlay->isChecked());
        const QString label = ViewerParts(viewer.get()).labelTime->text();
        QSignalSpy started(player(), &QtAV::AVPlayer::started);
        player()->play(clip("clip_two.mp4"));
        QTRY_COMPARE(started.size(), 1);
        QTRY_VERIFY(player()->position() > 1000);
        // The other user's playback does not move the viewer's label.
        QCOMPARE(ViewerParts(viewer.get()).labelTime->text(), label);

        // The viewer takes it back with its play button, and gives it up again.
        ViewerParts(viewer.get()).btnPlay->click();
        QCOMPARE(ZmVideoManager::instance()->holder(), viewer.get());
        QCOMPARE(lost, 1);
        QCOMPARE(player()->file(), clip("clip_one.mp4"));
        QCOMPARE(picture()->parentWidget(), ViewerParts(viewer.get()).videoContent);
        QTRY_VERIFY(ViewerParts(viewer.get()).btnPlay->isChecked());
        ZmVideoManager::instance()->acquire(&other, [&lost] { ++lost; });
        started.clear();
        player()->play(clip("clip_two.mp4"));
        QTRY_COMPARE(started.size(), 1);

        ViewerParts(viewer.get()).btnClose->click();
        viewer.reset();
        QVERIFY(player()->isPlaying());
        QCOMPARE(player()->file(), clip("clip_two.mp4"));
        QCOMPARE(ZmVideoManager::instance()->holder(), &other);
        ZmVideoManager::instance()->release(&other);
    }

    // A source whose reading blocks for ever (a pipe held open with nothing
    // written): closing the viewer returns while the player's worker is still
    // stuck in its read; the worker ends on its own once the pipe ends.
    void closeDoesNotWaitForABlockedSource()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString fifo = QFileInfo(dir.path()).canonicalFilePath() + QStringLiteral("/stuck.mp4");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        // Held open for reading and writing: the worker's open does not wait,
        // its read does.
        const int held = ::open(QFile::encodeName(fifo).constData(), O_RDWR | O_CLOEXEC);
        QVERIFY(held >= 0);

        auto viewer = makeViewer();
        viewer->setVideoList({clip("clip_one.mp4")});
        viewer->show();
        // What a blocking source does to the player the viewer holds.
        player()->play(fifo);
        QTRY_COMPARE_WITH_TIMEOUT(openCount(fifo), 2, 60000); // the test's and the worker's

        // A close that waits for the worker would wait for ever: should it
        // not have returned within a minute, the watchdog ends the pipe (the
        // worker's read returns) and the test fails instead of hanging.
        std::mutex mutex;
        std::condition_variable returned;
        bool closed = false;
        bool pipeEndedByWatchdog = false;
        std::thread watchdog([&] {
            std::unique_lock<std::mutex> lock(mutex);
            if (!returned.wait_for(lock, std::chrono::seconds(60), [&] { return closed; })) {
                pipeEndedByWatchdog = true;
                ::close(held);
            }
        });
        ViewerParts(viewer.get()).btnClose->click();
        viewer.reset();
        {
            std::lock_guard<std::mutex> lock(mutex);
            closed = true;
        }
        returned.notify_all();
        watchdog.join();
        QVERIFY2(!pipeEndedByWatchdog, "closing the viewer waited for the player's blocked worker");
        QVERIFY(!player()->isPlaying());
        QCOMPARE(ZmVideoManager::instance()->holder(), nullptr);
        // Still blocked: nothing was written and the pipe is still open, so
        // the close above did not wait for it.
        QCOMPARE(openCount(fifo), 2);

        ::close(held);
        QTRY_COMPARE_WITH_TIMEOUT(openCount(fifo), 0, 60000);
    }

    // An empty list sets no file; play starts whatever file the player holds.
    void emptyList()
    {
        player()->setFile(clip("clip_one.mp4"));
        auto viewer = makeViewer();
        viewer->setVideoList({});
        QCOMPARE(playlistOf(viewer.get())->count(), 0);
        QCOMPARE(ViewerParts(viewer.get()).labelVideoName->text(), QString());
        QSignalSpy started(player(), &QtAV::AVPlayer::started);
        ViewerParts(viewer.get()).btnPlay->click();
        QTRY_COMPARE(started.size(), 1);
        QCOMPARE(player()->file(), clip("clip_one.mp4"));
    }
};

ZM_TEST_MAIN(TestZmVideoViewer)
#include "tst_zmvideoviewer.moc"
