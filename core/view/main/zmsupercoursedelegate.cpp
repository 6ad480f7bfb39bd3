/*
 * Draws a course as one fixed-height row and turns mouse events over it into signals and tips.
 * Painting and mouse handling both take their geometry from cellRects and studentArea, so a change
 * to a cell moves its text and its hit area together. Hovering is remembered as a lesson id:
 * editorEvent stores it and emits updateLessonUI, and the next paint of that lesson picks the
 * button colour from it. Tips are labels created here on the widget given to setTipParent, which
 * has to be set before the mouse moves over a row.
 */
#include "zmsupercoursedelegate.h"

#include "zmsupercourseinfo.h"
#include "utils/zmcommon.h"

#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

namespace {
// Used by sizeHint and cellRects alike, so the height the view reserves and the cells laid out in
// it stay in step.
const int kRowHeight = 65;

// A name or title as a cell can show it: a cell holds far fewer characters.
QString cut(const QString &text)
{
    return displayText(text, 100);
}
} // namespace

ZmSuperCourseDelegate::ZmSuperCourseDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(14);
    statusTexts = {
        {"wait", QStringLiteral("等待上课")},
        {"inclass", QStringLiteral("正在上课")},
        {"normal", QStringLiteral("正常上课")},
        {"temp_leave", QStringLiteral("上课离开")},
        {"teacher_ask_leave", QStringLiteral("教师提前请假")},
        {"teacher_on_leave", QStringLiteral("教师临时请假")},
        {"student_ask_leave", QStringLiteral("学生提前请假")},
        {"student_on_leave", QStringLiteral("学生临时请假")},
        {"leaveEarly", QStringLiteral("早退")},
        {"cancel", QStringLiteral("课程取消")},
        {"absent", QStringLiteral("缺席")},
        {"late", QStringLiteral("教师迟到")},
        {"student_absent", QStringLiteral("学生缺席")},
    };
}

// The order of the tests matters little except for the last line: every key not named above it,
// such as "absent", "late" or an empty one, comes out red. The "leave" test is a substring match
// that covers "temp_leave" and "leaveEarly" alike.
QColor ZmSuperCourseDelegate::statusColor(const QString &key)
{
    if (key == QLatin1String("inclass") || key == QLatin1String("normal"))
        return QColor(0, 194, 82);
    if (key.contains(QLatin1String("leave")) || key == QLatin1String("cancel"))
        return QColor(230, 177, 0);
    if (key == QLatin1String("wait"))
        return QColor(Qt::black);
    return QColor(Qt::red);
}

// The left cells have fixed offsets while the join cell is tied to the right edge, so they can
// overlap. In a row 860 wide the join cell starts at 740, just where the teacher cell ends; below
// a width of 490 it starts before 370 and reaches into the name cell.
QVector<QRect> ZmSuperCourseDelegate::cellRects(const QRect &row)
{
    const int y = row.top();
    // One pixel less than the row, which leaves a gap between the cells of neighbouring rows.
    const int h = kRowHeight - 1;
    const int x = row.left();
    QVector<QRect> cells(CellCount);
    cells[CellNumber] = QRect(x + 20, y, 50, h);
    cells[CellTime] = QRect(x + 80, y, 100, h);
    cells[CellName] = QRect(x + 190, y, 180, h);
    cells[CellStudents] = QRect(x + 380, y, 250, h);
    cells[CellTeacher] = QRect(x + 640, y, 100, h);
    cells[CellJoin] = QRect(x + row.width() - 120, y, 100, h);
    return cells;
}

// One student gets the whole cell and two get a half each; for no students or more than two the
// result is a null rectangle, which callers must test before use. A cell 64 high splits into 32
// and 32; with an odd height the second half takes the extra pixel.
QRect ZmSuperCourseDelegate::studentArea(const QRect &cell, int count, int which)
{
    if (count == 1)
        return which == 0 ? cell : QRect();
    if (count == 2) {
        const int half = cell.height() / 2;
        return which == 0 ? QRect(cell.left(), cell.top(), cell.width(), half)
                          : QRect(cell.left(), cell.top() + half, cell.width(), cell.height() - half);
    }
    return QRect();
}

