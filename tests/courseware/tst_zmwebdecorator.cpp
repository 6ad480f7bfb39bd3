// The media overlay decorator: the overlays that follow the page and step,
// the teacher's take-over of page sound and video with its mixing calls
// (through the class session over the live engine in test mode), the
// position poll, and page-supplied or peer-supplied element ids that must
// not name files outside the courseware.
#include "coursewaretestutil.h"
#include "zmtestmain.h"

#include "agora/zmagoralivemanager.h"
#include "utils/zmcommon.h"
#include "view/classroom/web/webview/zmwebviewbase.h"
#include "view/classroom/web/zmvideomanager.h"
#include "view/classroom/web/zmwebdecorator.h"
#include "view/classroom/web/zmwebitem.h"
#include "view/classroom/web/zmwebvideoitem.h"

#include <kaliveengine.h>
#include <kalivetestcontrol.h>

#include <QtAV/AVPlayer.h>
#include <QtAV/VideoRenderer.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QImage>
#include <QMouseEvent>
#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <algorithm>
#include <limits>
#include <memory>

namespace {

// A web view without an engine: remembers the scripts it is asked to run.
class FakeWebView : public ZmWebViewBase
{
public:
    // Filled by runJs() in call order. It is never cleared, so a count covers all since init()
    // made the view.
    QStringList scripts;

    void loadUrl(const QString &) override {}
    void reload() override {}
    void prev() override {}
    void next() override {}
    void jumpToAnim(int, int) override {}
    // The script is kept as text and not run, so tests compare it word for word with silence().
    void runJs(const QString &js) override { scripts << js; }
    int getCurPage() override { return 0; }
    int getCurFrame() override { return 0; }
    int getTotalPage() override { return 0; }
    QString getUrl() override { return QString(); }
};

// The exact script the decorator must send to mute a page element of this id. A single arg() call
// replaces all three %1 marks. The comparison is by text, so a change of wording or spacing in the
// decorator's script has to be made here too.
QString silence(const QString &name)
{
    return QStringLiteral("document.getElementById(\"%1\").currentTime = 0;document.getElementById(\"%1\").volume = 0;"
                          "document.getElementById(\"%1\").pause();")
        .arg(name);
}

// The player belongs to the ZmVideoManager singleton, not to a decorator. Its file, position and
// playing state therefore outlive a test unless cleanup() stops it.
QtAV::AVPlayer *sharedPlayer()
{
    return ZmVideoManager::instance()->player();
}

} // namespace

// The course copy and the engine control are made once and shared by all tests, while the view and
// decorator are new for each. State left in the shared parts has to be reset in init() or
// cleanup(), or it leaks into the next test.
class TestZmWebDecorator : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_course;
    // Fetched from the engine manager in initTestCase() and not deleted here. It records the calls
    // made to the engine and lets a test raise the engine's signals.
    KaLiveTestControl *m_control = nullptr;
    // Declared before the decorator, so that the decorator, which is built on this view, is
    // destroyed first.
    std::unique_ptr<FakeWebView> m_view;
    std::unique_ptr<ZmWebDecorator> m_decorator;

    // Texts of the mixer calls since the last clearCalls(), in order, for example "pause()". Calls
    // to other parts of the engine are left out, so tests can compare the whole list.
    QStringList mixerCalls() const
    {
        QStringList found;
        for (const KaLiveCall &call : m_control->calls()) {
            if (call.api == QLatin1String("mixer"))
                found << call.text();
        }
        return found;
    }

    // Plays the part of the engine reporting a change of mixing state. The state is captured by
    // value, so the lambda does not depend on the caller's string. Callers wait with QTRY for the
    // decorator to take it in.
    void raiseMixState(const QString &state)
    {
        m_control->raise([state](KaLiveObject *engine) {
            emit engine->onLivePrivateSignal(QStringLiteral("audio_mix_event"), {{QStringLiteral("type"), state}});
        });
    }

    // Own role and whether the live engine is in the channel.
    void live(int role, bool inChannel)
    {
        // The tests use role 0 for the teacher, 1 for a student and 3 for a supervisor. Only role
        // 0 together with inChannel true makes the decorator take over page media.
        setClassroom(role, QStringLiteral("42"), true);
        m_control->setInChannel(inChannel);
    }

    QString pres(const QString &file) const { return m_course + QStringLiteral("/data/pres/") + file; }

