// The drawing layer: strokes and texts kept per page, the text editor's
// rules, the shapes drawn into the page picture, and the paint view around it.
#include "zmtestmain.h"

#include "utils/zmcommon.h"
#include "view/classroom/web/zmcoursewarecanvas.h"
#include "view/classroom/web/zmcoursewarepaintview.h"

#include <QLineEdit>
#include <QMouseEvent>
#include <QSignalSpy>

// addColumn and QFETCH pass values through the meta-type system, and the tables below have columns
// of this type.
Q_DECLARE_METATYPE(QVector<QPoint>)

namespace {

// Sends one event straight to the widget. sendEvent returns after delivery, so the event may live
// on the stack and the caller can check the result on its next line.
void mouse(QWidget *w, QEvent::Type type, const QPoint &pos)
{
    // In Qt, button is what caused the event and buttons is what is held down after it. A move
    // therefore has no button but Left in buttons, and a release has it the other way round.
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, pos, w->mapToGlobal(pos), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &event);
}

// Press at the first point, move through the middle ones, release at the last.
void gesture(QWidget *w, const QVector<QPoint> &points)
{
    mouse(w, QEvent::MouseButtonPress, points.first());
    // Two points send no move at all, since 1 + 1 < 2 is false; four points send moves for indexes
    // 1 and 2. The vector must not be empty, as first() and last() need an element.
    for (int i = 1; i + 1 < points.size(); ++i)
        mouse(w, QEvent::MouseMove, points.at(i));
    mouse(w, QEvent::MouseButtonRelease, points.last());
}

ZmPaintShape shapeAt(const QSignalSpy &spy, int i)
{
    // The first index picks the emission and the second its first argument, so i must be below
    // spy.count().
    return spy.at(i).at(0).value<ZmPaintShape>();
}

bool anyInk(const QImage &image, const QRect &area)
{
    // bottom() is top + height - 1, so the loops cover the area exactly. The area must lie within
    // the image: QRect(0, 95, 400, 205) ends at row 299, the last of 300. Any pixel that is not
    // fully transparent counts, whatever its colour.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (qAlpha(image.pixel(x, y)) > 0)
                return true;
    return false;
}

} // namespace

// Each test drives a canvas by direct mouse events or calls and reads the outcome in up to three
// places: the signals, the shapes stored for a page and the pixels of the page picture. Canvases
// are not shared between tests; the CoreMode setting is the one thing that could carry over.
class TestZmCoursewareCanvas : public QObject
{
    Q_OBJECT

    // A shown paint view of 400 x 300 with drawing on, pen type, red.
    struct Rig
    {
        // Must be declared before canvas, since members are initialised in this order and canvas
        // is fetched from the view.
        ZmCoursewarePaintView view;
        ZmCoursewareCanvas *canvas;
        Rig()
            : canvas(view.canvas())
        {
            // A page drawn before any resize gets a picture of this size, which the pixel tests
            // count on.
            view.resize(400, 300);
            view.show();
            canvas->setColor(Qt::red);
            canvas->setPaintEnabled(true);
        }
    };

private slots:
    void init()
    {
        // paintViewIsAChildInEveryMode writes this setting. Removing it here keeps a failure in
        // that test from changing the next one.
        removeConfigValue(QStringLiteral("CoreMode"));
    }

    void paintShapeIsAMetaType()
    {
        // A shape filled in by hand starts from these values, so a field that a test leaves out is
        // 0 and the colour is invalid.
        const ZmPaintShape blank;
        QCOMPARE(blank.type, 0);
        QCOMPARE(blank.width, 0);
        QCOMPARE(blank.page, 0);
        QVERIFY(!blank.color.isValid());

        Rig rig;
        QCOMPARE(QMetaType::type("ZmPaintShape"), qMetaTypeId<ZmPaintShape>());
        // A queued connection carries the shape.
        QVector<QPoint> received;
        // A queued connection copies the argument into an event, which needs a registered type.
        // received stays empty until the event loop runs, hence the wait below.
        connect(rig.canvas, &ZmCoursewareCanvas::onCanvasShape, this,
                [&received](ZmPaintShape shape) { received = shape.points; }, Qt::QueuedConnection);
        gesture(rig.canvas, {{10, 10}, {20, 20}});
        QTRY_COMPARE_WITH_TIMEOUT(received, (QVector<QPoint>{{10, 10}, {20, 20}}), 10000);
    }

