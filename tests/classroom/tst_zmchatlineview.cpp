#include "zmtestmain.h"

#include "view/classroom/zmchatdelegate.h"
#include "view/classroom/zmchatlineview.h"
#include "view/classroom/zmchatmodel.h"

#include <QScreen>
#include <QScrollBar>
#include <QSignalSpy>
#include <QWindow>

namespace {

QString lineText(int i)
{
    // Short and long lines, Latin and CJK, one to several text lines.
    const int n = 5 + (i * 37) % 120;
    return i % 3 ? QString(n, QChar(0x4e2d)) : QString(n, QLatin1Char('w'));
}

// The view is a child, as in the chat pane: a new size reaches it at once.
struct Lines
{
    ZmChatModel model;
    ZmChatDelegate delegate;
    QWidget host;
    ZmChatLineView *view = new ZmChatLineView(&host);

    explicit Lines(const QSize &size = QSize(308, 400))
    {
        view->setDelegate(&delegate);
        view->setModel(&model);
        host.resize(700, size.height());
        view->resize(size);
    }
    bool show()
    {
        host.show();
        return QTest::qWaitForWindowExposed(&host);
    }
    void add(int count, int from = 0)
    {
        for (int i = from; i < from + count; ++i)
            model.addChatInfo({lineText(i), i % 4 == 0});
    }
    // The height the line takes when measured afresh at the view's width.
    int freshHeight(int row)
    {
        return delegate.layout(QRect(0, 0, view->viewport()->width(), 0), model.chatInfo(row)).textHeight + 31;
    }
    // What the screen holds of the viewport (not a fresh rendering).
    QImage onScreen()
    {
        QWidget *top = view->window();
        const QPoint at = view->viewport()->mapTo(top, QPoint(0, 0));
        const QSize size = view->viewport()->size();
        return top->windowHandle()->screen()->grabWindow(top->winId(), at.x(), at.y(), size.width(), size.height())
            .toImage()
            .convertToFormat(QImage::Format_RGB32);
    }
};

// Counts the mouse presses that reach a widget.
class PressCounter : public QObject
{
public:
    int presses = 0;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::MouseButtonPress)
            ++presses;
        return false;
    }
};

// Every line in place: contiguous, each as high as measured afresh.
bool laidOut(Lines &l, QString *why)
{
    const int rows = l.model.rowCount();
    for (int row = 0; row < rows; ++row) {
        const QRect r = l.view->lineRect(row);
        if (r.height() != l.freshHeight(row)) {
            *why = QStringLiteral("line %1 is %2 high, not %3").arg(row).arg(r.height()).arg(l.freshHeight(row));
            return false;
        }
        if (row + 1 < rows && l.view->lineRect(row + 1).top() != r.bottom() + 1) {
            *why = QStringLiteral("line %1 does not follow line %2").arg(row + 1).arg(row);
            return false;
        }
    }
    return true;
}

} // namespace

// The chat's line view: lines added at the end cost their own measuring only;
// the view follows the bottom unless scrolled up; a new width rewraps lazily.
class TestZmChatLineView : public QObject
{
    Q_OBJECT

private slots:
    // At the bottom the view stays at the bottom; scrolled up, new lines
    // leave what it shows where it is; back at the bottom it follows again.
    void followsBottomOnlyAtTheBottom()
    {
        Lines l;
        QVERIFY(l.show());
        l.add(300);
        QCoreApplication::processEvents();
        QVERIFY(l.view->atBottom());
        QCOMPARE(l.view->lineRect(299).bottom(), l.view->viewport()->height() - 1);

        l.view->scrollToLine(40);
        QVERIFY(!l.view->atBottom());
        const QRect before = l.view->lineRect(40);
        QCOMPARE(before.top(), 0);
        const int value = l.view->verticalScrollBar()->value();
        l.add(50, 300);
        QCoreApplication::processEvents();
        QCOMPARE(l.view->lineRect(40), before);
        QCOMPARE(l.view->verticalScrollBar()->value(), value);
        QVERIFY(!l.view->atBottom());

        // A wheel turn down to the end: following again.
        l.view->verticalScrollBar()->setValue(l.view->verticalScrollBar()->maximum());
        l.add(5, 350);
        QCoreApplication::processEvents();
        QVERIFY(l.view->atBottom());
        QCOMPARE(l.view->lineRect(354).bottom(), l.view->viewport()->height() - 1);
        QString why;
        QVERIFY2(laidOut(l, &why), qPrintable(why));
    }