QSize ZmSuperCourseDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &) const
{
    return QSize(option.rect.width(), kRowHeight);
}

void ZmSuperCourseDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZmSuperCourseInfo c = index.data(Qt::UserRole).value<ZmSuperCourseInfo>();
    const QVector<QRect> cells = cellRects(option.rect);
    const int align = Qt::AlignLeft | Qt::AlignVCenter;
    // The view paints its other rows with the same painter, so the font, pens, brush and
    // antialiasing set below are undone by the restore at the end.
    painter->save();
    painter->setFont(font);
    painter->setPen(Qt::black);
    // The number is the position among the rows now shown, so a search renumbers the courses.
    painter->drawText(cells[CellNumber], align, QString::number(index.row() + 1));
    const auto hhmm = [](qint64 ms) { return QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("hh:mm")); };
    painter->drawText(cells[CellTime], align, QStringLiteral("%1 - %2").arg(hhmm(c.startTime), hhmm(c.endTime)));

    if (c.courseType.startsWith(QLatin1Char('r'), Qt::CaseInsensitive)) {
        painter->setPen(QColor(Qt::blue));
        QRect bounds;
        // The rectangle handed back is that of the text itself, not of the cell, so the underline
        // is as long as the name.
        painter->drawText(cells[CellName], align, cut(c.courseLessonName), &bounds);
        painter->drawLine(bounds.left(), bounds.top() + bounds.height(), bounds.left() + bounds.width(),
                          bounds.top() + bounds.height());
    } else {
        painter->setPen(Qt::black);
        painter->drawText(cells[CellName], align, cut(c.courseLessonName));
    }

    const int count = c.studentList.size();
    for (int i = 0; i < qMin(count, 2); ++i) {
        const QRect area = studentArea(cells[CellStudents], count, i);
        if (area.isNull())
            continue;
        const ZmSuperStudentInfo &s = c.studentList.at(i);
        painter->setPen(statusColor(s.studentStatus));
        // The three names are filled in by one call on purpose: chained calls would replace a "%2"
        // that occurs inside a name.
        painter->drawText(area, align, QStringLiteral("%1(%2)-(%3)").arg(cut(s.englishName), cut(s.name), cut(s.studyConsultantName)));
    }
    painter->setPen(statusColor(c.teacherStatus));
    painter->drawText(cells[CellTeacher], align, cut(c.teacherName));

    const QRect join = cells[CellJoin];
    // Centred in the join cell: with a cell 100 by 64 the button starts at its left edge, 17
    // pixels down. Presses and hovering are tested against the whole cell, so the strips above and
    // below the button react too.
    const QRect button(join.left() + join.width() / 2 - 50, join.top() + join.height() / 2 - 15, 100, 30);
    const QColor fill = c.lessonId == hoveredLessonId ? QColor(1, 176, 76) : QColor(0, 194, 82);
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(fill);
    painter->setBrush(fill);
    painter->drawRoundedRect(button, 2, 2);
    QFont buttonFont = font;
    buttonFont.setPixelSize(12);
    painter->setFont(buttonFont);
    painter->setPen(Qt::white);
    painter->drawText(button, Qt::AlignCenter, QStringLiteral("进入课堂"));
    painter->restore();
}