    void oneStrokePerGesture_data()
    {
        QTest::addColumn<QVector<QPoint>>("input");
        QTest::addColumn<QVector<QPoint>>("points");
        QTest::newRow("press, moves, release")
            << QVector<QPoint>{{10, 10}, {20, 15}, {30, 25}, {40, 30}}
            << QVector<QPoint>{{10, 10}, {20, 15}, {30, 25}, {40, 30}};
        // Press and release at one place keep both points, equal as they are, so a dot is a stroke
        // of two points and not of one.
        QTest::newRow("click without a move is a dot")
            << QVector<QPoint>{{50, 60}, {50, 60}} << QVector<QPoint>{{50, 60}, {50, 60}};
    }

    void oneStrokePerGesture()
    {
        QFETCH(QVector<QPoint>, input);
        QFETCH(QVector<QPoint>, points);
        Rig rig;
        rig.canvas->setPage(5);
        QSignalSpy shapes(rig.canvas, &ZmCoursewareCanvas::onCanvasShape);
        QSignalSpy updates(rig.canvas, &ZmCoursewareCanvas::onCanvasUpdated);
        // The view has to pass on the canvas's signal, once per stroke.
        QSignalSpy viewShapes(&rig.view, &ZmCoursewarePaintView::onCanvasShape);

        gesture(rig.canvas, input);
        QCOMPARE(shapes.count(), 1);
        QCOMPARE(viewShapes.count(), 1);
        QCOMPARE(updates.count(), 1);
        const ZmPaintShape s = shapeAt(shapes, 0);
        QCOMPARE(s.type, 0);
        QCOMPARE(s.points, points);
        // The rig sets no pen width, so 4 is the canvas's own default.
        QCOMPARE(s.width, 4);
        QCOMPARE(s.color, QColor(Qt::red));
        QCOMPARE(s.page, 5);
        QVERIFY(s.text.isEmpty());
        // A stroke drawn here is stored by the canvas itself, without a call of addShape.
        QCOMPARE(rig.canvas->shapes(5).size(), 1);
        // The stroke in progress is emptied on release; otherwise the next press would go on from
        // the old points.
        QVERIFY(rig.canvas->currentShape().points.isEmpty());
    }

    void strokePixels()
    {
        Rig rig;
        gesture(rig.canvas, {{50, 100}, {100, 100}, {150, 100}});
        gesture(rig.canvas, {{200, 200}, {200, 200}});
        const QImage *image = rig.canvas->image();
        QVERIFY(image);
        // Premultiplied: the format the raster engine draws into fastest.
        QCOMPARE(image->format(), QImage::Format_ARGB32_Premultiplied);
        QCOMPARE(image->size(), QSize(400, 300));
        QCOMPARE(image->pixelColor(100, 100), QColor(Qt::red));
        QCOMPARE(qAlpha(image->pixel(100, 110)), 0); // 4 pixels wide
        QCOMPARE(qAlpha(image->pixel(10, 10)), 0);
        QVERIFY(qAlpha(image->pixel(200, 200)) > 0); // the dot

        // The view shows the picture; after a resize it is stretched.
        QImage shown = rig.view.grab().toImage();
        QCOMPARE(shown.pixelColor(100, 100), QColor(Qt::red));
        rig.view.resize(800, 600);
        QCOMPARE(rig.canvas->size(), QSize(800, 600));
        // The resize leaves the picture as it was, and the view stretches it to twice the size
        // when painting.
        QCOMPARE(rig.canvas->image()->size(), QSize(400, 300));
        shown = rig.view.grab().toImage();
        // Doubled, the picture's point (100, 100) appears at (200, 200). The view's (100, 100)
        // shows the picture's (50, 50), where nothing was drawn.
        QCOMPARE(shown.pixelColor(200, 200), QColor(Qt::red));
        QVERIFY(shown.pixelColor(100, 100) != QColor(Qt::red));

        // A page switch draws the page anew at the canvas's present size.
        rig.canvas->setPage(1);
        // -1 is the page in use before any setPage. The detour over page 1 is needed because
        // setting the current page again does nothing.
        rig.canvas->setPage(-1);
        QCOMPARE(rig.canvas->image()->size(), QSize(800, 600));
        // The stored points are not scaled: the stroke is back at (100, 100) although the picture
        // is now 800 x 600.
        QCOMPARE(rig.canvas->image()->pixelColor(100, 100), QColor(Qt::red));
    }