    // What is on the screen after lines came in one by one (each turn moving
    // what was drawn and painting what it uncovered) is what a view painting
    // everything at once shows; also when scrolled up.
    void incrementalPaintingMatchesAFullPaint_data()
    {
        QTest::addColumn<bool>("scrolledUp");
        QTest::newRow("at the bottom") << false;
        QTest::newRow("scrolled up") << true;
    }

    void incrementalPaintingMatchesAFullPaint()
    {
        QFETCH(bool, scrolledUp);
        Lines incremental;
        incremental.host.move(0, 0);
        QVERIFY(incremental.show());
        incremental.add(30);
        QCoreApplication::processEvents();
        if (scrolledUp)
            incremental.view->scrollToLine(12);
        for (int i = 30; i < 60; ++i) {
            incremental.add(1, i);
            QCoreApplication::processEvents();
        }
        Lines whole;
        whole.add(60);
        whole.host.move(0, 500);
        QVERIFY(whole.show());
        whole.view->verticalScrollBar()->setValue(incremental.view->verticalScrollBar()->value());
        QCoreApplication::processEvents();
        QCOMPARE(whole.view->lineRect(12), incremental.view->lineRect(12));
        QImage a;
        QImage b;
        QVERIFY(QTest::qWaitFor([&] {
            a = incremental.onScreen();
            b = whole.onScreen();
            return a == b;
        }, 5000));
        // And it shows lines, not only the background.
        QImage blank = a;
        blank.fill(QColor(59, 59, 59));
        QVERIFY(a != blank);
    }

    // Many lines: each is measured once when it comes in, never again for a
    // later one; a hidden view measures none until it is shown, and then the
    // lines it shows at once, the others a slice per turn.
    void manyLinesAreMeasuredOnce()
    {
        {
            Lines l;
            QVERIFY(l.show());
            const int lines = 20000;
            l.add(lines);
            QCoreApplication::processEvents();
            QVERIFY2(l.delegate.measureCount() <= lines + 50, qPrintable(QString::number(l.delegate.measureCount())));
            QCOMPARE(l.view->staleLines(), 0);
            QVERIFY(l.view->atBottom());
            QCOMPARE(l.view->verticalScrollBar()->maximum(),
                     l.view->lineRect(lines - 1).bottom() + 1 + l.view->verticalScrollBar()->value()
                         - l.view->viewport()->height());
        }
        Lines l;
        l.add(2000);
        QCOMPARE(l.delegate.measureCount(), 0);
        QCOMPARE(l.view->staleLines(), 2000);
        QVERIFY(l.show());
        // The shown lines first: the last line ends at the bottom.
        QCOMPARE(l.view->lineRect(1999).bottom(), l.view->viewport()->height() - 1);
        QCOMPARE(l.view->lineRect(1999).height(), l.freshHeight(1999));
        QVERIFY(l.view->staleLines() > 0);
        QTRY_COMPARE(l.view->staleLines(), 0);
        QVERIFY(l.view->atBottom());
        QVERIFY(l.delegate.measureCount() <= 2000 + 50);
        QString why;
        QVERIFY2(laidOut(l, &why), qPrintable(why));
    }

