/*
 * Drives the frameless dialog base, the corner mask, the message box and the tooltip with
 * synthetic input, then reads back geometry, window flags, pixels and return values. Mouse events
 * are delivered straight to the widget, so a position can be checked directly after each one.
 * ZmMessageBox::ask blocks until the box closes, so whatever is to answer it must be queued or
 * installed before the call. Two things outlive a single test: the fake clock's value, which the
 * tooltip test sets itself, and the installed question answerer, which is cleared after each test.
 */
#include "zmtestmain.h"
#include "zmquestionanswerer.h"

#include "view/zmcommondialog.h"
#include "view/zmcommonwidget.h"
#include "view/zmcornermask.h"
#include "view/zmmessagebox.h"
#include "view/zmtooltipview.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {
// The clock is a plain global because the tooltip is handed the address of fakeClock, which can
// carry no state of its own. It counts in the same unit as setDuration.
qint64 g_fakeNow = 0;
qint64 fakeClock() { return g_fakeNow; }

// The caller gives a global point and the local one is worked out at sending time. During a drag
// the dialog has moved between events, so the same global point maps to a different local one.
void sendMouse(QWidget *w, QEvent::Type type, Qt::MouseButton button, const QPoint &global)
{
    // Qt's button set holds what is still down after the event, hence nothing on a release.
    // Passing Qt::NoButton for a move also gives an empty set, which is plain hovering.
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(button);
    QMouseEvent event(type, w->mapFromGlobal(global), global, button, buttons, Qt::NoModifier);
    QApplication::sendEvent(w, &event);
}

// Shows the dialog frameless, 200 x 100 at (100, 100).
void showFrameless(ZmCommonDialog &dlg)
{
    // The flags come before show() because Qt hides a visible window when its flags change.
    dlg.setFramelessTranslucent();
    dlg.resize(200, 100);
    dlg.move(100, 100);
    dlg.show();
}

// Presses the named button of the modal box as soon as the event loop runs.
void clickInModalLater(const char *buttonName)
{
    // The zero timer cannot fire until an event loop runs, and the next one to run is the modal
    // box's own, so by then the box is the active modal widget. Only the pointer is captured: the
    // characters of buttonName must stay alive until the timer fires.
    QTimer::singleShot(0, [buttonName] {
        QWidget *modal = QApplication::activeModalWidget();
        QVERIFY(modal);
        auto *button = modal->findChild<QPushButton *>(QLatin1String(buttonName));
        QVERIFY(button);
        button->click();
    });
}
} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills the table for
// its namesake, which then runs once per row.
class TestZmViewBases : public QObject
{
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function and every row. An answerer may hold references
    // to a test's local variables, as the one collecting asked texts does, so it must not stay
    // installed once that test returns.
    void cleanup()
    {
        ZmTest::answerQuestions({});
    }

    void dialogMovesWithLeftDrag()
    {
        ZmCommonDialog dlg;
        showFrameless(dlg);
        const QPoint start = dlg.pos();
        // Taken once, before the dialog moves. Mapping the point again later would follow the
        // window and lose the fixed origin of the drag.
        const QPoint press = dlg.mapToGlobal(QPoint(50, 50));

        sendMouse(&dlg, QEvent::MouseButtonPress, Qt::LeftButton, press);
        sendMouse(&dlg, QEvent::MouseMove, Qt::LeftButton, press + QPoint(30, 20));
        QCOMPARE(dlg.pos(), start + QPoint(30, 20));
        // Offsets count from the press, not from the previous move: after (30, 20) and then (40,
        // 25) the dialog is 40, 25 from its start, not 70, 45.
        sendMouse(&dlg, QEvent::MouseMove, Qt::LeftButton, press + QPoint(40, 25));
        QCOMPARE(dlg.pos(), start + QPoint(40, 25));
        // The release point counts as well, taking the dialog the last step from (40, 25) to (45,
        // 35).
        sendMouse(&dlg, QEvent::MouseButtonRelease, Qt::LeftButton, press + QPoint(45, 35));
        QCOMPARE(dlg.pos(), start + QPoint(45, 35));

        // The drag has ended: moving without a press leaves the window alone.
        const QPoint after = dlg.pos();
        sendMouse(&dlg, QEvent::MouseMove, Qt::NoButton, press + QPoint(100, 100));
        QCOMPARE(dlg.pos(), after);
    }