    void textPixels()
    {
        Rig rig;
        ZmPaintShape text;
        text.type = 1;
        text.color = Qt::blue;
        text.text = QStringLiteral("Hello");
        // A text has one point, the left end of its baseline. With y = 80 the letters stand in the
        // rows above 80, which the areas below test.
        text.points = {{20, 80}};
        rig.canvas->addShape(text);
        const QImage *image = rig.canvas->image();
        QVERIFY(image);
        QVERIFY(anyInk(*image, QRect(20, 55, 80, 25)));   // above the baseline
        QVERIFY(!anyInk(*image, QRect(0, 0, 400, 40)));
        QVERIFY(!anyInk(*image, QRect(0, 95, 400, 205))); // well below it
        QVERIFY(!anyInk(*image, QRect(0, 0, 18, 300)));   // left of its start
    }

    void pagesKeepTheirShapes()
    {
        Rig rig;
        QSignalSpy updates(rig.canvas, &ZmCoursewareCanvas::onCanvasUpdated);
        ZmPaintShape early;
        early.points = {{1, 1}, {2, 2}};
        rig.canvas->addShape(early); // before any page: kept under -1
        QCOMPARE(rig.canvas->shapes(-1).size(), 1);

        rig.canvas->setPage(2);
        gesture(rig.canvas, {{50, 100}, {150, 100}});
        rig.canvas->setPage(3);
        // A page without shapes has no picture at all, so image() is null and callers must check
        // it before use.
        QVERIFY(!rig.canvas->image());
        QVERIFY(rig.canvas->shapes(3).isEmpty());
        rig.canvas->setPage(2);
        QVERIFY(rig.canvas->image());
        // The picture was rebuilt from the stored shapes. A single short stroke is there right
        // after setPage, without waiting for the event loop.
        QCOMPARE(rig.canvas->image()->pixelColor(100, 100), QColor(Qt::red));
        QCOMPARE(rig.canvas->shapes(2).size(), 1);

        // The same page again: nothing happens.
        updates.clear();
        rig.canvas->setPage(2);
        QCOMPARE(updates.count(), 0);

        // A shape from somebody else lands on the current page, whatever its own field says.
        ZmPaintShape remote;
        remote.page = 7;
        remote.color = Qt::green;
        remote.width = 4;
        remote.points = {{10, 200}, {60, 200}};
        rig.canvas->addShape(remote);
        QCOMPARE(updates.count(), 1);
        QCOMPARE(rig.canvas->shapes(2).size(), 2);
        // The shape's own page 7 is ignored; storing under it would hide the stroke from the page
        // on show.
        QVERIFY(rig.canvas->shapes(7).isEmpty());
        QCOMPARE(rig.canvas->image()->pixelColor(30, 200), QColor(Qt::green));
    }

