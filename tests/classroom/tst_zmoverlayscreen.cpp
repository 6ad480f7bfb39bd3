// The classroom's overlays on an X server without a window manager or
// compositing manager (Xvfb alone): what the screen shows, not what Qt
// believes it painted.
#include "zmtestmain.h"

#include "utils/zmcommon.h"
#include "view/classroom/web/zmcoursewarepaintview.h"
#include "view/classroom/zmchatlineview.h"
#include "view/classroom/zmchatmodel.h"
#include "view/classroom/zmchatview.h"
#include "view/classroom/zmprizewidget.h"

#include <QDir>
#include <QLabel>
#include <QMovie>
#include <QScreen>
#include <QtTest/QtTest>

namespace {
const QColor kPage(40, 150, 210); // the courseware page under the layers

bool near(const QColor &a, const QColor &b)
{
    return qAbs(a.red() - b.red()) < 24 && qAbs(a.green() - b.green()) < 24 && qAbs(a.blue() - b.blue()) < 24;
}

QString artefactDir()
{
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/classroom");
    QDir().mkpath(dir);
    return dir;
}
} // namespace

class TestZmOverlayScreen : public QObject
{
    Q_OBJECT

private slots:
    // The pupil's drawing layer with the teacher's pen on and a reward
    // playing: the page stays visible around the reward picture, the stroke
    // shows, nothing outside the classroom window is covered.
    void overlaysNeedNoCompositor()
    {
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("TRUE"));
        QWidget room;
        room.setWindowTitle(QStringLiteral("overlay screen test"));
        room.setGeometry(60, 40, 900, 640);
        QPalette pal = room.palette();
        pal.setColor(QPalette::Window, kPage);
        room.setPalette(pal);
        room.setAutoFillBackground(true);
        auto *layer = new ZmCoursewarePaintView(&room);
        layer->setGeometry(room.rect());
        layer->setPaintEnabled(true);
        room.show();
        QVERIFY(QTest::qWaitForWindowExposed(&room));
        ZmPaintShape stroke;
        stroke.color = Qt::red;
        stroke.width = 8;
        stroke.points = {QPoint(40, 600), QPoint(300, 600)};
        layer->addShape(stroke);
        QVERIFY(!layer->isWindow());

        ZmPrizeWidget *prize = ZmPrizeWidget::forWindow(&room);
        prize->setTargetPoint(QPoint(100, 100));
        prize->play();
        QVERIFY(!prize->isWindow());
        QCOMPARE(prize->geometry(), room.rect());
        QTRY_VERIFY_WITH_TIMEOUT(prize->movie()->currentFrameNumber() >= 8, 20000);

        QScreen *screen = QGuiApplication::primaryScreen();
        QImage shot;
        const QPoint origin = room.mapToGlobal(QPoint(0, 0));
        auto at = [&](int x, int y) { return shot.pixelColor(origin.x() + x, origin.y() + y); };
        // Corners of the window show the page, the stroke is red; the screen
        // beside the window is not covered by anything of ours.
        auto shows = [&] {
            shot = screen->grabWindow(0).toImage();
            return near(at(10, 10), kPage) && near(at(890, 10), kPage) && near(at(10, 630), kPage)
                   && near(at(890, 630), kPage) && near(at(150, 600), Qt::red);
        };
        const bool shown = QTest::qWaitFor(shows, 20000);
        // Save what the screen showed whatever the outcome below.
        QVERIFY(shot.save(artefactDir() + QStringLiteral("/overlays-without-compositor.png")));
        QVERIFY(shown);
        QVERIFY(!near(shot.pixelColor(origin.x() + 950, 20), kPage));
        // The reward picture is drawn over the page in the middle.
        const QRect picture = prize->label()->geometry().translated(origin);
        int drawn = 0;
        for (int y = picture.top(); y <= picture.bottom(); y += 8)
            for (int x = picture.left(); x <= picture.right(); x += 8)
                if (!near(shot.pixelColor(x, y), kPage))
                    ++drawn;
        QVERIFY2(drawn > 0, "the reward picture is not on the screen");
        removeConfigValue(QStringLiteral("CoreMode"));
    }

    // The chat pane open in the classroom window: its dark panel and its
    // lines are on the screen where the pane is, the page around it.
    void chatPaneNeedsNoCompositor()
    {
        QWidget room;
        room.setWindowTitle(QStringLiteral("chat pane screen test"));
        room.setGeometry(60, 40, 900, 640);
        QPalette pal = room.palette();
        pal.setColor(QPalette::Window, kPage);
        room.setPalette(pal);
        room.setAutoFillBackground(true);
        auto *chat = new ZmChatView(&room);
        chat->resize(320, 560);
        chat->move(560, 60);
        chat->model()->addChatInfo({QStringLiteral("hello"), false});
        room.show();
        chat->show();
        QVERIFY(QTest::qWaitForWindowExposed(&room));
        QVERIFY(!chat->isWindow());

        const QColor panel(59, 59, 59);
        QScreen *screen = QGuiApplication::primaryScreen();
        QImage shot;
        const QPoint origin = room.mapToGlobal(QPoint(0, 0));
        const QPoint pane = chat->mapTo(&room, QPoint(0, 0));
        auto at = [&](int x, int y) { return shot.pixelColor(origin.x() + x, origin.y() + y); };
        // The line's bubble is white, at the top left of the line list.
        const QPoint bubble = chat->lineView()->mapTo(&room, chat->lineView()->lineRect(0).topLeft() + QPoint(55, 5));
        auto shows = [&] {
            shot = screen->grabWindow(0).toImage();
            return near(at(pane.x() + 160, pane.y() + 12), panel) && near(at(pane.x() + 160, pane.y() + 300), panel)
                   && near(at(bubble.x(), bubble.y()), Qt::white) && near(at(pane.x() - 20, pane.y() + 100), kPage)
                   && near(at(100, 100), kPage);
        };
        const bool shown = QTest::qWaitFor(shows, 20000);
        QVERIFY(shot.save(artefactDir() + QStringLiteral("/chat-pane-without-compositor.png")));
        QVERIFY(shown);
    }
};

ZM_TEST_MAIN(TestZmOverlayScreen)
#include "tst_zmoverlayscreen.moc"