    void dialogIgnoresOtherDrags()
    {
        ZmCommonDialog dlg;
        showFrameless(dlg);
        const QPoint start = dlg.pos();
        const QPoint press = dlg.mapToGlobal(QPoint(50, 50));

        // A right press starts no drag.
        sendMouse(&dlg, QEvent::MouseButtonPress, Qt::RightButton, press);
        sendMouse(&dlg, QEvent::MouseMove, Qt::RightButton, press + QPoint(30, 20));
        QCOMPARE(dlg.pos(), start);
        sendMouse(&dlg, QEvent::MouseButtonRelease, Qt::RightButton, press + QPoint(30, 20));

        // A press on a child that handles the mouse itself starts no drag either.
        auto *edit = new QLineEdit(&dlg);
        edit->setGeometry(0, 0, 100, 30);
        edit->show();
        const QPoint onEdit = edit->mapToGlobal(QPoint(5, 5));
        // Sent to the line edit itself, because Qt passes a mouse press on to the parent only when
        // the child ignores it. QLineEdit accepts it, so the dialog gets the following move with
        // the left button down but without a press of its own.
        QMouseEvent childPress(QEvent::MouseButtonPress, QPoint(5, 5), onEdit, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(edit, &childPress);
        sendMouse(&dlg, QEvent::MouseMove, Qt::LeftButton, onEdit + QPoint(30, 20));
        QCOMPARE(dlg.pos(), start);
    }

    void dialogDoesNotDragWhenMaximized()
    {
        ZmCommonDialog dlg;
        dlg.setFramelessTranslucent();
        dlg.showMaximized();
        QVERIFY(dlg.isMaximized());
        const QPoint start = dlg.pos();
        const QPoint press = dlg.mapToGlobal(QPoint(50, 50));
        sendMouse(&dlg, QEvent::MouseButtonPress, Qt::LeftButton, press);
        sendMouse(&dlg, QEvent::MouseMove, Qt::LeftButton, press + QPoint(30, 20));
        sendMouse(&dlg, QEvent::MouseButtonRelease, Qt::LeftButton, press + QPoint(30, 20));
        QCOMPARE(dlg.pos(), start);

        // The press made while maximised does not carry over to the normal state.
        dlg.showNormal();
        // Read after showNormal(), since leaving the maximised state may itself move the window.
        // The move below still reports the left button as held, so only the lack of a new press
        // keeps the dialog in place.
        const QPoint normal = dlg.pos();
        sendMouse(&dlg, QEvent::MouseMove, Qt::LeftButton, press + QPoint(60, 60));
        QCOMPARE(dlg.pos(), normal);
    }

    // The size button's toggle: maximised from normal, normal from
    // maximised, the normal geometry kept.
    void toggleMaximized()
    {
        ZmCommonDialog dlg;
        showFrameless(dlg);
        // The window system may still adjust a new window, so the geometry to be restored is read
        // only once the window is exposed. State changes can arrive late too, hence the QTRY
        // checks, which keep the event loop running while they wait.
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        const QRect normal = dlg.geometry();
        dlg.toggleMaximized();
        QTRY_VERIFY(dlg.isMaximized());
        dlg.toggleMaximized();
        QTRY_VERIFY(!dlg.isMaximized());
        QTRY_COMPARE(dlg.geometry(), normal);
    }

    void framelessFlagsAreExact()
    {
        ZmCommonDialog dlg;
        // Starts from hints that must disappear, so the test fails if the call merely adds its own
        // flags to the existing ones.
        dlg.setWindowFlags(Qt::Window | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint);
        dlg.setFramelessTranslucent();
        // Masking out the type bits leaves the hints alone to be compared exactly; that the dialog
        // is still a top-level window is checked separately below.
        QCOMPARE(int(dlg.windowFlags() & ~Qt::WindowType_Mask),
                 int(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint));
        QVERIFY(dlg.testAttribute(Qt::WA_TranslucentBackground));
        QVERIFY(dlg.isWindow());
    }

    void escapeRejectsAndEnterIsSwallowed()
    {
        ZmCommonDialog dlg;
        auto *layout = new QVBoxLayout(&dlg);
        auto *button = new QPushButton(QStringLiteral("ok"), &dlg);
        // A plain QDialog clicks its default button on Return or Enter, so a click count of zero
        // shows that the dialog kept the keys from it.
        button->setDefault(true);
        layout->addWidget(button);
        int clicks = 0;
        connect(button, &QPushButton::clicked, [&clicks] { ++clicks; });
        dlg.show();

        QTest::keyClick(&dlg, Qt::Key_Return);
        QTest::keyClick(&dlg, Qt::Key_Enter);
        QCOMPARE(clicks, 0);
        QVERIFY(dlg.isVisible());

        QTest::keyClick(&dlg, Qt::Key_Escape);
        QVERIFY(!dlg.isVisible());
        QCOMPARE(dlg.result(), int(QDialog::Rejected));
    }

    void styleSheetBackgroundIsPainted()
    {
        ZmCommonDialog dlg;
        dlg.setFramelessTranslucent();
        dlg.setStyleSheet(QStringLiteral("background-color : #123456;"));
        dlg.resize(60, 40);
        // grab() renders without showing the window; (30, 20) is the middle of the 60 x 40
        // picture.
        const QImage image = dlg.grab().toImage();
        QCOMPARE(image.pixelColor(30, 20).name(), QStringLiteral("#123456"));
        // No radii: the mask is the whole window.
        QCOMPARE(dlg.mask(), QRegion(0, 0, 60, 40));
    }

    void cornerMask_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<QPoint>("inside");
        QTest::addColumn<QPoint>("outside");
        // The mask is 100 x 50, so its pixels run from (0, 0) to (99, 49). With radius 10 the top
        // left arc is centred near (10, 10): (5, 5) is about 7 away and stays, (0, 0) is about 14
        // away and is cut. The other corners mirror this, for example 99 - 5 = 94. Without a
        // radius even (0, 0) belongs to the mask, so the outside point has to lie off the window.
        QTest::newRow("no radius") << 0 << QPoint(0, 0) << QPoint(-1, -1);
        QTest::newRow("top left") << 10 << QPoint(5, 5) << QPoint(0, 0);
        QTest::newRow("top right") << 10 << QPoint(94, 5) << QPoint(99, 0);
        QTest::newRow("bottom right") << 10 << QPoint(94, 44) << QPoint(99, 49);
        QTest::newRow("bottom left") << 10 << QPoint(5, 44) << QPoint(0, 49);
    }