    void receivedStrokeIsBounded_data()
    {
        QTest::addColumn<QVector<QPoint>>("points");
        QTest::addColumn<int>("kept");
        QVector<QPoint> scribble;
        // A fixed seed gives the same scribble on every run. Unsigned arithmetic wraps on overflow
        // by definition, so the sequence is also the same on every platform.
        quint32 seed = 7;
        for (int i = 0; i < 2000; ++i) {
            seed = seed * 1103515245u + 12345u;
            // The remainders keep x within 0 to 999 and y within 0 to 749. Points this far apart
            // make the stroke long and therefore costly.
            scribble << QPoint(int((seed >> 8) % 1000), int((seed >> 20) % 750));
        }
        // i / 4 is an integer division, so each place comes four times in a row and x runs from
        // 100 to 599: 500 different places, one pixel apart.
        QVector<QPoint> dense;
        for (int i = 0; i < 2000; ++i)
            dense << QPoint(100 + i / 4, 100);
        QTest::newRow("a short stroke is kept whole") << QVector<QPoint>{{0, 0}, {10, 0}, {10, 10}} << 3;
        QTest::newRow("a dot") << QVector<QPoint>{{5, 5}, {5, 5}} << 2;
        // 251 fits every second place from 100 to 598, which makes 250, plus the last point at
        // 599.
        QTest::newRow("points closer than the pen go") << dense << 251;
        // -1 stands for no exact count. The test then asks for less than a quarter of the points,
        // so fewer than 500 of the 2000.
        QTest::newRow("a scribble across the page is cut") << scribble << -1;
    }
    void receivedStrokeIsBounded()
    {
        QFETCH(QVector<QPoint>, points);
        QFETCH(int, kept);
        // boundStroke shortens the vector in place and returns how many points went, so the input
        // is kept for comparison.
        const QVector<QPoint> original = points;
        const int dropped = ZmCoursewareCanvas::boundStroke(points);
        QCOMPARE(dropped, original.size() - points.size());
        if (kept >= 0)
            QCOMPARE(points.size(), kept);
        else
            QVERIFY(points.size() < original.size() / 4);
        QCOMPARE(points.first(), original.first());
        ZmPaintShape shape;
        shape.points = points;
        QVERIFY(ZmCoursewareCanvas::shapeCost(shape) <= ZmCoursewareCanvas::MaxStrokeCost);
        // What is kept is the stroke's beginning, in its order.
        int at = 0;
        // The index into the original never goes back, so each kept point must be found at or
        // after the one before it. It also stays put on a match, which lets the two equal points
        // of a dot match the same original point.
        for (const QPoint &p : qAsConst(points)) {
            while (at < original.size() && original.at(at) != p)
                ++at;
            QVERIFY(at < original.size());
        }
    }

    void pageRevisitIsDrawnInSlices()
    {
        Rig rig;
        rig.view.resize(1000, 750);
        rig.canvas->setPage(2);
        // Many strokes, each as costly as one message may be.
        const int strokes = 12;
        // Stroke s zigzags between x = 10 and x = 990 in the rows from 10 + s * 60 to 6 below. The
        // last one, s = 11, fills rows 670 to 676, inside the 8 rows checked further down.
        for (int s = 0; s < strokes; ++s) {
            ZmPaintShape shape;
            shape.color = QColor(Qt::red);
            shape.width = 4;
            for (int i = 0; i < 200; ++i)
                shape.points << QPoint((i % 2) ? 990 : 10, 10 + s * 60 + (i % 7));
            ZmCoursewareCanvas::boundStroke(shape.points);
            rig.canvas->addShape(shape);
        }
        // Adding a shape draws it at once. Slices come into play when a whole page has to be drawn
        // again.
        QVERIFY(!rig.canvas->isRedrawing());
        rig.canvas->setPage(3);
        rig.canvas->setPage(2);
        // Not all at once: the first slice now, the rest on later turns.
        QVERIFY(rig.canvas->isRedrawing());
        // The last stroke's rows are still empty after the first slice, which shows both that the
        // work is unfinished and that the strokes are not drawn from the end.
        QVERIFY(!anyInk(*rig.canvas->image(), QRect(0, 10 + (strokes - 1) * 60, 1000, 8)));
        QTRY_VERIFY(!rig.canvas->isRedrawing());
        QVERIFY(anyInk(*rig.canvas->image(), QRect(0, 10 + (strokes - 1) * 60, 1000, 8)));
        // Drawing the page again must not store its shapes a second time.
        QCOMPARE(rig.canvas->shapes(2).size(), strokes);

        // Turning away while it draws ends the drawing of the old page.
        rig.canvas->setPage(3);
        rig.canvas->setPage(2);
        rig.canvas->setPage(4);
        QVERIFY(!rig.canvas->isRedrawing());
        // Gives a slice left over from page 2 the chance to run, so that it would show up on page
        // 4.
        QCoreApplication::processEvents();
        QVERIFY(!rig.canvas->image() || !anyInk(*rig.canvas->image(), rig.canvas->rect()));
    }

    void disabledInputChangesNothing_data()
    {
        QTest::addColumn<int>("paintType");
        QTest::newRow("pen") << 0;
        QTest::newRow("text") << 1;
    }