private slots:
    void initTestCase()
    {
        ZM_REQUIRE_COURSEWARE();
        // Tests work on a copy in a temporary folder, which QTemporaryDir removes with the
        // fixture. All expected paths are built from m_course.
        m_course = m_dir.filePath(QStringLiteral("course"));
        QVERIFY(copyCourseware(m_course));
        // Test mode is set before init(), and the control is fetched after it; the later steps all
        // need that control.
        KaLiveEngineManager::instance().setTestMode(true);
        ZmAgoraLiveManager::instance().init(QStringLiteral("app"), QString(), ZmClientInfo());
        m_control = KaLiveEngineManager::instance().testControl();
        QVERIFY(m_control);
        // With automatic replies off, the engine's mixing reports come only from raiseMixState(),
        // so states do not change behind a test's back. engineMixReportsDrivePoll() turns them on
        // for itself.
        m_control->setAutoReplies(false);
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));
    }

    void init()
    {
        // Delivers what the previous test left in the event queue before the call record is
        // cleared, so late calls are not counted in this test.
        QCoreApplication::sendPostedEvents();
        m_control->clearCalls();
        live(0, false);
        m_view = std::make_unique<FakeWebView>();
        // The expected numbers rest on this size. Positions are ten-thousandths of the view, so
        // 1000 units are 100 pixels across but 60 pixels down.
        m_view->resize(1000, 600);
        // A child widget counts as visible only when its parents are shown, and
        // showPageFollowsPageAndStep() checks isVisible() on an item.
        m_view->show();
        m_decorator = std::make_unique<ZmWebDecorator>(m_view.get());
        m_decorator->load(m_course + QStringLiteral("/template.html"));
    }

    void cleanup()
    {
        // The decorator goes before the view it was given as a plain pointer.
        m_decorator.reset();
        m_view.reset();
        sharedPlayer()->stop();
    }

    // However many overlays a page lists, at most 64 items (each gif and
    // video has a window of its own) are on the view at once.
    void overlaysOfAPageAreBounded()
    {
        QTemporaryDir dir;
        // The folder needs only plugins/index.json and the picture. The template.html passed to
        // load() is never created; its path just tells the decorator where the course lies.
        const QString folder = dir.filePath(QStringLiteral("many"));
        QDir().mkpath(folder + QStringLiteral("/plugins"));
        QImage(8, 8, QImage::Format_RGB32).save(folder + QStringLiteral("/p.png"));
        QJsonArray overlays;
        for (int i = 0; i < 2000; ++i)
            overlays.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"data", "/p.png"}, {"type", 1},
                                        {"w", 100}, {"h", 100}});
        QFile index(folder + QStringLiteral("/plugins/index.json"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        // The index is an object whose "data" lists one record for each page and frame, and each
        // record's own "data" lists the overlays.
        index.write(QJsonDocument(QJsonObject{{"data", QJsonArray{QJsonObject{{"page", 1}, {"frame", 0}, {"data", overlays}}}}})
                        .toJson(QJsonDocument::Compact));
        index.close();
        // A second decorator on the same view. The fixture's own one has shown no page here, and
        // items() counts only what its own decorator holds.
        ZmWebDecorator decorator(m_view.get());
        decorator.load(folder + QStringLiteral("/template.html"));
        // The model keeps all the records; the limit applies only when showPage() turns them into
        // widgets.
        QCOMPARE(decorator.model().records().size(), 2000);
        decorator.showPage(1, 0);
        QCOMPARE(decorator.items().size(), ZmWebDecorator::MaxItems);
        QCOMPARE(ZmWebDecorator::MaxItems, 64);
        // A page video asked for on top of a full page finds no room either.
        decorator.playVideo(QStringLiteral("clip"), 0, 0, 100, 100, false);
        // The count is the same as before playVideo(), so the request neither adds an item nor
        // pushes out an existing one.
        QCOMPARE(decorator.items().size(), 64);
    }

    // 64 overlays of one 4096 x 4096 picture: each is decoded at the size it
    // is shown, the page's pictures within their budget, and the process
    // grows far less than the full-size pictures would take (64 x 64 MB).
    void largePicturesAreDecodedAtTheirSize()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("big"));
        QDir().mkpath(folder + QStringLiteral("/plugins"));
        QImage big(4096, 4096, QImage::Format_RGB32);
        big.fill(Qt::yellow);
        QVERIFY(big.save(folder + QStringLiteral("/p.png")));
        // Frees the 64 MB source picture before the memory reading below, so that its release
        // cannot hide growth caused by the decorator.
        big = QImage();
        QJsonArray overlays;
        // The first eight overlays are as large as the view, 1000 x 600. The other 56 are 125 x 75
        // pixels on a grid of eight columns: i = 9 gives x = 1250 and y = 1250, that is pixel 125,
        // 75.
        for (int i = 0; i < 64; ++i)
            overlays.append(QJsonObject{{"id", QStringLiteral("p%1").arg(i)}, {"data", "/p.png"}, {"type", 1},
                                        {"x", (i % 8) * 1250}, {"y", (i / 8) * 1250},
                                        {"w", i < 8 ? 10000 : 1250}, {"h", i < 8 ? 10000 : 1250}});
        QFile index(folder + QStringLiteral("/plugins/index.json"));
        QVERIFY(index.open(QIODevice::WriteOnly));
        index.write(QJsonDocument(QJsonObject{{"data", QJsonArray{QJsonObject{{"page", 1}, {"frame", 0}, {"data", overlays}}}}})
                        .toJson(QJsonDocument::Compact));
        index.close();
        // Resident memory of this process in kB, from Linux's /proc. A line such as "VmRSS:  51234
        // kB" loses its six-character label and gives 51234. Without that line the result is 0 for
        // both readings, and the growth is then 0 as well.
        const auto residentKb = [] {
            QFile status(QStringLiteral("/proc/self/status"));
            status.open(QIODevice::ReadOnly);
            for (const QByteArray &line : status.readAll().split('\n')) {
                if (line.startsWith("VmRSS:"))
                    return line.mid(6).trimmed().split(' ').value(0).toLongLong();
            }
            return 0LL;
        };
        // Read after the test's own files are written and before the decorator exists, so the
        // difference covers loading, decoding and showing.
        const qint64 before = residentKb();
        ZmWebDecorator decorator(m_view.get());
        decorator.load(folder + QStringLiteral("/template.html"));
        decorator.showPage(1, 0);
        const QVector<ZmWebItem *> items = decorator.items();
        QCOMPARE(items.size(), 64);
        // Full-page pictures first: 8 x 1000 x 600 x 4 bytes fit the budget
        // of 64 MB, the small ones after them too.
        QTRY_VERIFY_WITH_TIMEOUT(std::all_of(items.cbegin(), items.cend(),
                                             [](ZmWebItem *item) {
                                                 return !static_cast<ZmWebImageItem *>(item)->picture().isNull();
                                             }),
                                 120000);
        qint64 bytes = 0;
        for (ZmWebItem *item : items) {
            const QPixmap picture = static_cast<ZmWebImageItem *>(item)->picture();
            // The picture has exactly the item's size, so nothing larger than what is shown is
            // kept.
            QCOMPARE(picture.size(), item->size());
            QVERIFY(picture.width() <= m_view->width() && picture.height() <= m_view->height());
            // Four bytes a pixel: eight pictures of 2,400,000 bytes and 56 of 37,500 make
            // 21,300,000 bytes, well under the page's budget.
            bytes += qint64(picture.width()) * picture.height() * 4;
        }
        QVERIFY(bytes <= ZmWebDecorator::MaxPictureBytesPerPage);
        const qint64 grownMb = (residentKb() - before) / 1024;
        // The limit leaves room for decoding buffers and the toolkit's own use, yet is a tenth of
        // the 4096 MB that 64 full-size pictures would need.
        QVERIFY2(grownMb < 400, qPrintable(QString::number(grownMb)));

        // Past the budget, pictures stay empty: 30 full-page pictures.
        QJsonArray many;
        // Thirty pictures of 2,400,000 bytes need 72,000,000 bytes, which is more than the budget,
        // so the last ones must stay out.
        for (int i = 0; i < 30; ++i)
            many.append(QJsonObject{{"id", QStringLiteral("q%1").arg(i)}, {"data", "/p.png"}, {"type", 1}, {"w", 10000}, {"h", 10000}});
        // The same QFile is opened again, and Truncate drops the first index so that no old text
        // is left behind the new one.
        QVERIFY(index.open(QIODevice::WriteOnly | QIODevice::Truncate));
        index.write(QJsonDocument(QJsonObject{{"data", QJsonArray{QJsonObject{{"page", 2}, {"frame", 0}, {"data", many}}}}})
                        .toJson(QJsonDocument::Compact));
        index.close();
        // Must be set before showPage(). QTest also fails the test if the announced message never
        // comes, so this line checks the warning as well as hiding it.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("pictures past 64 MB not shown")));
        // The budget is counted for each decorator by itself: the first one still holds its
        // pictures, yet the full amount is expected to be free here.
        ZmWebDecorator second(m_view.get());
        second.load(folder + QStringLiteral("/template.html"));
        second.showPage(2, 0);
        const QVector<ZmWebItem *> page2 = second.items();
        QCOMPARE(page2.size(), 30);
        const qint64 each = qint64(m_view->width()) * m_view->height() * 4;
        // Rounded down, because a picture that fits only in part is not shown. The items from
        // index fit onwards are those left empty.
        const int fit = int(ZmWebDecorator::MaxPictureBytesPerPage / each);
        // Waits for the last picture that fits. The pause after it gives a picture wrongly
        // requested past the budget time to turn up, so that the null checks below mean something.
        QTRY_VERIFY_WITH_TIMEOUT(!static_cast<ZmWebImageItem *>(page2.at(fit - 1))->picture().isNull(), 120000);
        QTest::qWait(200);
        for (int i = fit; i < page2.size(); ++i)
            QVERIFY(static_cast<ZmWebImageItem *>(page2.at(i))->picture().isNull());
    }

    void loadsTheFolder()
    {
        QCOMPARE(m_decorator->folder(), m_course);
        QCOMPARE(m_decorator->model().indexPath(), m_course + QStringLiteral("/plugins/index.json"));
        QCOMPARE(m_decorator->pollInterval(), 333);
        ZmWebDecorator other(m_view.get());
        QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("dec url : ") + m_course));
        // A template inside plugins leads to the same course folder, so load() drops a trailing
        // plugins folder as well as the file name.
        other.load(m_course + QStringLiteral("/plugins/template.html"));
        QCOMPARE(other.folder(), m_course);
    }

    void showPageFollowsPageAndStep()
    {
        ZmWebDecorator &d = *m_decorator;
        d.showPage(2, 0);
        const QVector<ZmWebItem *> page2 = d.items();
        QCOMPARE(page2.size(), 2); // two page elements for page 2, step 0
        QVERIFY(qobject_cast<ZmWebImageItem *>(page2.at(0)));
        QVERIFY(qobject_cast<ZmWebGifItem *>(page2.at(1)));
        // Items are children of the view, not of the decorator, so their geometry is in the view's
        // pixels.
        QCOMPARE(page2.at(0)->parentWidget(), m_view.get());
        QVERIFY(page2.at(0)->isVisible());
        QCOMPARE(page2.at(0)->geometry(), QRect(100, 60, 200, 120));

        // The same page and step: the same items.
        d.showPage(2, 0);
        // This compares pointers: asking again for the page and step already shown must not
        // rebuild the items, or playing media would be cut off.
        QCOMPARE(d.items(), page2);

        // Cleared: made anew.
        QPointer<ZmWebItem> old = page2.at(0);
        // Clearing also forgets which page is shown; otherwise the showPage() that follows would
        // be taken as a repeat and leave the page empty.
        d.clearItems();
        QVERIFY(d.items().isEmpty());
        d.showPage(2, 0);
        QCOMPARE(d.items().size(), 2);
        // The old item is only marked for deletion and still occupies its memory, so a new item
        // cannot have the same address by chance.
        QVERIFY(!d.items().contains(old.data()));
        QTRY_VERIFY(!old);

        // Another step: the old set goes (deferred), a type that is not 0, 1 or 2 is skipped.
        QPointer<ZmWebItem> gif = d.items().at(1);
        d.showPage(3, 1);
        QCOMPARE(d.items().size(), 1);
        QVERIFY(qobject_cast<ZmWebVideoItem *>(d.items().first()));
        // Still alive directly after the change, since deletion waits for the event loop. The QTRY
        // below runs that loop. Deleting at once would break code that is still inside one of the
        // item's own calls.
        QVERIFY(gif);
        QTRY_VERIFY(!gif);

        // The answer comes from the loaded model, not from the items on view: page 3, step 1 is
        // showing, and page 1 is still known to have a video.
        QVERIFY(d.hasVideo(1, 0));
        QVERIFY(d.hasVideo(3, 1));
        QVERIFY(!d.hasVideo(2, 0));
        QVERIFY(!d.hasVideo(9, 9));
    }

    void audioStopsWithItsPage()
    {
        live(0, true);
        ZmWebDecorator &d = *m_decorator;
        d.showPage(4, 0);
        d.onAudioPlay(QStringLiteral("red"));
        QCOMPARE(d.audioPage(), 4);
        d.showPage(4, 1); // another step of the same page
        // A single start and no stop: the sound is tied to the page number alone, and a change of
        // step leaves it running.
        QCOMPARE(mixerCalls(), QStringList{"start(" + pres("red.mp3") + ",false,0,1)"});
        d.showPage(5, 0);
        QCOMPARE(mixerCalls().last(), QStringLiteral("stop()"));
        QVERIFY(d.audioName().isEmpty());
        QCOMPARE(d.audioPage(), 0);
        // The stop request does not change the state itself. That waits for a report from the
        // engine, and none comes while automatic replies are off.
        QCOMPARE(d.mixingState(), QStringLiteral("playing")); // left as it was
        m_control->clearCalls();
        d.showPage(6, 0);
        // The name was cleared with the stop, so later page changes have nothing to stop and send
        // no second call.
        QVERIFY(mixerCalls().isEmpty());

        // Started while no page was asked for: page 0 means none, nothing stops it.
        ZmWebDecorator fresh(m_view.get());
        fresh.load(m_course + QStringLiteral("/template.html"));
        fresh.onAudioPlay(QStringLiteral("blue"));
        QCOMPARE(fresh.audioPage(), 0);
        m_control->clearCalls();
        fresh.showPage(3, 1);
        // Only stop() is ruled out here, because the step shown has a video item of its own.
        QVERIFY(!mixerCalls().contains(QStringLiteral("stop()")));
    }

    void takeOver_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("inChannel");
        QTest::addColumn<bool>("takesOver");
        QTest::newRow("teacher in channel") << 0 << true << true;
        QTest::newRow("teacher outside") << 0 << false << false;
        QTest::newRow("student in channel") << 1 << true << false;
        QTest::newRow("supervisor in channel") << 3 << true << false;
    }

    void takeOver()
    {
        QFETCH(int, role);
        QFETCH(bool, inChannel);
        QFETCH(bool, takesOver);
        live(role, inChannel);
        ZmWebDecorator &d = *m_decorator;
        QSignalSpy media(&d, &ZmWebDecorator::onPlayMedia);

        // The view's signals are emitted instead of calling the slots, so the connections the
        // decorator makes to its view are tested too.
        emit m_view->onAudioPlay(QStringLiteral("red"));
        emit m_view->onVideoPlay(QStringLiteral("blue"), 100, 60, 200, 120);
        if (!takesOver) {
            // When the client does not take over, the page's own element must not be silenced, or
            // nobody would hear it.
            QVERIFY(m_view->scripts.isEmpty());
            QVERIFY(mixerCalls().isEmpty());
            QVERIFY(d.items().isEmpty());
            QCOMPARE(media.count(), 0);
            return;
        }
        QCOMPARE(m_view->scripts, QStringList({silence("red"), silence("blue")}));
        // The page sound is mixed; then the page video's item starts its own sound.
        QCOMPARE(mixerCalls(), QStringList({"start(" + pres("red.mp3") + ",false,0,1)",
                                            "start(" + pres("blue.mp3") + ",false,0,1)"}));
        // The video's name replaces that of the sound. The second request for "blue" further down
        // is recognised as a repeat by this name.
        QCOMPARE(d.audioName(), QStringLiteral("blue"));
        QCOMPARE(d.items().size(), 1);
        const ZmWebItemInfo info = d.items().first()->info();
        QCOMPARE(info.id, QStringLiteral("blue"));
        QCOMPARE(info.webKey, QStringLiteral("blue"));
        // The path within the course, starting with a slash. It names the media in onPlayMedia and
        // setMediaPlay(), while info.path is the full file name for the player.
        QCOMPARE(info.data, QStringLiteral("/data/pres/blue.mp4"));
        QCOMPARE(info.path, pres("blue.mp4"));
        // Pixels become ten-thousandths of the 1000 x 600 view: 100 / 1000 and 60 / 600 both give
        // 1000, 200 / 1000 and 120 / 600 both give 2000.
        QCOMPARE(QVector<int>({info.x, info.y, info.w, info.h}), QVector<int>({1000, 1000, 2000, 2000}));
        QCOMPARE(media.count(), 1);
        QCOMPARE(media.at(0).at(0).toString(), QStringLiteral("/data/pres/blue.mp4"));
        QCOMPARE(media.at(0).at(1).toMap().value(QStringLiteral("webKey")).toString(), QStringLiteral("blue"));
        // The third argument tells whether the media is now playing; a click that halts it sends
        // false, as mediaPlayAndItemSignals() shows.
        QCOMPARE(media.at(0).at(2).toBool(), true);
        QCOMPARE(sharedPlayer()->file(), pres("blue.mp4"));
        QVERIFY(sharedPlayer()->isPlaying());

        // The video already taken over: nothing more.
        m_control->clearCalls();
        // The rectangle differs from the first request on purpose: a repeat is known by its name
        // alone and does not move or restart the item.
        emit m_view->onVideoPlay(QStringLiteral("blue"), 1, 2, 3, 4);
        QCOMPARE(m_view->scripts.size(), 2);
        QVERIFY(mixerCalls().isEmpty());
        QCOMPARE(d.items().size(), 1);
    }

    void audioToggles()
    {
        live(0, true);
        ZmWebDecorator &d = *m_decorator;
        d.onAudioPlay(QStringLiteral("red"));
        QCOMPARE(d.mixingState(), QStringLiteral("playing"));
        d.onAudioPlay(QStringLiteral("red"));
        QCOMPARE(d.mixingState(), QStringLiteral("paused"));
        d.onAudioPlay(QStringLiteral("red"));
        QCOMPARE(d.mixingState(), QStringLiteral("playing"));
        // The same name again switches between pause and resume and keeps the place in the sound;
        // only the first request starts the file. The page's element is silenced every time, as
        // the page may have started it again.
        QCOMPARE(mixerCalls(), QStringList({"start(" + pres("red.mp3") + ",false,0,1)", "pause()", "resume()"}));
        QCOMPARE(m_view->scripts, QStringList({silence("red"), silence("red"), silence("red")}));

        // After the engine reports the end, the same request starts again; another name starts that one.
        raiseMixState(QStringLiteral("stopped"));
        QTRY_COMPARE(d.mixingState(), QStringLiteral("stopped"));
        m_control->clearCalls();
        d.onAudioPlay(QStringLiteral("red"));
        d.onAudioPlay(QStringLiteral("blue"));
        // A stopped sound is started afresh, not resumed. A different name starts directly over
        // the one that is playing, with no stop() in between.
        QCOMPARE(mixerCalls(), QStringList({"start(" + pres("red.mp3") + ",false,0,1)",
                                            "start(" + pres("blue.mp3") + ",false,0,1)"}));
    }

    void pixelsToTenThousandths_data()
    {
        QTest::addColumn<QSize>("view");
        QTest::addColumn<QVector<double>>("pixels");
        QTest::addColumn<QVector<int>>("numbers");
        // 250 of 1000 and 150 of 600 are both a quarter, hence 2500; 500 of 1000 and 300 of 600
        // are both half, hence 5000.
        QTest::newRow("example") << QSize(1000, 600) << QVector<double>{250, 150, 500, 300}
                                 << QVector<int>{2500, 2500, 5000, 5000};
        // Fractions are cut off, not rounded: 0.99 pixels is 9.9 and gives 9, 0.09 of 600 is 1.5
        // and gives 1, and 599.99 of 600 is 9999.8 and gives 9999.
        QTest::newRow("truncated") << QSize(1000, 600) << QVector<double>{0.99, 0.09, 333.33, 599.99}
                                   << QVector<int>{9, 1, 3333, 9999};
        QTest::newRow("zero size") << QSize(0, 0) << QVector<double>{250, 150, 500, 300}
                                   << QVector<int>{0, 0, 0, 0};
        // Each direction is handled alone: with no height, y and h are 0 while x and w are still
        // worked out from the width.
        QTest::newRow("zero height") << QSize(1000, 0) << QVector<double>{250, 150, 500, 300}
                                     << QVector<int>{2500, 0, 5000, 0};
        // What a page may pass through the bridge: no number, or beyond int.
        const double nan = std::numeric_limits<double>::quiet_NaN();
        const double inf = std::numeric_limits<double>::infinity();
        const int most = std::numeric_limits<int>::max();
        const int least = std::numeric_limits<int>::min();
        QTest::newRow("not a number") << QSize(1000, 600) << QVector<double>{nan, 150, 500, nan}
                                      << QVector<int>{0, 2500, 5000, 0};
        // Values outside int are held at its limits, since converting such a double to int
        // directly is undefined in C++.
        QTest::newRow("beyond int") << QSize(1000, 600) << QVector<double>{1e300, -inf, 500, 300}
                                    << QVector<int>{most, least, 5000, 5000};
        // A size of zero decides first: even an infinite value gives 0 and not a limit of int.
        QTest::newRow("infinite, zero size") << QSize(0, 0) << QVector<double>{inf, nan, -inf, 1e300}
                                             << QVector<int>{0, 0, 0, 0};
    }

    void pixelsToTenThousandths()
    {
        QFETCH(QSize, view);
        QFETCH(QVector<double>, pixels);
        QFETCH(QVector<int>, numbers);
        live(0, true);
        m_view->setFixedSize(view);
        // Confirms that the view really took the size, since every expected number is worked out
        // from it.
        QCOMPARE(m_view->size(), view);
        m_decorator->onVideoPlay(QStringLiteral("red"), pixels.at(0), pixels.at(1), pixels.at(2), pixels.at(3));
        QCOMPARE(m_decorator->items().size(), 1);
        const ZmWebItemInfo info = m_decorator->items().first()->info();
        QCOMPARE(QVector<int>({info.x, info.y, info.w, info.h}), numbers);
    }

    void hostileElementIds_data()
    {
        QTest::addColumn<QString>("key");
        QTest::newRow("parent path") << "../x";
        QTest::newRow("sub folder") << "a/b";
        QTest::newRow("empty") << "";
        QTest::newRow("two dots") << "..";
        QTest::newRow("one dot") << ".";
        QTest::newRow("absolute") << "/etc/passwd";
        QTest::newRow("back slash") << "a\\..\\b";
        QTest::newRow("quote") << "x\");alert(1);(\"";
        QTest::newRow("line break") << "a\nb";
    }

    // The same id goes in by all three ways: a peer's position message, the page's sound request
    // and its video request. Each must drop it before it reaches a file path, a script or the
    // mixer.
    void hostileElementIds()
    {
        QFETCH(QString, key);
        live(0, true);
        QSignalSpy media(m_decorator.get(), &ZmWebDecorator::onPlayMedia);
        // One call covers one message, so it is repeated before each request. A missing warning
        // fails the test, which shows that the id was refused and not lost for some other reason.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ignored media element id: ")));
        m_decorator->syncAudioPosition({{QStringLiteral("webKey"), key}, {QStringLiteral("position"), 1000},
                                        {QStringLiteral("x"), 0}, {QStringLiteral("y"), 0},
                                        {QStringLiteral("w"), 5000}, {QStringLiteral("h"), 5000}});
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ignored media element id: ")));
        emit m_view->onAudioPlay(key);
        if (!key.isEmpty()) // an empty name is the empty audio name: a repeat, nothing to log
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^ignored media element id: ")));
        emit m_view->onVideoPlay(key, 1, 2, 3, 4);
        QVERIFY(m_decorator->items().isEmpty());
        QCOMPARE(media.count(), 0);
        // The id would also be placed inside quotes in the silencing script, so a refused one must
        // not get that far.
        QVERIFY(m_view->scripts.isEmpty());
        QVERIFY(mixerCalls().isEmpty());
        QVERIFY(m_decorator->audioName().isEmpty());
        QVERIFY(!sharedPlayer()->isPlaying());
        // A plain id with dots is a name like any other.
        QVERIFY(ZmWebDecorator::isPlainElementId(QStringLiteral("clip.v2_a-b")));
    }

    void syncAudioPositionOnAPupil()
    {
        live(1, true);
        ZmWebDecorator &d = *m_decorator;
        QSignalSpy media(&d, &ZmWebDecorator::onPlayMedia);
        const QVariantMap info{{QStringLiteral("webKey"), QStringLiteral("red")}, {QStringLiteral("position"), 1200},
                               {QStringLiteral("x"), 0}, {QStringLiteral("y"), 0},
                               {QStringLiteral("w"), 5000}, {QStringLiteral("h"), 5000}};
        // No page has been shown, so the item comes from the message alone: the id gives the files
        // and the numbers give the place.
        d.syncAudioPosition(info);
        QCOMPARE(d.items().size(), 1);
        auto *item = qobject_cast<ZmWebVideoItem *>(d.items().first());
        QVERIFY(item && item->holdsPlayer() && item->isPlaying());
        QCOMPARE(media.count(), 0); // a pupil does not announce it
        QVERIFY(mixerCalls().isEmpty()); // and plays it silently
        QCOMPARE(sharedPlayer()->position(), 1200);
        d.syncAudioPosition(info);
        // The second message with the same id finds the existing item and does not add another.
        QCOMPARE(d.items().size(), 1);

        // On the teacher's client the new item is announced.
        live(0, true);
        // Place and size are left out of this message, and the item is still made and announced.
        d.syncAudioPosition({{QStringLiteral("webKey"), QStringLiteral("blue")}, {QStringLiteral("position"), 0}});
        QCOMPARE(media.count(), 1);
        QCOMPARE(media.at(0).at(0).toString(), QStringLiteral("/data/pres/blue.mp4"));
    }

    // The engine's own mixing reports (not raised by the test) start and stop
    // the position poll.
    void engineMixReportsDrivePoll()
    {
        live(0, true);
        // From here the engine itself answers mixing calls with state reports, which arrive
        // through the event loop; hence the long waits below.
        m_control->setAutoReplies(true);
        ZmWebDecorator &d = *m_decorator;
        d.onVideoPlay(QStringLiteral("red"), 0, 0, 500, 300);
        QTRY_VERIFY_WITH_TIMEOUT(d.isPolling(), 10000);
        QCOMPARE(d.mixingState(), QStringLiteral("playing"));
        // Called on the live manager and not on the decorator, so the state and the poll can only
        // have followed the engine's report.
        ZmAgoraLiveManager::instance().pauseAudioMixing();
        QTRY_VERIFY_WITH_TIMEOUT(!d.isPolling(), 10000);
        QCOMPARE(d.mixingState(), QStringLiteral("paused"));
        ZmAgoraLiveManager::instance().stopAudioMixing();
        QTRY_COMPARE_WITH_TIMEOUT(d.mixingState(), QStringLiteral("stopped"), 10000);
        // Put back for the tests that follow, and reports already queued are delivered now while
        // this decorator still exists.
        m_control->setAutoReplies(false);
        QCoreApplication::sendPostedEvents();
    }

    void positionPoll()
    {
        live(0, true);
        ZmWebDecorator &d = *m_decorator;
        QSignalSpy positions(&d, &ZmWebDecorator::onAudioPosition);
        d.onVideoPlay(QStringLiteral("red"), 0, 0, 500, 300);
        // The poll works from this file: it reports a position only when the file being mixed
        // belongs to an item.
        QCOMPARE(ZmAgoraLiveManager::instance().audioMixingFile(), pres("red.mp3"));
        // A length of 3000 and a position of 1500; the second number is the one expected in the
        // signal below.
        m_control->setMixerTimes(3000, 1500);
        // Asking for the mix is not enough: the poll begins only once the engine reports
        // "playing".
        QVERIFY(!d.isPolling());
        raiseMixState(QStringLiteral("playing"));
        QTRY_VERIFY(d.isPolling());
        QVERIFY(positions.wait(10000));
        const QList<QVariant> first = positions.first();
        QCOMPARE(first.at(0).toString(), QStringLiteral("red"));
        QCOMPARE(first.at(1).toString(), QStringLiteral("/data/pres/red.mp4"));
        QCOMPARE(first.at(2).toLongLong(), 1500);
        QCOMPARE((QVector<int>{first.at(3).toInt(), first.at(4).toInt(), first.at(5).toInt(), first.at(6).toInt()}),
                 QVector<int>({0, 0, 5000, 5000}));
        QCOMPARE(sharedPlayer()->position(), 1500); // the item was sought

        raiseMixState(QStringLiteral("paused"));
        QTRY_VERIFY(!d.isPolling());
        QCOMPARE(d.mixingState(), QStringLiteral("paused"));

        // A mixing file without an item: nothing is reported.
        positions.clear();
        // No item belongs to song.mp3. The poll has stopped, so onTimer() is called by hand to run
        // one round.
        ZmAgoraLiveManager::instance().startAudioMixing(pres("song.mp3"), false);
        d.onTimer();
        QCOMPARE(positions.count(), 0);
    }

    void mediaPlayAndItemSignals()
    {
        live(0, false);
        ZmWebDecorator &d = *m_decorator;
        QSignalSpy media(&d, &ZmWebDecorator::onPlayMedia);
        d.showPage(1, 0);
        QCOMPARE(d.items().size(), 2);
        auto *red = qobject_cast<ZmWebVideoItem *>(d.items().at(0));
        auto *blue = qobject_cast<ZmWebVideoItem *>(d.items().at(1));
        // A path that no item on the page has is ignored, and no item gets the player.
        d.setMediaPlay(QStringLiteral("/data/pres/nothing.mp4"), true);
        QVERIFY(!red->holdsPlayer() && !blue->holdsPlayer());

        d.setMediaPlay(QStringLiteral("/data/pres/blue.mp4"), true);
        QVERIFY(blue->holdsPlayer() && blue->isPlaying());
        // The clips are plain colours, so the middle of the current frame shows which file is
        // really being drawn. The comparison allows some difference, and the wait covers decoding.
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(centre(ZmVideoManager::instance()->renderer()->currentImage()), Qt::blue),
                                 30000);
        d.setMediaPlay(QStringLiteral("/data/pres/red.mp4"), true);
        // There is one player for all items, so giving it to red takes it from blue.
        QVERIFY(red->holdsPlayer() && !blue->holdsPlayer());
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(centre(ZmVideoManager::instance()->renderer()->currentImage()), Qt::red),
                                 30000);

        // An item's click is announced by the decorator.
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), red->mapToGlobal(QPoint(1, 1)), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(red, &press);
        // Exactly one signal: the click is announced, while the setMediaPlay() calls above, which
        // carry out a request, are not.
        QCOMPARE(media.count(), 1);
        QCOMPARE(media.at(0).at(0).toString(), QStringLiteral("/data/pres/red.mp4"));
        // Red was playing, so the click pauses it and false is sent.
        QCOMPARE(media.at(0).at(2).toBool(), false);

        // Items with windows of their own follow the view.
        d.showPage(2, 0);
        auto *gif = qobject_cast<ZmWebGifItem *>(d.items().at(1));
        QVERIFY(gif);
        m_view->move(120, 70);
        d.updateItemPositions();
        // The gif's window is placed in screen coordinates, so after the view has moved,
        // updateItemPositions() must put it back over its item.
        QCOMPARE(gif->ownWindow()->pos(), gif->mapToGlobal(QPoint(0, 0)));
    }
};

ZM_TEST_MAIN(TestZmWebDecorator)
#include "tst_zmwebdecorator.moc"