    void cornerMask()
    {
        QFETCH(int, radius);
        QFETCH(QPoint, inside);
        QFETCH(QPoint, outside);
        const QRegion mask = ZmCornerMask::region(QSize(100, 50), radius, radius, radius, radius);
        QVERIFY(mask.contains(inside));
        QVERIFY(!mask.contains(outside));
        // The centre and the middles of the top and left edges must survive for every radius:
        // rounding takes away corners only.
        QVERIFY(mask.contains(QPoint(50, 25)));
        QVERIFY(mask.contains(QPoint(50, 0)));
        QVERIFY(mask.contains(QPoint(0, 25)));
    }

    void commonWidgetIsPlainChild()
    {
        QWidget parent;
        // Declared after its parent, so it is destroyed first and detaches itself; in the other
        // order the parent would try to delete an object on the stack.
        ZmCommonWidget w(&parent);
        w.setRadius(4, 4, 4, 4);
        QVERIFY(!w.isWindow());
        QCOMPARE(w.parentWidget(), &parent);
    }

    void askAnswersByButton_data()
    {
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("answer");
        QTest::newRow("yes") << QStringLiteral("btnYes") << true;
        QTest::newRow("no") << QStringLiteral("btnCancel") << false;
    }

    void askAnswersByButton()
    {
        QFETCH(QString, button);
        QFETCH(bool, answer);
        // Static, because the queued lambda keeps only the raw pointer into these bytes and may
        // run after this function's locals would be gone.
        static QByteArray name;
        name = button.toLatin1();
        clickInModalLater(name.constData());
        QCOMPARE(ZmMessageBox::ask(QStringLiteral("Leave the class?")), answer);
        QVERIFY(!QApplication::activeModalWidget());
    }