    void disabledInputChangesNothing()
    {
        QFETCH(int, paintType);
        Rig rig;
        // With type 1 a press would open the text editor, so the text row also proves that no
        // editor appears while drawing is off.
        rig.canvas->setPaintType(paintType);
        rig.canvas->setPaintEnabled(false);
        QCOMPARE(rig.canvas->cursor().shape(), Qt::ArrowCursor);
        QSignalSpy shapes(rig.canvas, &ZmCoursewareCanvas::onCanvasShape);
        QSignalSpy updates(rig.canvas, &ZmCoursewareCanvas::onCanvasUpdated);
        gesture(rig.canvas, {{10, 10}, {50, 50}, {90, 90}});
        QCOMPARE(shapes.count(), 0);
        QCOMPARE(updates.count(), 0);
        QVERIFY(!rig.canvas->image());
        QVERIFY(!rig.canvas->textEditor());
        QVERIFY(rig.canvas->currentShape().points.isEmpty());
        QVERIFY(rig.canvas->shapes(-1).isEmpty());

        rig.canvas->setPaintEnabled(true);
        QCOMPARE(rig.canvas->cursor().shape(), Qt::BitmapCursor);
        QVERIFY(!rig.canvas->cursor().pixmap().isNull());
        // The hot spot is the cursor's top left corner, so that corner marks the point where
        // drawing starts.
        QCOMPARE(rig.canvas->cursor().hotSpot(), QPoint(0, 0));
    }

    void textEditorPlacement_data()
    {
        QTest::addColumn<int>("pressY");
        QTest::addColumn<int>("editorY");
        // The canvas is 300 high and the editor 40, so 260 is the lowest top edge that fits. A
        // press at 280 is moved up by 20, while 260 and 259 stay as they are.
        QTest::newRow("20 above the bottom") << 280 << 260;
        QTest::newRow("bottom reached exactly") << 260 << 260;
        QTest::newRow("one pixel of room") << 259 << 259;
        QTest::newRow("near the top") << 10 << 10;
    }

    void textEditorPlacement()
    {
        QFETCH(int, pressY);
        QFETCH(int, editorY);
        Rig rig;
        rig.canvas->setPaintType(1);
        mouse(rig.canvas, QEvent::MouseButtonPress, {30, pressY});
        QLineEdit *editor = rig.canvas->textEditor();
        QVERIFY(editor);
        QCOMPARE(editor->geometry(), QRect(30, editorY, 80, 40));
        QVERIFY(editor->isVisible());
        // The colour is written as #AARRGGBB: ff for opaque, then ff0000, the red of the rig.
        QVERIFY(editor->styleSheet().contains(QLatin1String("color:#ffff0000")));
        QVERIFY(editor->styleSheet().endsWith(QLatin1String("QLineEdit:disabled { border:none;}")));
        // A release or a move with the text tool adds nothing.
        QSignalSpy shapes(rig.canvas, &ZmCoursewareCanvas::onCanvasShape);
        mouse(rig.canvas, QEvent::MouseMove, {60, pressY});
        mouse(rig.canvas, QEvent::MouseButtonRelease, {60, pressY});
        QCOMPARE(shapes.count(), 0);
        // Still the same object, so the text typed so far would survive a stray move or release.
        QCOMPARE(rig.canvas->textEditor(), editor);
    }

    void textCommits_data()
    {
        // The trigger names a branch in textCommits. A name without a branch of its own ends in
        // the last one, the tool change.
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<QString>("typed");
        QTest::newRow("next press") << "press" << "hi";
        // An empty text is committed as a shape as well. It leaves nothing to see, so the pixel
        // check is skipped for it.
        QTest::newRow("next press, empty text") << "press" << "";
        QTest::newRow("another page") << "setPage" << "hi";
        QTest::newRow("drawing switched off") << "disable" << "hi";
        QTest::newRow("colour change") << "setColor" << "hi";
        QTest::newRow("tool change") << "setPaintType" << "hi";
    }