    // A new width: the shown lines are wrapped anew at once, the rest a slice
    // per turn; the line at the top of a scrolled-up view stays at the top,
    // a view at the bottom stays at the bottom.
    void resizeRewrapsLazily_data()
    {
        QTest::addColumn<bool>("scrolledUp");
        QTest::addColumn<int>("width");
        QTest::newRow("narrower, at the bottom") << false << 220;
        QTest::newRow("narrower, scrolled up") << true << 220;
        QTest::newRow("wider, scrolled up") << true << 600;
        QTest::newRow("wider, at the bottom") << false << 600;
    }

    void resizeRewrapsLazily()
    {
        QFETCH(bool, scrolledUp);
        QFETCH(int, width);
        Lines l;
        QVERIFY(l.show());
        const int lines = 5 * ZmChatLineView::RewrapSlice;
        l.add(lines);
        QCoreApplication::processEvents();
        const int anchor = lines / 2;
        if (scrolledUp)
            l.view->scrollToLine(anchor);
        const int measured = l.delegate.measureCount();

        l.view->resize(width, 400);
        QCOMPARE(l.view->staleLines(), lines);
        // Asking where a shown line is measures what is shown, nothing more.
        if (scrolledUp) {
            QCOMPARE(l.view->lineRect(anchor).top(), 0);
            QCOMPARE(l.view->lineRect(anchor).height(), l.freshHeight(anchor));
        } else {
            QCOMPARE(l.view->lineRect(lines - 1).bottom(), l.view->viewport()->height() - 1);
            QCOMPARE(l.view->lineRect(lines - 1).height(), l.freshHeight(lines - 1));
        }
        QVERIFY(l.delegate.measureCount() - measured < 60);
        QVERIFY(l.view->staleLines() > lines - 60);

        QSignalSpy ranges(l.view->verticalScrollBar(), &QScrollBar::rangeChanged);
        QTRY_COMPARE(l.view->staleLines(), 0);
        // A slice per turn, not all of them in one.
        QVERIFY(ranges.size() >= 2);
        QString why;
        QVERIFY2(laidOut(l, &why), qPrintable(why));
        if (scrolledUp) {
            QCOMPARE(l.view->lineRect(anchor).top(), 0);
            QVERIFY(!l.view->atBottom());
        } else {
            QVERIFY(l.view->atBottom());
            QCOMPARE(l.view->lineRect(lines - 1).bottom(), l.view->viewport()->height() - 1);
        }
    }

    // Double clicks name the line under the pointer; presses stay with the
    // lines (they would drag the pane); a cleared model empties the view.
    void doubleClickAndClear()
    {
        Lines l;
        QVERIFY(l.show());
        l.add(3);
        QCoreApplication::processEvents();
        PressCounter counter;
        l.host.installEventFilter(&counter);
        QTest::mouseClick(l.view->viewport(), Qt::LeftButton, Qt::NoModifier, l.view->lineRect(0).center());
        QCOMPARE(counter.presses, 0);
        QSignalSpy clicked(l.view, &ZmChatLineView::lineDoubleClicked);
        QTest::mouseDClick(l.view->viewport(), Qt::LeftButton, Qt::NoModifier, l.view->lineRect(1).center());
        QCOMPARE(clicked.size(), 1);
        QCOMPARE(clicked.at(0).at(0).toInt(), 1);
        // Below the last line: nothing.
        QTest::mouseDClick(l.view->viewport(), Qt::LeftButton, Qt::NoModifier,
                           QPoint(10, l.view->viewport()->height() - 2));
        QCOMPARE(clicked.size(), 1);

        l.model.clear();
        QCOMPARE(l.view->lineAt(QPoint(10, 10)), -1);
        QCOMPARE(l.view->verticalScrollBar()->maximum(), 0);
        l.add(1, 7);
        QCoreApplication::processEvents();
        QCOMPARE(l.view->lineRect(0).height(), l.freshHeight(0));
    }
};

ZM_TEST_MAIN(TestZmChatLineView)
#include "tst_zmchatlineview.moc"