// Returns true for every event, so the view takes each one as handled and the base class gets
// none. A press emits at most one signal; a move updates the tip and the hovered button, which can
// both change in one call.
bool ZmSuperCourseDelegate::editorEvent(QEvent *event, QAbstractItemModel *, const QStyleOptionViewItem &option,
                                        const QModelIndex &index)
{
    if (event->type() != QEvent::MouseMove && event->type() != QEvent::MouseButtonPress)
        return true;
    const QPoint pos = static_cast<QMouseEvent *>(event)->pos();
    const ZmSuperCourseInfo c = index.data(Qt::UserRole).value<ZmSuperCourseInfo>();
    const QVector<QRect> cells = cellRects(option.rect);

    if (event->type() == QEvent::MouseButtonPress) {
        // One press does one thing: on a narrow row the join button (painted
        // last, on top) covers part of the name.
        if (cells[CellJoin].contains(pos))
            emit joinLessonID(c.lessonId);
        else if (cells[CellName].contains(pos))
            emit openLessonID(c.lessonId);
        return true;
    }

    // Collects the tip cell under the pointer; if it is still null at the end, the pointer is over
    // none of them and the tip goes. tipCell is the cell the last tip was made for, so moving
    // about inside it does not rebuild the label.
    QRect hit;
    const int count = c.studentList.size();
    const QRect first = studentArea(cells[CellStudents], count, 0);
    if (!first.isNull() && first.contains(pos)) {
        hit = first;
        if (first != tipCell) {
            tipCell = first;
            const ZmSuperStudentInfo &s = c.studentList.at(0);
            // A tip starts low in a full-height cell, 48 pixels down for a height of 64, but
            // directly below a half cell, where it covers the text of the other student rather
            // than its own.
            const QPoint at = count == 1 ? QPoint(first.left(), first.top() + 3 * (first.height() / 4))
                                         : QPoint(first.left(), first.bottom() + 1);
            showTip(s.phoneNum + QLatin1Char(' ') + statusText(s.studentStatus), at);
        }
    }
    const QRect second = studentArea(cells[CellStudents], count, 1);
    if (!second.isNull() && second.contains(pos)) {
        hit = second;
        if (second != tipCell) {
            tipCell = second;
            const ZmSuperStudentInfo &s = c.studentList.at(1);
            showTip(s.phoneNum + QLatin1Char(' ') + statusText(s.studentStatus), QPoint(second.left(), second.bottom() + 1));
        }
    }
    if (cells[CellJoin].contains(pos)) {
        if (hoveredLessonId != c.lessonId) {
            // Stored before the signal, because the repaint it leads to reads this id. Zero means
            // that no button is hovered.
            hoveredLessonId = c.lessonId;
            emit updateLessonUI(c.lessonId);
        }
    } else if (hoveredLessonId != 0) {
        const int was = hoveredLessonId;
        hoveredLessonId = 0;
        // Repaint the row that showed the hovered button as well as this one.
        emit updateLessonUI(was);
        if (was != c.lessonId)
            emit updateLessonUI(c.lessonId);
    }
    const QRect name = cells[CellName];
    if (name.contains(pos)) {
        hit = name;
        if (name != tipCell) {
            tipCell = name;
            showTip(QStringLiteral("id:%1").arg(c.lessonId), QPoint(name.left(), name.top() + 3 * (name.height() / 4)));
        }
    }
    const QRect teacher = cells[CellTeacher];
    if (teacher.contains(pos)) {
        hit = teacher;
        if (teacher != tipCell) {
            tipCell = teacher;
            showTip(statusText(c.teacherStatus), QPoint(teacher.left(), teacher.top() + 3 * (teacher.height() / 4)));
        }
    }
    if (hit.isNull() && tipLabel)
        hideTip();
    return true;
}

void ZmSuperCourseDelegate::showTip(const QString &text, const QPoint &pos)
{
    // Removing the old label first keeps it to one tip at a time.
    hideTip();
    tipLabel = new QLabel(tipParent);
    // The label lies over the list, so without this it would take the mouse moves that the list
    // needs to notice the pointer leaving the cell.
    tipLabel->setAttribute(Qt::WA_TransparentForMouseEvents);
    tipLabel->setTextFormat(Qt::PlainText); // names come from the server
    tipLabel->setStyleSheet(QStringLiteral("font-size : 16px;font-weight : bold;font-family : \"微软雅黑\";"
                                           "background : white;border: 1px solid gray;border-radius:3px;"
                                           "padding:5px;color:gray;"));
    tipLabel->setText(text.left(200));
    // Comes after the style and the text, since the font, padding and length decide the size.
    tipLabel->adjustSize();
    tipLabel->move(pos);
    tipLabel->show();
}

void ZmSuperCourseDelegate::hideTip()
{
    if (!tipLabel)
        return;
    // Deletion waits for the event loop, but the pointer is cleared at once, so tip() returns null
    // straight away and a second call does nothing.
    tipLabel->deleteLater();
    tipLabel = nullptr;
}