    void textCommits()
    {
        QFETCH(QString, trigger);
        QFETCH(QString, typed);
        Rig rig;
        rig.canvas->setPage(1);
        rig.canvas->setPaintType(1);
        mouse(rig.canvas, QEvent::MouseButtonPress, {100, 50});
        QTest::keyClicks(rig.canvas->textEditor(), typed);
        // Set up after the press and the typing, so the counts cover just the commit and what
        // follows it.
        QSignalSpy shapes(rig.canvas, &ZmCoursewareCanvas::onCanvasShape);
        QSignalSpy updates(rig.canvas, &ZmCoursewareCanvas::onCanvasUpdated);

        // Enter and the same page keep the editor open.
        QTest::keyClick(rig.canvas->textEditor(), Qt::Key_Return);
        rig.canvas->setPage(1);
        QVERIFY(rig.canvas->textEditor());
        QCOMPARE(shapes.count(), 0);

        QColor expectedColor = Qt::red;
        if (trigger == QLatin1String("press")) {
            // One press does two things: it commits the open text and starts a new editor at the
            // new place.
            mouse(rig.canvas, QEvent::MouseButtonPress, {10, 200});
            QVERIFY(rig.canvas->textEditor()); // a new editor at the new place
            QCOMPARE(rig.canvas->textEditor()->pos(), QPoint(10, 200));
        } else if (trigger == QLatin1String("setPage")) {
            rig.canvas->setPage(2);
        } else if (trigger == QLatin1String("disable")) {
            rig.canvas->setPaintEnabled(false);
        } else if (trigger == QLatin1String("setColor")) {
            rig.canvas->setColor(Qt::blue);
            // The new colour applies to the text still being typed, so it is committed in blue
            // although the editor was opened in red.
            expectedColor = Qt::blue;
        } else {
            rig.canvas->setPaintType(0);
        }
        if (trigger != QLatin1String("press"))
            QVERIFY(!rig.canvas->textEditor());

        QCOMPARE(shapes.count(), 1);
        // A trigger may update the picture for its own sake besides the commit, so no exact number
        // is asked for.
        QVERIFY(updates.count() >= 1);
        const ZmPaintShape s = shapeAt(shapes, 0);
        QCOMPARE(s.type, 1);
        QCOMPARE(s.text, typed);
        // The press was at (100, 50). The baseline starts 3 to the right and 34 below it.
        QCOMPARE(s.points, (QVector<QPoint>{{103, 84}}));
        QCOMPARE(s.color, expectedColor);
        // Holds for the page switch too: the text is committed to the page it was typed on before
        // the canvas moves to page 2.
        QCOMPARE(s.page, 1);
        QCOMPARE(rig.canvas->shapes(1).size(), 1);
        // After the page switch image() belongs to page 2, which has no shapes, so the pixels are
        // checked for the other triggers.
        if (!typed.isEmpty() && trigger != QLatin1String("setPage"))
            QVERIFY(anyInk(*rig.canvas->image(), QRect(103, 60, 40, 25)));
    }

    void clearWhileTyping()
    {
        Rig rig;
        gesture(rig.canvas, {{50, 100}, {150, 100}});
        rig.canvas->setPaintType(1);
        mouse(rig.canvas, QEvent::MouseButtonPress, {100, 50});
        QTest::keyClicks(rig.canvas->textEditor(), QStringLiteral("lost"));
        QSignalSpy shapes(rig.canvas, &ZmCoursewareCanvas::onCanvasShape);
        QSignalSpy updates(rig.canvas, &ZmCoursewareCanvas::onCanvasUpdated);
        rig.canvas->clear();
        // clear() throws the open text away and does not commit it, so nobody hears of a shape.
        // The stroke and the editor go with a single update.
        QCOMPARE(shapes.count(), 0);
        QCOMPARE(updates.count(), 1);
        QVERIFY(!rig.canvas->textEditor());
        QVERIFY(!rig.canvas->image());
        QVERIFY(rig.canvas->shapes(-1).isEmpty());
        // Later triggers find no editor to commit.
        rig.canvas->setColor(Qt::blue);
        QCOMPARE(shapes.count(), 0);
    }

