// The supervisor list's rows through the item delegate's paint and mouse
// events: cells and their colours, the join button and its hover colour,
// tips over the name, the students and the teacher, and what a press does.
#include "zmtestmain.h"

#include "view/main/zmsuperlessonlistdelegate.h"

#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>

#include <climits>

namespace {
// Row r covers y from r * 65 to r * 65 + 64; option(), paint() and the direct cellRects calls all
// use this height, so rectangles and mouse positions agree.
const int kRowHeight = 65;

// The fixed name and consultant hold no letter x. longTextsCut depends on that: a run of x can
// come only from the field it fills.
ZmSuperStudentInfo student(const QString &english, const QString &phone, const QString &status)
{
    ZmSuperStudentInfo s;
    s.englishName = english;
    s.name = QStringLiteral("N");
    s.studyConsultantName = QStringLiteral("C");
    s.phoneNum = phone;
    s.studentStatus = status;
    return s;
}

// The id is what the delegate's signals carry and what the name's tip shows, so tests with several
// courses give each its own.
ZmSuperCourseInfo course(int id, const QString &teacherStatus, QVector<ZmSuperStudentInfo> students)
{
    ZmSuperCourseInfo c;
    c.lessonId = id;
    c.courseLessonName = QStringLiteral("Phonics %1").arg(id);
    c.courseType = QStringLiteral("regular");
    c.teacherName = QStringLiteral("Emma");
    c.teacherStatus = teacherStatus;
    c.studentList = std::move(students);
    return c;
}

// The colour of the most covered pixel of an area: the pen of its text.
QColor inkOf(const QImage &image, const QRect &area)
{
    // Text edges are blended with the white background and come out lighter than the pen, so the
    // darkest pixel is the best sample of the pen's colour. An area without ink returns white,
    // whose sum of 765 is the starting value that nothing can beat.
    QColor best(Qt::white);
    int bestSum = 3 * 255;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            const int sum = c.red() + c.green() + c.blue();
            if (sum < bestSum) {
                bestSum = sum;
                best = c;
            }
        }
    return best;
}

// A paint device that keeps the text of every text item drawn on it.
class TextRecorder : public QPaintDevice
{
    // Accepts every drawing call and keeps only the strings. begin() has to return true, or the
    // painter would never become active and no text would arrive.
    class Engine : public QPaintEngine
    {
    public:
        QStringList texts;
        bool begin(QPaintDevice *) override { return true; }
        bool end() override { return true; }
        void updateState(const QPaintEngineState &) override {}
        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override {}
        void drawPath(const QPainterPath &) override {}
        void drawPolygon(const QPointF *, int, PolygonDrawMode) override {}
        // Gets the pieces that Qt's text layout produces, which need not be whole strings, so
        // callers should examine the list and not expect one entry per text.
        void drawTextItem(const QPointF &, const QTextItem &item) override { texts << item.text(); }
        Type type() const override { return User; }
    };

public:
    QStringList texts() const { return m_engine.texts; }
    QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    // The painter and the fonts take size and resolution from here: 900 by 400 leaves room for a
    // 900 wide row, and 96 dots per inch keeps text measures independent of the screen.
    int metric(PaintDeviceMetric m) const override
    {
        switch (m) {
        case PdmWidth:
            return 900;
        case PdmHeight:
            return 400;
        case PdmDpiX:
        case PdmDpiY:
        case PdmPhysicalDpiX:
        case PdmPhysicalDpiY:
            return 96;
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatio:
            return 1;
        case PdmDevicePixelRatioScaled:
            // This metric is the pixel ratio multiplied by a fixed scale, so returning the bare
            // scale stands for a ratio of 1 and agrees with the case above.
            return int(QPaintDevice::devicePixelRatioFScale());
        default:
            return 1;
        }
    }

private:
    // Mutable because paintEngine() is const in the base class yet must hand out an engine that
    // can be written to.
    mutable Engine m_engine;
};

// The longest run of `c` in any of the texts.
int longestRun(const QStringList &texts, QChar c)
{
    // The run starts again at each text and at each other character: "axxbx" gives 2, and runs in
    // two neighbouring texts are not added together.
    int longest = 0;
    for (const QString &t : texts) {
        int run = 0;
        for (QChar x : t) {
            run = x == c ? run + 1 : 0;
            longest = qMax(longest, run);
        }
    }
    return longest;
}