    void askIsNoWhenClosedOtherwise()
    {
        // Each timer fires once, so every ask() needs its own, queued before the call blocks.
        QTimer::singleShot(0, [] {
            QWidget *modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            QTest::keyClick(modal, Qt::Key_Escape);
        });
        QCOMPARE(ZmMessageBox::ask(QStringLiteral("escape")), false);

        QTimer::singleShot(0, [] {
            QWidget *modal = QApplication::activeModalWidget();
            QVERIFY(modal);
            modal->close();
        });
        QCOMPARE(ZmMessageBox::ask(QStringLiteral("close")), false);
    }

    // The answerer the other tests rely on: it reads the box's own text and
    // presses its buttons.
    void answererPressesTheBoxButtons()
    {
        QStringList asked;
        // Returning true presses the yes button and false the other one. The texts are collected
        // to show that each question reached the answerer once and in order.
        ZmTest::answerQuestions([&asked](const QString &text) {
            asked << text;
            return text == QLatin1String("yes please");
        });
        QCOMPARE(ZmMessageBox::ask(QStringLiteral("yes please")), true);
        QCOMPARE(ZmMessageBox::ask(QStringLiteral("no thanks")), false);
        QCOMPARE(asked, (QStringList{QStringLiteral("yes please"), QStringLiteral("no thanks")}));
        QVERIFY(!QApplication::activeModalWidget());
    }

    void messageBoxForm()
    {
        ZmMessageBox box;
        QCOMPARE(box.objectName(), QStringLiteral("ZmMessageBox"));
        QCOMPARE(int(box.windowFlags() & ~Qt::WindowType_Mask),
                 int(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint));
        auto *title = box.findChild<QLabel *>(QStringLiteral("labelTitle"));
        auto *content = box.findChild<QLabel *>(QStringLiteral("labelContent"));
        QVERIFY(title && content);
        QCOMPARE(title->text(), QStringLiteral("Tips"));
        QVERIFY(content->wordWrap());
        QVERIFY(!box.result());

        // Puts a space after every 20 letters, giving 420 characters with places to wrap. Text
        // this long must not stretch the box beyond its fixed size.
        box.setContent(QString(400, QLatin1Char('x')).replace(QRegularExpression(QStringLiteral("(x{20})")), QStringLiteral("\\1 ")));
        box.show();
        QCOMPARE(box.size(), QSize(388, 170));
    }

    void toolTipTimeout()
    {
        g_fakeNow = 1000000;
        QWidget parent;
        ZmToolTipView tip(&parent, &fakeClock);
        QVERIFY(!tip.isWindow());
        QCOMPARE(tip.size(), QSize(200, 40));
        tip.setText(QStringLiteral("download failed"));
        QCOMPARE(tip.findChild<QLabel *>(QStringLiteral("labelTips"))->text(), QStringLiteral("download failed"));

        // The clock stands at 1000000, so time runs out at 1003000: 1002999 is still too early,
        // 1003000 itself counts as timed out, and so does any later moment.
        tip.setDuration(3000);
        QVERIFY(!tip.isTimeout());
        g_fakeNow += 2999;
        QVERIFY(!tip.isTimeout());
        g_fakeNow += 1;
        QVERIFY(tip.isTimeout());
        g_fakeNow += 60000;
        QVERIFY(tip.isTimeout());

        // A new duration starts counting again.
        tip.setDuration(500);
        QVERIFY(!tip.isTimeout());
    }
};

ZM_TEST_MAIN(TestZmViewBases)
#include "tst_zmviewbases.moc"