    void clearKeepsTheStrokeInProgress()
    {
        Rig rig;
        QSignalSpy shapes(rig.canvas, &ZmCoursewareCanvas::onCanvasShape);
        mouse(rig.canvas, QEvent::MouseButtonPress, {10, 10});
        mouse(rig.canvas, QEvent::MouseMove, {20, 20});
        // Removes stored shapes and leaves the points gathered since the press, so the release
        // still delivers all three.
        rig.canvas->clear();
        mouse(rig.canvas, QEvent::MouseButtonRelease, {30, 30});
        QCOMPARE(shapes.count(), 1);
        QCOMPARE(shapeAt(shapes, 0).points, (QVector<QPoint>{{10, 10}, {20, 20}, {30, 30}}));
        QCOMPARE(rig.canvas->shapes(-1).size(), 1);
    }

    void textEditorGrowsUntilTheRightEdge()
    {
        Rig rig;
        rig.canvas->setPaintType(1);
        mouse(rig.canvas, QEvent::MouseButtonPress, {250, 50});
        QLineEdit *editor = rig.canvas->textEditor();
        QTest::keyClicks(editor, QStringLiteral("ab"));
        const QFontMetrics metrics = editor->fontMetrics();
        // The editor follows its text: the width of the letters plus 10 and the height of the font
        // plus 10, in place of the 80 x 40 it opened with.
        QCOMPARE(editor->size(), QSize(metrics.horizontalAdvance(QStringLiteral("ab")) + 10, metrics.height() + 10));

        QString typed = editor->text();
        // Types until the editor's right edge is at 380 or beyond, 20 short of the canvas's 400.
        // How many letters that takes depends on the font, so it is a loop and not a fixed count.
        while (editor->x() + editor->width() < 380) {
            QTest::keyClick(editor, Qt::Key_W);
            // A refused key would leave the width unchanged and the loop without an end; this
            // check stops the test instead.
            QVERIFY(editor->text().size() > typed.size());
            typed = editor->text();
        }
        // At the edge the current length becomes the maximum, so the editor refuses more letters
        // and stops growing.
        QCOMPARE(editor->maxLength(), typed.size());
        QTest::keyClicks(editor, QStringLiteral("WWW"));
        QCOMPARE(editor->text(), typed);
    }

    // The layer is a child of its pane in every mode (a see-through window
    // of its own is black without a compositing manager).
    void paintViewIsAChildInEveryMode()
    {
        for (const char *coreMode : {"TRUE", ""}) {
            setConfigValue(QStringLiteral("CoreMode"), QLatin1String(coreMode));
            // The pane is declared before the layer so that the layer is destroyed first and
            // leaves its parent. In the other order the pane would delete an object that lives on
            // the stack.
            QWidget pane;
            ZmCoursewarePaintView layer(&pane);
            pane.show();
            QVERIFY2(!layer.isWindow(), coreMode);
            QVERIFY2(!layer.windowFlags().testFlag(Qt::Tool), coreMode);
            QVERIFY2(!layer.testAttribute(Qt::WA_TranslucentBackground), coreMode);
            QCOMPARE(layer.contextMenuPolicy(), Qt::NoContextMenu);
        }
        removeConfigValue(QStringLiteral("CoreMode"));
        QWidget pane;
        ZmCoursewarePaintView child(&pane);
        pane.show();

        // The forwarders reach the canvas.
        child.resize(120, 90);
        QCOMPARE(child.canvas()->size(), QSize(120, 90));
        child.setPenWidth(9);
        child.setColor(Qt::green);
        child.setPaintType(1);
        child.setPaintEnabled(true);
        // Set before addShape, so the shape below is stored under page 4 although its own page
        // field is 0.
        child.setPage(4);
        QCOMPARE(child.canvas()->penWidth(), 9);
        QCOMPARE(child.canvas()->color(), QColor(Qt::green));
        QCOMPARE(child.canvas()->paintType(), 1);
        QVERIFY(child.canvas()->paintEnabled());
        QCOMPARE(child.canvas()->page(), 4);
        ZmPaintShape s;
        s.points = {{1, 1}, {5, 5}};
        child.addShape(s);
        QCOMPARE(child.canvas()->shapes(4).size(), 1);
        child.clear();
        QVERIFY(child.canvas()->shapes(4).isEmpty());
    }
};

// The .moc include that follows holds the meta-object code of the test class, which this .cpp file
// defines itself.
ZM_TEST_MAIN(TestZmCoursewareCanvas)
#include "tst_zmcoursewarecanvas.moc"