// The nearest of the status colours.
QString nearestStatus(const QColor &c)
{
    // Matching the nearest colour tolerates text whose darkest pixel is still slightly blended.
    // Some name is returned for any input: plain white lands on amber, with a squared distance of
    // 71734 against 98675 for green.
    const QVector<QPair<QString, QColor>> palette{{"green", QColor(0, 194, 82)},
                                                  {"amber", QColor(230, 177, 0)},
                                                  {"black", QColor(Qt::black)},
                                                  {"red", QColor(Qt::red)}};
    QString best;
    // Any first distance is smaller, since the largest possible one is 3 * 255 * 255 = 195075; the
    // result is therefore never empty.
    int bestDistance = INT_MAX;
    for (const auto &p : palette) {
        const int d = (c.red() - p.second.red()) * (c.red() - p.second.red())
                      + (c.green() - p.second.green()) * (c.green() - p.second.green())
                      + (c.blue() - p.second.blue()) * (c.blue() - p.second.blue());
        if (d < bestDistance) {
            bestDistance = d;
            best = p.first;
        }
    }
    return best;
}
} // namespace

class TestZmSuperDelegate : public QObject
{
    Q_OBJECT

    struct Rows
    {
        ZmSuperCourseModel model;
        ZmSuperCourseDelegate delegate;
        QWidget tipParent;
        explicit Rows(const QVector<ZmSuperCourseInfo> &courses)
        {
            for (const ZmSuperCourseInfo &c : courses)
                model.appendCourse(c);
            model.setFilter(QString(), QString());
            // As wide as the wide rows, so that a tip can be placed anywhere along a row inside
            // its parent.
            tipParent.resize(900, 300);
            delegate.setTipParent(&tipParent);
        }
        // Only the rectangle is set and the remaining fields keep their defaults. Row 1 at width
        // 900 starts at y 65.
        QStyleOptionViewItem option(int row, int width) const
        {
            QStyleOptionViewItem o;
            o.rect = QRect(0, row * kRowHeight, width, kRowHeight);
            return o;
        }
        // The image reaches down to the end of the asked row but only that row is painted, so list
        // coordinates apply unchanged: row 1 lies at y 65 to 129 of an image 130 high. The white
        // fill is the background that inkOf() measures against.
        QImage paint(int row, int width)
        {
            QImage image(width, (row + 1) * kRowHeight, QImage::Format_ARGB32);
            image.fill(Qt::white);
            QPainter painter(&image);
            delegate.paint(&painter, option(row, width), model.index(row));
            return image;
        }
        // The delegate must report each event sent here as handled. QVERIFY leaves only this
        // helper when it fails, so the calling test runs on with the failure already recorded.
        void mouse(QEvent::Type type, int row, int width, const QPoint &pos)
        {
            // A move carries no pressed button, which makes it a hover and not a drag; a press
            // carries the left one.
            QMouseEvent event(type, pos, Qt::LeftButton, type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QVERIFY(delegate.editorEvent(&event, &model, option(row, width), model.index(row)));
        }
    };

private slots:
    // Each state key has its colour and its text; an unknown key is red
    // with no text.
    void statusColoursAndTexts_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("colour");
        QTest::addColumn<QString>("text");
        QTest::newRow("inclass") << "inclass" << "green" << QStringLiteral("正在上课");
        QTest::newRow("normal") << "normal" << "green" << QStringLiteral("正常上课");
        QTest::newRow("student leave") << "student_on_leave" << "amber" << QStringLiteral("学生临时请假");
        QTest::newRow("cancel") << "cancel" << "amber" << QStringLiteral("课程取消");
        QTest::newRow("wait") << "wait" << "black" << QStringLiteral("等待上课");
        QTest::newRow("absent") << "absent" << "red" << QStringLiteral("缺席");
        // The unknown key holds markup on purpose of the tip checks: the key itself must not
        // appear, and the tip's format must stay plain text.
        QTest::newRow("unknown") << "<b>bold</b>" << "red" << QString();
    }
    void statusColoursAndTexts()
    {
        QFETCH(QString, key);
        QFETCH(QString, colour);
        QFETCH(QString, text);
        // Painted: the student's line and the teacher's name in the colour.
        Rows rows({course(7, key, {student(QStringLiteral("Anna"), QStringLiteral("123"), key)})});
        // The same key is given to the teacher and to the student, so one picture serves for both
        // cells.
        const QImage image = rows.paint(0, 900);
        const QVector<QRect> cells = ZmSuperCourseDelegate::cellRects(QRect(0, 0, 900, kRowHeight));
        QCOMPARE(nearestStatus(inkOf(image, cells[ZmSuperCourseDelegate::CellStudents])), colour);
        QCOMPARE(nearestStatus(inkOf(image, cells[ZmSuperCourseDelegate::CellTeacher])), colour);
        // The tips: the student's phone and state, the teacher's state.
        const QRect students = cells[ZmSuperCourseDelegate::CellStudents];
        rows.mouse(QEvent::MouseMove, 0, 900, students.center());
        QVERIFY(rows.delegate.tip());
        // The phone and a blank come before the state, so with an unknown key the tip still reads
        // "123 " with its trailing blank.
        QCOMPARE(rows.delegate.tip()->text(), QStringLiteral("123 ") + text);
        QCOMPARE(rows.delegate.tip()->textFormat(), Qt::PlainText);
        rows.mouse(QEvent::MouseMove, 0, 900, cells[ZmSuperCourseDelegate::CellTeacher].center());
        // The teacher's tip has no prefix: for an unknown key its text is empty, yet the tip
        // itself is there, unlike a student cell without students.
        QCOMPARE(rows.delegate.tip()->text(), text);
    }

