// The media overlay items: their place over the web view, posters, clicks,
// the sound mixing calls and the one shared player that video items take
// over from each other.
#include "coursewaretestutil.h"
#include "zmtestmain.h"

#include "utils/zmcommon.h"
#include "video/zmvideoplayer.h"
#include "video/zmvideorender.h"
#include "view/classroom/web/qtavframemanager.h"
#include "view/classroom/web/zmvideomanager.h"
#include "view/classroom/web/zmwebitem.h"
#include "view/classroom/web/zmwebvideoitem.h"
#include "view/classroom/web/zmwebvideoitemal.h"

#include <QtAV/AVPlayer.h>
#include <QtAV/AudioOutput.h>
#include <QtAV/VideoRenderer.h>

#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QImageReader>
#include <QDataStream>
#include <QRegularExpression>
#include <zlib.h>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <limits>
#include <memory>

namespace {

// Sends only the press, without a release, straight to the widget, so it also reaches a window
// that is not shown. sendEvent() returns after the event is handled, so callers can check the
// result at once.
void click(QWidget *w)
{
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(2, 2), w->mapToGlobal(QPoint(2, 2)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &press);
}

// The one player behind every ZmWebVideoItem. ZmWebVideoItemAL has a player of its own, which this
// does not return.
QtAV::AVPlayer *sharedPlayer()
{
    return ZmVideoManager::instance()->player();
}

QColor shownColour()
{
    return centre(ZmVideoManager::instance()->renderer()->currentImage());
}

} // namespace

// The tests share the classroom, the configuration and the one player, so init() and cleanup() put
// these back around each test. Tests that don't look at posters switch captureFrame off so that no
// picture is asked for in the background.
class TestZmWebItems : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    // Root of the courseware copy, set once in initTestCase(); record() puts it in front of each
    // path.
    QString m_course;

    // The four numbers are x, y, width and height in ten-thousandths of the parent, so the default
    // covers the upper left quarter. The path is a plain join, so data must start with "/". The
    // webKey stays empty, which makes the item an overlay and not a page video.
    ZmWebItemInfo record(const QString &id, const QString &data, int type, QVector<int> xywh = {0, 0, 5000, 5000})
    {
        ZmWebItemInfo info;
        info.id = id;
        info.data = data;
        info.path = m_course + data;
        info.type = type;
        info.x = xywh.at(0);
        info.y = xywh.at(1);
        info.w = xywh.at(2);
        info.h = xywh.at(3);
        return info;
    }