    // Tips follow the mouse from cell to cell over two rows; outside every
    // cell there is none. The join button is lit while the mouse is on it.
    void hoverTipsAndButton()
    {
        Rows rows({course(1, "wait", {student("Anna", "111", "normal"), student("Ben", "222", "absent")}),
                   course(2, "wait", {})});
        const int w = 900;
        const QVector<QRect> first = ZmSuperCourseDelegate::cellRects(QRect(0, 0, w, kRowHeight));
        const QVector<QRect> second = ZmSuperCourseDelegate::cellRects(QRect(0, kRowHeight, w, kRowHeight));
        const QRect students = first[ZmSuperCourseDelegate::CellStudents];
        // One step of the mouse path. The steps run in order on one delegate, so each begins with
        // the tip left by the step before; the number cell, for instance, has to take away the tip
        // of the second student.
        struct Move
        {
            int row;
            QPoint pos;
            QString tip; // empty: none
        };
        // Two students share the height of one cell. Five pixels below its top the mouse is over
        // the first one's line, five above its bottom over the second one's.
        const QVector<Move> moves{
            {0, first[ZmSuperCourseDelegate::CellName].center(), "id:1"},
            {0, QPoint(students.center().x(), students.top() + 5), QStringLiteral("111 正常上课")},
            {0, QPoint(students.center().x(), students.bottom() - 5), QStringLiteral("222 缺席")},
            {0, first[ZmSuperCourseDelegate::CellNumber].center(), ""},
            {1, second[ZmSuperCourseDelegate::CellName].center(), "id:2"},
            {1, second[ZmSuperCourseDelegate::CellStudents].center(), ""}, // no students: no tip
        };
        for (const Move &m : moves) {
            rows.mouse(QEvent::MouseMove, m.row, w, m.pos);
            // Carries out pending deleteLater calls, which no running event loop would do between
            // these steps, so that a tip on its way out is really gone before the check.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            if (m.tip.isEmpty()) {
                QVERIFY2(!rows.delegate.tip(), qPrintable(QString::number(m.pos.x())));
            } else {
                QVERIFY(rows.delegate.tip());
                QCOMPARE(rows.delegate.tip()->text(), m.tip);
            }
        }

        // The join button: lit on hover (its row repainted), plain again after.
        QSignalSpy repaint(&rows.delegate, &ZmSuperCourseDelegate::updateLessonUI);
        const QRect join = first[ZmSuperCourseDelegate::CellJoin];
        QCOMPARE(rows.paint(0, w).pixelColor(join.center()), QColor(0, 194, 82));
        rows.mouse(QEvent::MouseMove, 0, w, join.center());
        // The hover state is kept as a lesson id, with 0 for none, and not as a row number.
        QCOMPARE(rows.delegate.hoveredLesson(), 1);
        QCOMPARE(repaint.size(), 1);
        QCOMPARE(rows.paint(0, w).pixelColor(join.center()), QColor(1, 176, 76));
        // Lesson 1 is lit at this moment; the other row must not take over its colour.
        QCOMPARE(rows.paint(1, w).pixelColor(second[ZmSuperCourseDelegate::CellJoin].center()), QColor(0, 194, 82));
        // Onto the other row: both rows repaint.
        rows.mouse(QEvent::MouseMove, 1, w, second[ZmSuperCourseDelegate::CellName].center());
        QCOMPARE(rows.delegate.hoveredLesson(), 0);
        // One signal came from entering the button and two come from this move: first for the
        // lesson that was left, then for the lesson now under the mouse.
        QCOMPARE(repaint.size(), 3);
        QCOMPARE(repaint.at(1).at(0).toInt(), 1);
        QCOMPARE(repaint.at(2).at(0).toInt(), 2);
        QCOMPARE(rows.paint(0, w).pixelColor(join.center()), QColor(0, 194, 82));
    }

    // A name or title from the school is painted cut to what a cell shows
    // (100 characters): a name of megabytes would cost the painter seconds.
    void longTextsCut_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("type");
        for (const char *field : {"lesson", "english name", "name", "consultant", "teacher"})
            QTest::newRow(field) << field << "regular";
        // A course of another type may be given a different title text, so the cut is checked for
        // that case too.
        QTest::newRow("lesson, not regular") << "lesson" << "demo";
    }
    void longTextsCut()
    {
        QFETCH(QString, field);
        QFETCH(QString, type);
        const QString longText(5000, QLatin1Char('x'));
        ZmSuperStudentInfo s = student(QStringLiteral("Anna"), QStringLiteral("123"), QStringLiteral("normal"));
        ZmSuperCourseInfo c = course(3, QStringLiteral("wait"), {});
        c.courseType = type;
        if (field == QLatin1String("lesson"))
            c.courseLessonName = longText;
        else if (field == QLatin1String("english name"))
            s.englishName = longText;
        else if (field == QLatin1String("name"))
            s.name = longText;
        else if (field == QLatin1String("consultant"))
            s.studyConsultantName = longText;
        else
            c.teacherName = longText;
        // The list stores a copy, so the student is added only after the chosen field has been
        // filled.
        c.studentList = {s};
        Rows rows({c});
        TextRecorder device;
        {
            // The inner block ends the painter before the recorded texts are read and before the
            // device goes away.
            QPainter painter(&device);
            rows.delegate.paint(&painter, rows.option(0, 900), rows.model.index(0));
        }
        // Exactly 100 is asked for: a longer run means the 5000 characters were not cut, a shorter
        // one that visible text was lost.
        QCOMPARE(longestRun(device.texts(), QLatin1Char('x')), 100);
    }

    // Presses: the name opens the lesson's page, the join button joins; on
    // a narrow row the button covers part of the name, and a press there
    // joins only.
    void presses_data()
    {
        // The last two columns are the expected numbers of signals. At width 450 x 200 is still
        // over the name alone, while x 350 lies in both the name and the button, and only the join
        // may be counted there.
        QTest::addColumn<int>("width");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<int>("opened");
        QTest::addColumn<int>("joined");
        QTest::newRow("name") << 900 << QPoint(200, 30) << 1 << 0;
        QTest::newRow("join") << 900 << QPoint(900 - 70, 30) << 0 << 1;
        QTest::newRow("time") << 900 << QPoint(100, 30) << 0 << 0;
        QTest::newRow("teacher") << 900 << QPoint(650, 30) << 0 << 0;
        QTest::newRow("narrow, name") << 450 << QPoint(200, 30) << 1 << 0;
        QTest::newRow("narrow, name under the button") << 450 << QPoint(350, 30) << 0 << 1;
        QTest::newRow("narrow, button") << 450 << QPoint(420, 30) << 0 << 1;
    }
    void presses()
    {
        QFETCH(int, width);
        QFETCH(QPoint, pos);
        QFETCH(int, opened);
        QFETCH(int, joined);
        Rows rows({course(5, "wait", {})});
        QSignalSpy open(&rows.delegate, &ZmSuperCourseDelegate::openLessonID);
        QSignalSpy join(&rows.delegate, &ZmSuperCourseDelegate::joinLessonID);
        rows.mouse(QEvent::MouseButtonPress, 0, width, pos);
        QCOMPARE(open.size(), opened);
        QCOMPARE(join.size(), joined);
        // Looks through whatever either spy caught, each of which must carry the lesson's id; rows
        // that expect no signal pass through an empty list.
        for (const auto &args : open + join)
            QCOMPARE(args.at(0).toInt(), 5);
    }
};

ZM_TEST_MAIN(TestZmSuperDelegate)
#include "tst_zmsuperdelegate.moc"