private slots:
    void initTestCase()
    {
        ZM_REQUIRE_COURSEWARE();
        m_course = m_dir.filePath(QStringLiteral("course"));
        QVERIFY(copyCourseware(m_course));
    }

    void init()
    {
        // Role 0, the teacher, is the starting point. The captureFrame value is removed because a
        // test may leave it either way, and an absent value has a meaning of its own: see
        // posterRules().
        setClassroom(0);
        removeConfigValue(QStringLiteral("captureFrame"));
    }

    void cleanup()
    {
        // Runs after a failed test too, so a file left playing does not carry over into the next
        // one.
        sharedPlayer()->stop();
    }

    // A picture is measured from its header before it is decoded: one that
    // declares more than 4096 pixels either way (a small file can declare
    // 16000 x 16000) is not decoded and leaves the item empty.
    void hugePicturesAreNotDecoded()
    {
        QTemporaryDir dir;
        // Builds one PNG chunk: length, type, data and checksum. QDataStream writes big-endian
        // numbers by default, which is the order PNG needs.
        auto chunk = [](const QByteArray &type, const QByteArray &data) {
            QByteArray out;
            QDataStream stream(&out, QIODevice::WriteOnly);
            stream << quint32(data.size());
            out += type + data;
            // A second stream opened for appending is needed: the first one still stands behind
            // the length and would write the checksum over the type.
            QDataStream crc(&out, QIODevice::Append);
            // The checksum covers the type and the data but not the length.
            crc << quint32(::crc32(0, reinterpret_cast<const Bytef *>((type + data).constData()), uInt(type.size() + data.size())));
            return out;
        };
        QByteArray header;
        QDataStream h(&header, QIODevice::WriteOnly);
        // Width and height, then 8 bits per channel with colour and alpha. Decoded at 4 bytes a
        // pixel, this would take 16000 x 16000 x 4 bytes, about 1 GB.
        h << quint32(16000) << quint32(16000) << quint8(8) << quint8(6) << quint8(0) << quint8(0) << quint8(0);
        // qCompress() puts a 4-byte length before the zlib data, and mid(4) cuts it off because
        // PNG expects the bare zlib data. The 64 bytes inside are far too few for the picture, but
        // the size is read from the header alone.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header)
                              + chunk("IDAT", qCompress(QByteArray(64, '\0')).mid(4)) + chunk("IEND", QByteArray());
        const QString bigPng = dir.filePath(QStringLiteral("big.png"));
        const QString bigGif = dir.filePath(QStringLiteral("big.gif"));
        const QString smallPng = dir.filePath(QStringLiteral("small.png"));
        QFile f(bigPng);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(png);
        f.close();
        // The GIF data holds zero bytes, so its length of 29 is passed along; without it the text
        // would end at the first zero.
        QFile g(bigGif);
        QVERIFY(g.open(QIODevice::WriteOnly));
        // A logical screen of 16000 x 16000 around one frame of 1 x 1.
        g.write(QByteArray("GIF89a\x80\x3e\x80\x3e\x00\x00\x00"
                           ",\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;", 29));
        g.close();
        QVERIFY(QImage(40, 30, QImage::Format_RGB32).save(smallPng));
        // Qt can read the declared size, so the refusal below is about that size and not about a
        // file it can't recognise.
        QCOMPARE(QImageReader(bigPng).size(), QSize(16000, 16000));

        QWidget parent;
        parent.resize(800, 600);
        ZmWebItemInfo info;
        info.w = 5000;
        info.h = 5000;
        info.type = 1;
        info.path = bigPng;
        // Must be registered before setItem(), which is where the refusal is logged.
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^overlay picture refused")));
        ZmWebImageItem big(&parent);
        big.setItem(info);
        QVERIFY(big.label()->pixmap(Qt::ReturnByValue).isNull());
        info.path = smallPng;
        ZmWebImageItem small(&parent);
        small.setItem(info);
        // An accepted picture may arrive after setItem() has returned, so this waits while events
        // are handled.
        QTRY_VERIFY_WITH_TIMEOUT(!small.label()->pixmap(Qt::ReturnByValue).isNull(), 30000);

        info.type = 2;
        info.path = bigGif;
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^overlay picture refused")));
        ZmWebGifItem gif(&parent);
        gif.setItem(info);
        // The movie was not even given the file name, so it can't start on the refused file later.
        QVERIFY(gif.movie()->fileName().isEmpty());
        QCOMPARE(gif.movie()->state(), QMovie::NotRunning);
    }

    void itemGeometry_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QSize>("parent");
        QTest::addColumn<QVector<int>>("xywh");
        QTest::addColumn<QRect>("atRatio1");
        QTest::addColumn<QRect>("atRatio2");
        // On a page of 1000 x 600 this gives x = 500, width 500 and the full height of 600.
        const QVector<int> rightHalf{5000, 0, 5000, 10000};
        // Chosen so that no product is whole. On 1001 x 601, x is 333.6, y 0.06, the width 667.4
        // and the height 600.9; each is cut down, not rounded, to 333, 0, 667 and 600.
        const QVector<int> odd{3333, 1, 6667, 9999};
        QTest::newRow("video, right half") << 0 << QSize(1000, 600) << rightHalf << QRect(500, 0, 500, 600)
                                           << QRect(250, 0, 250, 300);
        QTest::newRow("gif, right half") << 2 << QSize(1000, 600) << rightHalf << QRect(500, 0, 500, 600)
                                         << QRect(250, 0, 250, 300);
        // Pictures are not divided by the pixel ratio, so both expected places are the same,
        // unlike those of videos and gifs.
        QTest::newRow("picture, right half") << 1 << QSize(1000, 600) << rightHalf << QRect(500, 0, 500, 600)
                                             << QRect(500, 0, 500, 600);
        // At ratio 2 the page is halved to whole pixels first: 1001 x 601 becomes 500 x 300, and
        // 300 x 0.9999 is cut to 299. Halving the finished height of 600 would give 300 instead,
        // so the order of the steps matters.
        QTest::newRow("video, truncated") << 0 << QSize(1001, 601) << odd << QRect(333, 0, 667, 600)
                                          << QRect(166, 0, 333, 299);
        // Numbers from a hostile overlay list or peer stay within one page
        // size (a huge gif or video window took all memory before).
        const int most = std::numeric_limits<int>::max();
        const int least = std::numeric_limits<int>::min();
        // Multiplying these by the page size overflows an int, so the limit has to apply before or
        // without such a product. The result is exactly one page.
        const QVector<int> huge{0, 0, most, most};
        QTest::newRow("gif, huge") << 2 << QSize(1000, 600) << huge << QRect(0, 0, 1000, 600) << QRect(0, 0, 500, 300);
        QTest::newRow("video, huge") << 0 << QSize(1000, 600) << huge << QRect(0, 0, 1000, 600)
                                     << QRect(0, 0, 500, 300);
        QTest::newRow("picture, huge") << 1 << QSize(1000, 600) << huge << QRect(0, 0, 1000, 600)
                                       << QRect(0, 0, 1000, 600);
        // Positions are limited as well, to one page size before the origin: -20000 would be -1200
        // on a height of 600 and becomes -600, and the height of 20000 becomes 600.
        QTest::newRow("gif, far out") << 2 << QSize(1000, 600) << QVector<int>{least, -20000, most, 20000}
                                      << QRect(-1000, -600, 1000, 600) << QRect(-500, -300, 500, 300);
        QTest::newRow("picture, truncated") << 1 << QSize(1001, 601) << odd << QRect(333, 0, 667, 600)
                                            << QRect(333, 0, 667, 600);
    }

    void itemGeometry()
    {
        QFETCH(int, type);
        QFETCH(QSize, parent);
        QFETCH(QVector<int>, xywh);
        QFETCH(QRect, atRatio1);
        QFETCH(QRect, atRatio2);
        // The ratio is fixed for the whole process, so one run checks one of the two columns: the
        // second when QT_SCALE_FACTOR is set, for which a factor of 2 is expected.
        const bool scaled = qEnvironmentVariableIsSet("QT_SCALE_FACTOR");
        QCOMPARE(getDevicePixelRatio(), scaled ? 2.0f : 1.0f);
        removeConfigValue(QStringLiteral("captureFrame"));
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));

        QWidget view;
        view.resize(parent);
        // Away from the screen's origin, local and global positions differ, so a window placed at
        // local coordinates would be noticed.
        view.move(30, 40);
        view.show();
        // Declared after the view, so it is destroyed first and takes itself off the view's list
        // of children. The other way round, the view would delete the item and the pointer would
        // delete it again.
        std::unique_ptr<ZmWebItem> item;
        const QString data = type == 0 ? QStringLiteral("/data/pres/red.mp4")
            : type == 1                ? QStringLiteral("/data/media/pic.png")
                                       : QStringLiteral("/data/media/anim.gif");
        if (type == 0)
            item = std::make_unique<ZmWebVideoItem>(&view);
        else if (type == 1)
            item = std::make_unique<ZmWebImageItem>(&view);
        else
            item = std::make_unique<ZmWebGifItem>(&view);
        item->setItem(record(QStringLiteral("i"), data, type, xywh));
        item->show();
        const QRect expected = scaled ? atRatio2 : atRatio1;
        // The same expected rectangle also serves below for the label, the scaled movie and the
        // separate windows.
        QTRY_COMPARE_WITH_TIMEOUT(item->geometry(), expected, 10000);

        if (auto *picture = qobject_cast<ZmWebImageItem *>(item.get())) {
            QCOMPARE(picture->label()->size(), expected.size());
            QTRY_COMPARE_WITH_TIMEOUT(picture->label()->pixmap(Qt::ReturnByValue).size(), expected.size(), 30000);
            // Decoded at the size shown.
            QCOMPARE(picture->picture().size(), expected.size());
            QVERIFY(nearColor(picture->label()->pixmap(Qt::ReturnByValue).toImage().pixelColor(1, 1), Qt::yellow));
        }
        // A gif is shown in a window of its own above the view, so its size and place must be kept
        // equal to the item's.
        if (auto *gif = qobject_cast<ZmWebGifItem *>(item.get())) {
            QTRY_COMPARE_WITH_TIMEOUT(gif->ownWindow()->size(), expected.size(), 10000);
            QCOMPARE(gif->movie()->scaledSize(), expected.size());
            QVERIFY(gif->ownWindow()->isVisible());
            QCOMPARE(gif->ownWindow()->pos(), gif->mapToGlobal(QPoint(0, 0)));
            // The separate window is not a child that moves along with the view; updatePosition()
            // puts it back over the item.
            view.move(80, 90);
            gif->updatePosition();
            QCOMPARE(gif->ownWindow()->pos(), gif->mapToGlobal(QPoint(0, 0)));
        }
        if (auto *video = qobject_cast<ZmWebVideoItem *>(item.get())) {
            QCOMPARE(video->ownWindow()->size(), expected.size());
            view.move(80, 90);
            video->updatePosition();
            QCOMPARE(video->ownWindow()->pos(), video->mapToGlobal(QPoint(0, 0)));
            // Placing the video window must not show it: nothing has been played yet.
            QVERIFY(video->isWindowHidden());
            // The sound for mixing is a file beside the video with the same name and the ending
            // mp3.
            QCOMPARE(video->soundFile(), m_course + QStringLiteral("/data/pres/red.mp3"));
        }
    }

    void posterRules()
    {
        QWidget view;
        view.resize(400, 300);
        view.show();
        QTAVFrameManager *frames = QTAVFrameManager::instance();

        // Off: nothing is asked for.
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));
        ZmWebVideoItem off(&view);
        off.setItem(record(QStringLiteral("l"), QStringLiteral("/data/media/long.mp4"), 0));
        // Checked straight after setItem(), which is where a picture would be asked for.
        QVERIFY(!frames->isCapturing());
        QVERIFY(frames->pending().isEmpty());
        // A FALSE that was set explicitly is kept; only an absent value is turned into TRUE.
        QCOMPARE(getConfigValue(QStringLiteral("captureFrame")).toString(), QStringLiteral("FALSE"));

        // Not set: switched on, and each item keeps the picture of its own file.
        removeConfigValue(QStringLiteral("captureFrame"));
        ZmWebVideoItem red(&view);
        ZmWebVideoItem blue(&view);
        red.setItem(record(QStringLiteral("r"), QStringLiteral("/data/pres/red.mp4"), 0));
        // The value is written during setItem(), before any picture has arrived.
        QCOMPARE(getConfigValue(QStringLiteral("captureFrame")).toString(), QStringLiteral("TRUE"));
        blue.setItem(record(QStringLiteral("b"), QStringLiteral("/data/pres/blue.mp4"), 0, {5000, 0, 5000, 5000}));
        red.show();
        blue.show();
        // Both pictures come later from the one frame manager. Two files of different colours show
        // whether each result reached the item that asked for it.
        QTRY_VERIFY_WITH_TIMEOUT(!red.poster().isNull() && !blue.poster().isNull(), 30000);
        QVERIFY(nearColor(centre(red.poster()), Qt::red));
        QVERIFY(nearColor(centre(blue.poster()), Qt::blue));
        // Turning the setting on later does not fetch a picture for an item that was set up while
        // it was off.
        QVERIFY(off.poster().isNull());
        QVERIFY(nearColor(centre(red.grab().toImage()), Qt::red));
        // Without a poster the item paints a plain dark grey, compared here with no tolerance.
        QVERIFY(nearColor(centre(off.grab().toImage()), QColor(49, 49, 49), 0));
    }

    void seekThreshold_data()
    {
        QTest::addColumn<qint64>("at");
        QTest::addColumn<qint64>("after");
        // The target is 10000 ms in every row. A gap of 400 ms either way is left alone and one of
        // 600 ms is corrected, so small differences don't make the picture jump. The rows place
        // the limit between the two without fixing its exact value.
        QTest::newRow("400 behind") << qint64(9600) << qint64(9600);
        QTest::newRow("600 behind") << qint64(9400) << qint64(10000);
        QTest::newRow("400 ahead") << qint64(10400) << qint64(10400);
        QTest::newRow("600 ahead") << qint64(10600) << qint64(10000);
    }

    void seekThreshold()
    {
        QFETCH(qint64, at);
        QFETCH(qint64, after);
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));
        QWidget view;
        ZmWebVideoItem item(&view);
        item.setItem(record(QStringLiteral("long"), QStringLiteral("/data/media/long.mp4"), 0));
        item.seekTo(10000); // never played: nothing
        QVERIFY(!item.holdsPlayer());

        // Playing is what makes the item take the shared player; until then seekTo() has nothing
        // to move.
        item.setPlay(true);
        QVERIFY(sharedPlayer()->isPlaying());
        // Moves the player directly, past the item, to set up the gap.
        sharedPlayer()->seek(at);
        // If the player did not report the new position at once, the check after seekTo() would
        // measure a different gap.
        QCOMPARE(sharedPlayer()->position(), at);
        item.seekTo(10000);
        QCOMPARE(sharedPlayer()->position(), after);
    }

    void clickGating_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("roomId");
        QTest::addColumn<bool>("teacherOnline");
        QTest::addColumn<bool>("counts");
        // The teacher's clicks count. Those of a student or supervisor count only when no teacher
        // is online or there is no class, as the rows below show.
        QTest::newRow("teacher in class") << 0 << "42" << true << true;
        QTest::newRow("student, teacher online") << 1 << "42" << true << false;
        QTest::newRow("supervisor, teacher online") << 3 << "42" << true << false;
        QTest::newRow("student, teacher away") << 1 << "42" << false << true;
        // The teacher is marked online here, but the empty room id alone makes the click count.
        QTest::newRow("student, no class") << 1 << "" << true << true;
    }

    void clickGating()
    {
        QFETCH(int, role);
        QFETCH(QString, roomId);
        QFETCH(bool, teacherOnline);
        QFETCH(bool, counts);
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));
        setClassroom(role, roomId, teacherOnline);
        QWidget view;
        view.resize(400, 300);
        ZmWebVideoItem item(&view);
        // Four different numbers, so that a mix-up between them in the reported map would show.
        ZmWebItemInfo info = record(QStringLiteral("long"), QStringLiteral("/data/media/long.mp4"), 0, {100, 200, 300, 400});
        info.webKey = QStringLiteral("long");
        item.setItem(info);
        QSignalSpy media(&item, &ZmWebItem::onPlayMedia);

        click(&item);
        // While the video plays, its own window lies over the item, so a click there has to act
        // like one on the item. Here it is the second click and pauses.
        click(item.ownWindow());
        // A click that does not count must neither report anything nor take the player from
        // another item.
        if (!counts) {
            QCOMPARE(media.count(), 0);
            QVERIFY(!item.holdsPlayer());
            return;
        }
        QCOMPARE(media.count(), 2);
        // The signal reports the path as the list gives it, without the local course folder in
        // front.
        QCOMPARE(media.at(0).at(0).toString(), QStringLiteral("/data/media/long.mp4"));
        const QVariantMap map = media.at(0).at(1).toMap();
        QCOMPARE(map.value(QStringLiteral("webKey")).toString(), QStringLiteral("long"));
        QCOMPARE(map.value(QStringLiteral("content")).toString(), QStringLiteral("/data/media/long.mp4"));
        // The map carries the list's own numbers, not pixels.
        QCOMPARE(QVector<int>({map.value("x").toInt(), map.value("y").toInt(), map.value("w").toInt(),
                               map.value("h").toInt()}),
                 QVector<int>({100, 200, 300, 400}));
        // The third argument is the new state: the first click starts and the second pauses.
        QCOMPARE(media.at(0).at(2).toBool(), true);
        QCOMPARE(media.at(1).at(2).toBool(), false);
        QVERIFY(sharedPlayer()->isPaused());
    }

    void soundMixing_data()
    {
        QTest::addColumn<bool>("pageVideo");
        QTest::addColumn<int>("role");
        QTest::addColumn<bool>("inChannel");
        // These are the calls expected for playing, pausing and playing again, in that order.
        QTest::addColumn<QStringList>("calls"); // play, pause, resume
        const QString sound = QStringLiteral("%1/data/pres/red.mp3");
        QTest::newRow("overlay, teacher, channel") << false << 0 << true
                                                   << QStringList{"start " + sound + " true", "pause", "resume"};
        QTest::newRow("overlay, student, channel") << false << 1 << true
                                                   << QStringList{"start " + sound + " true", "pause", "resume"};
        QTest::newRow("page video, teacher, channel") << true << 0 << true
                                                      << QStringList{"start " + sound + " false", "pause", "resume"};
        // For a page video on a student's side the mixing is not started, and playing again adds
        // no resume; the pause is still passed on.
        QTest::newRow("page video, student, channel") << true << 1 << true << QStringList{"pause"};
        // Outside a channel there is nothing to mix into, so no call is expected and the player is
        // heard directly.
        QTest::newRow("overlay, teacher, no channel") << false << 0 << false << QStringList{};
        QTest::newRow("page video, teacher, no channel") << true << 0 << false << QStringList{};
    }

    void soundMixing()
    {
        QFETCH(bool, pageVideo);
        QFETCH(int, role);
        QFETCH(bool, inChannel);
        QFETCH(QStringList, calls);
        // Puts the course folder in place of the marker in the expected start line; rows without
        // that line stay as they are.
        for (QString &c : calls)
            c.replace(QStringLiteral("%1"), m_course);
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));
        setClassroom(role, QStringLiteral("42"), false);
        // Records the mixing calls. It is declared outside the inner block so that it is still
        // there when the item's destructor makes its last call.
        RecordingSession session;
        session.inChannel = inChannel;
        QWidget view;
        {
            ZmWebVideoItem item(&view);
            ZmWebItemInfo info = record(QStringLiteral("v_red"), QStringLiteral("/data/pres/red.mp4"), 0);
            // A filled webKey is what makes the item count as a page video.
            if (pageVideo)
                info.webKey = info.id;
            item.setItem(info);
            item.setPlay(true);
            // In a channel the player itself is silent, even in the row where no mixing is
            // started. Outside one it plays at full volume.
            QCOMPARE(sharedPlayer()->audio()->volume(), inChannel ? 0.0 : 1.0);
            QVERIFY(sharedPlayer()->isPlaying());
            item.setPlay(false);
            QVERIFY(sharedPlayer()->isPaused());
            // Playing again after a pause must continue the mixing: the expected lists hold
            // "resume" here and no second "start".
            item.setPlay(true);
            QVERIFY(!sharedPlayer()->isPaused());
            QCOMPARE(session.calls, calls);
        }
        // The item that held the player stops the mixing and the player when it goes.
        QCOMPARE(session.calls.last(), QStringLiteral("stop"));
        QVERIFY(!sharedPlayer()->isPlaying());
        // The shared picture widget must be taken out of the item's window before that window
        // goes, because a Qt parent deletes its children and the next item would have no picture.
        QVERIFY(!ZmVideoManager::instance()->renderer()->widget()->parent());
    }

    void twoVideosOnOnePage()
    {
        setConfigValue(QStringLiteral("captureFrame"), QStringLiteral("FALSE"));
        RecordingSession session;
        QWidget view;
        view.resize(640, 240);
        view.show();
        // Created with new so that the test can delete the two in a chosen order. If a check fails
        // early, the view still deletes them as its children.
        auto *red = new ZmWebVideoItem(&view);
        auto *blue = new ZmWebVideoItem(&view);
        red->setItem(record(QStringLiteral("v_red"), QStringLiteral("/data/pres/red.mp4"), 0));
        blue->setItem(record(QStringLiteral("v_blue"), QStringLiteral("/data/pres/blue.mp4"), 0, {5000, 0, 5000, 5000}));
        red->show();
        blue->show();
        // The one picture widget; it moves into the window of whichever item holds the player.
        QWidget *picture = ZmVideoManager::instance()->renderer()->widget();

        red->setPlay(true);
        QCOMPARE(sharedPlayer()->file(), m_course + QStringLiteral("/data/pres/red.mp4"));
        // The file changes at once, but the first decoded frame takes time, so the colour is
        // waited for.
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(shownColour(), Qt::red), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(red->ownWindow()->isVisible(), 30000); // past 300 ms
        QVERIFY(red->ownWindow()->isAncestorOf(picture));

        // The second item plays its own file in its own window.
        blue->setPlay(true);
        QCOMPARE(sharedPlayer()->file(), m_course + QStringLiteral("/data/pres/blue.mp4"));
        QVERIFY(blue->holdsPlayer());
        // The earlier holder gives way within the other item's setPlay() call, so these checks
        // need no waiting.
        QVERIFY(!red->holdsPlayer());
        QVERIFY(!red->isPlaying());
        QVERIFY(red->ownWindow()->isHidden());
        QVERIFY(blue->ownWindow()->isAncestorOf(picture));
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(shownColour(), Qt::blue), 30000);
        QTRY_VERIFY_WITH_TIMEOUT(blue->ownWindow()->isVisible(), 30000);
        // Checked again after the wait, because red's window is shown with a delay: a show still
        // pending from its own start must not bring it back over the page.
        QVERIFY(red->ownWindow()->isHidden());

        // A pause reaches the holder only: its still picture is taken, its window hidden.
        blue->setPlay(false);
        QVERIFY(blue->ownWindow()->isHidden());
        // With the window hidden, the item itself must paint the last picture, or the place would
        // go dark on a pause.
        QVERIFY(nearColor(centre(blue->grab().toImage()), Qt::blue));
        // A pause for the other item leaves the holder alone.
        red->setPlay(false);
        QVERIFY(blue->holdsPlayer());
        QCOMPARE(sharedPlayer()->file(), m_course + QStringLiteral("/data/pres/blue.mp4"));

        // The first item plays again: it takes the player back.
        red->setPlay(true);
        // Taking over works in both directions, and it does not matter that blue was paused when
        // it lost the player.
        QVERIFY(red->holdsPlayer());
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(shownColour(), Qt::red), 30000);

        // An item that no longer holds the player leaves it playing when it goes.
        session.calls.clear();
        // Destroying an item must check who holds the player; stopping without that check would
        // cut off red.
        delete blue;
        QVERIFY(sharedPlayer()->isPlaying());
        QVERIFY(session.calls.isEmpty());
        QVERIFY(red->ownWindow()->isAncestorOf(picture));
        delete red;
        // One stop and nothing else: red held the player, so its end stops both the mixing and the
        // player.
        QCOMPARE(session.calls, QStringList{QStringLiteral("stop")});
        QVERIFY(!sharedPlayer()->isPlaying());
        QVERIFY(!picture->parent());
    }

    void localPlayerItem()
    {
        QWidget view;
        view.resize(400, 300);
        view.show();
        // This kind of item plays through its own shared player, not the one in ZmVideoManager.
        auto *first = new ZmWebVideoItemAL(&view);
        first->setItem(record(QStringLiteral("v_red"), QStringLiteral("/data/pres/red.mp4"), 0, {2500, 0, 5000, 5000}));
        // 2500 of a width of 400 is 100, and 5000 is half of each side: 200 x 150.
        QCOMPARE(first->geometry(), QRect(100, 0, 200, 150));
        first->show();
        // The first picture appears without a call to play, and getting it must not leave the item
        // playing.
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(centre(first->still()), Qt::red), 30000);
        QVERIFY(!first->isPlaying());

        QSignalSpy media(first, &ZmWebItem::onPlayMedia);
        click(first);
        QCOMPARE(media.count(), 1);
        QCOMPARE(media.at(0).at(0).toString(), QStringLiteral("/data/pres/red.mp4"));
        // Unlike ZmWebVideoItem, this item sends an empty map with its signal.
        QVERIFY(media.at(0).at(1).toMap().isEmpty());
        QCOMPARE(media.at(0).at(2).toBool(), true);
        QVERIFY(first->ownWindow()->isVisible());
        click(first->ownWindow());
        QCOMPARE(media.at(1).at(2).toBool(), false);
        // A pause hides the video window, and the still picture in the item takes its place.
        QVERIFY(first->ownWindow()->isHidden());

        // A second item takes the player; the first keeps its picture.
        auto *second = new ZmWebVideoItemAL(&view);
        second->setItem(record(QStringLiteral("v_blue"), QStringLiteral("/data/pres/blue.mp4"), 0));
        // setItem() alone takes the player here, whereas a ZmWebVideoItem takes it only when it is
        // played.
        QVERIFY(second->holdsPlayer());
        QVERIFY(!first->holdsPlayer());
        QTRY_VERIFY_WITH_TIMEOUT(nearColor(centre(second->still()), Qt::blue), 30000);
        // A late frame of the second file must not end up in the first item's still picture.
        QVERIFY(!nearColor(centre(first->still()), Qt::blue));
        delete first;
        // The first item no longer holds the player, so deleting it must leave the second item's
        // file loaded.
        QCOMPARE(ZmWebVideoItemAL::player()->path(), m_course + QStringLiteral("/data/pres/blue.mp4"));
        delete second;
    }
};

ZM_TEST_MAIN(TestZmWebItems)
#include "tst_zmwebitems.moc"
