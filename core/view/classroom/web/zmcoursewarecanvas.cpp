/*
 * Turns mouse input into shapes for the current page and keeps them twice: as records per page and
 * as pixels in one cached picture. A stroke grows in m_current between press and release, a text
 * lives in a line editor until it is committed; both are then drawn into the picture, stored under
 * the page and signalled. The picture belongs to the current page, so turning the page discards it
 * and replays the stored records in slices over the event loop. A run counter tells a slice still
 * queued that it has become stale.
 */
#include "zmcoursewarecanvas.h"

#include <QCursor>
#include <QFontMetrics>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <limits>

namespace {

const char kTextFont[] = "Microsoft YaHei";
constexpr int kEditorWidth = 80;
constexpr int kEditorHeight = 40;

// "#aarrggbb" with two lower-case hexadecimal digits each.
QString hexArgb(const QColor &c)
{
    // Half-transparent red (alpha 128) gives "#80ff0000"; the zero fill keeps a small channel such
    // as 5 as "05", so the digits stay in their places.
    return QStringLiteral("#%1%2%3%4")
        .arg(c.alpha(), 2, 16, QLatin1Char('0'))
        .arg(c.red(), 2, 16, QLatin1Char('0'))
        .arg(c.green(), 2, 16, QLatin1Char('0'))
        .arg(c.blue(), 2, 16, QLatin1Char('0'));
}

} // namespace

void zmRegisterPaintShape()
{
    qRegisterMetaType<ZmPaintShape>("ZmPaintShape");
}

void zmDrawPaintShape(QPainter &painter, const ZmPaintShape &shape)
{
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    QPen pen(shape.color);
    // A type other than 0 and 1, or a text without a point, matches neither branch and draws
    // nothing.
    if (shape.type == 0) {
        pen.setWidth(shape.width);
        painter.setPen(pen);
        // A click without movement arrives as two equal points, one from the press and one from
        // the release. The isEmpty() test is needed because all_of is true for an empty list.
        const bool dot = !shape.points.isEmpty()
            && std::all_of(shape.points.cbegin(), shape.points.cend(),
                           [&shape](const QPoint &pt) { return pt == shape.points.first(); });
        if (dot) { // a line of no length draws nothing
            painter.drawPoint(shape.points.first());
        } else {
            // Segment by segment: one polyline of many crossing segments
            // makes the stroker work out every crossing (seconds for a
            // scribble of a few thousand points); single segments cost by
            // their length.
            for (int i = 0; i + 1 < shape.points.size(); ++i)
                painter.drawLine(shape.points.at(i), shape.points.at(i + 1));
        }
    } else if (shape.type == 1 && !shape.points.isEmpty()) {
        painter.setPen(pen);
        QFont font(QString::fromLatin1(kTextFont));
        font.setPointSize(21);
        painter.setFont(font);
        painter.drawText(shape.points.first(), shape.text);
    }
}

ZmCoursewareCanvas::ZmCoursewareCanvas(QWidget *parent)
    : QWidget(parent)
    , m_penCursor(std::make_unique<QCursor>(QPixmap(QStringLiteral("://image/pen_red.png")), 0, 0))
{
    zmRegisterPaintShape();
}

ZmCoursewareCanvas::~ZmCoursewareCanvas() = default;

void ZmCoursewareCanvas::setPaintEnabled(bool on)
{
    m_enabled = on;
    if (on) {
        setCursor(*m_penCursor);
    } else {
        setCursor(Qt::ArrowCursor);
        // The typed text is stored and announced, not left open over a canvas that now ignores the
        // mouse.
        commitTextEditor();
    }
}

void ZmCoursewareCanvas::setColor(const QColor &c)
{
    m_color = c;
    commitTextEditor();
}

void ZmCoursewareCanvas::setPaintType(int type)
{
    m_paintType = type;
    commitTextEditor();
}

void ZmCoursewareCanvas::setPenWidth(int w)
{
    m_penWidth = w;
}

int ZmCoursewareCanvas::shapeCost(const ZmPaintShape &shape)
{
    if (shape.type != 0)
        return TextCost;
    // Points (0,0), (3,4), (3,14) cost (20 + 7) + (20 + 10) = 57; a single point costs 0. The sum
    // is kept in 64 bits and held at the largest int.
    qint64 cost = 0;
    for (int i = 0; i + 1 < shape.points.size(); ++i)
        cost += SegmentCost + (shape.points.at(i + 1) - shape.points.at(i)).manhattanLength();
    return int(qMin<qint64>(cost, std::numeric_limits<int>::max()));
}

int ZmCoursewareCanvas::boundStroke(QVector<QPoint> &points)
{
    const int before = points.size();
    if (before < 2)
        return 0;
    QVector<QPoint> kept;
    kept.reserve(qMin(before, 1024));
    kept.append(points.first());
    qint64 cost = 0;
    for (int i = 1; i < before; ++i) {
        const QPoint &p = points.at(i);
        // Measured from the last kept point, not from the previous one, so a slow drift adds up
        // until it is kept. Of x = 0, 1, 2, 3 on one row, 1 is dropped, 2 is kept, and 3 is kept
        // as the last point.
        const QPoint step = p - kept.last();
        // Points closer than the pen to the last kept one add nothing seen
        // (the last point of the stroke is kept all the same).
        if (qMax(qAbs(step.x()), qAbs(step.y())) < MinStrokeStep && i + 1 < before)
            continue;
        // Tested before it is added, so a kept stroke stays within the limit: horizontal steps of
        // 2 cost 22 each, and 2727 of them (59994) fit.
        const qint64 next = cost + SegmentCost + step.manhattanLength();
        if (next > MaxStrokeCost)
            break; // the rest of the stroke is more than one message may cost
        cost = next;
        kept.append(p);
    }
    points = kept;
    return before - kept.size();
}

void ZmCoursewareCanvas::addShape(const ZmPaintShape &shape)
{
    drawIntoImage(shape);
    m_pages[m_page].append(shape);
    emit onCanvasUpdated();
}

void ZmCoursewareCanvas::clear()
{
    // A redraw slice still queued carries the old number and returns, so it can't bring wiped
    // shapes back.
    ++m_redrawRun;
    m_redrawPending = false;
    m_image.reset();
    dropTextEditor();
    m_pages[m_page].clear();
    emit onCanvasUpdated();
}

void ZmCoursewareCanvas::setPage(int p)
{
    if (p == m_page)
        return;
    // Has to come before m_page changes: the commit files the text under m_page, which must still
    // be the page it was typed on.
    commitTextEditor();
    m_page = p;
    m_image.reset();
    ++m_redrawRun;
    redrawFrom(0, m_redrawRun);
}

void ZmCoursewareCanvas::redrawFrom(int first, quint64 run)
{
    if (run != m_redrawRun)
        return; // another page or a clearing came since
    // A page with many shapes is drawn again a slice per turn of the event
    // loop, so that turning back to it never holds the window for long.
    const QVector<ZmPaintShape> shapes = m_pages.value(m_page);
    qint64 cost = 0;
    int i = first;
    // The first shape is drawn whatever it costs, so each slice moves forward. A page of 150 texts
    // at 2000 each takes three slices: 60, 60 and 30.
    for (; i < shapes.size() && (i == first || cost < RedrawSliceCost); ++i) {
        cost += shapeCost(shapes.at(i));
        drawIntoImage(shapes.at(i));
    }
    if (i < shapes.size()) {
        const int next = i;
        QTimer::singleShot(0, this, [this, next, run] { redrawFrom(next, run); });
    }
    // Set before the signal, so that a slot asking isRedrawing() gets the new state.
    m_redrawPending = i < shapes.size();
    emit onCanvasUpdated();
}

void ZmCoursewareCanvas::mousePressEvent(QMouseEvent *event)
{
    if (!m_enabled)
        return;
    // Clicking elsewhere in text mode thus finishes one text and opens the next.
    commitTextEditor();
    if (m_paintType == 1) {
        openTextEditor(event->pos());
        return;
    }
    m_current = ZmPaintShape();
    m_current.type = m_paintType;
    m_current.width = m_penWidth;
    m_current.color = m_color;
    m_current.page = m_page;
    m_current.points = {event->pos()};
}

void ZmCoursewareCanvas::mouseMoveEvent(QMouseEvent *event)
{
    if (!m_enabled || m_paintType == 1)
        return;
    m_current.points.append(event->pos());
    int left = m_current.points.first().x();
    int right = left;
    int top = m_current.points.first().y();
    int bottom = top;
    for (const QPoint &pt : qAsConst(m_current.points)) {
        left = std::min(left, pt.x());
        right = std::max(right, pt.x());
        top = std::min(top, pt.y());
        bottom = std::max(bottom, pt.y());
    }
    // Covers the whole stroke so far, since paintEvent draws all of it, with a margin for the
    // pen's thickness. Points (10,10) and (30,20) give the corners (5,5) and (34,24).
    update(QRect(QPoint(left - 5, top - 5), QPoint(right + 4, bottom + 4)));
}

void ZmCoursewareCanvas::mouseReleaseEvent(QMouseEvent *event)
{
    if (!m_enabled || m_paintType == 1)
        return;
    m_current.points.append(event->pos());
    const ZmPaintShape finished = m_current;
    emit onCanvasShape(finished);
    drawIntoImage(finished);
    m_pages[m_page].append(finished);
    // Without points paintEvent draws nothing; from here on the stroke is seen through the
    // picture.
    m_current = ZmPaintShape();
    update();
    emit onCanvasUpdated();
}

void ZmCoursewareCanvas::paintEvent(QPaintEvent *)
{
    if (m_current.points.isEmpty())
        return;
    QPainter painter(this);
    zmDrawPaintShape(painter, m_current);
}

void ZmCoursewareCanvas::openTextEditor(const QPoint &pos)
{
    // Expects no editor to be open, which the press handler ensures by committing first; an
    // earlier one would stay on the canvas with nothing pointing to it.
    m_textEdit = new QLineEdit(this);
    m_textEdit->setStyleSheet(
        QStringLiteral("QLineEdit{font-family:\"%1\";border:1px dashed red;border-radius:4px;"
                       "background:transparent;font-size:28px;color:%2;}"
                       "QLineEdit:disabled { border:none;}")
            .arg(QString::fromLatin1(kTextFont), hexArgb(m_color)));
    m_textEdit->setGeometry(pos.x(), pos.y(), kEditorWidth, kEditorHeight);
    m_textEdit->show();
    m_textEdit->setFocus();
    // Keeps the editor above the lower edge: on a canvas 600 high, a click at y = 580 puts it at
    // 560.
    if (m_textEdit->y() + kEditorHeight >= height())
        m_textEdit->move(m_textEdit->x(), height() - kEditorHeight);
    connect(m_textEdit, &QLineEdit::textChanged, this, &ZmCoursewareCanvas::onTextChanged);
}

void ZmCoursewareCanvas::onTextChanged(const QString &text)
{
    if (!m_textEdit)
        return;
    const QFontMetrics metrics = m_textEdit->fontMetrics();
    m_textEdit->setFixedSize(metrics.horizontalAdvance(text) + 10, metrics.height() + 10);
    m_textEdit->adjustSize();
    // Near the right edge the present length becomes the limit and further typing is refused. With
    // a canvas 800 wide and the editor at x = 700, that happens at a width of 80.
    if (m_textEdit->x() + m_textEdit->width() >= width() - 20)
        m_textEdit->setMaxLength(text.length());
}

void ZmCoursewareCanvas::commitTextEditor()
{
    if (!m_textEdit)
        return;
    ZmPaintShape shape;
    shape.type = 1;
    shape.color = m_color;
    // From the editor's corner to the start of the baseline: (100,200) becomes (103,234).
    shape.points = {QPoint(m_textEdit->x() + 3, m_textEdit->y() + 34)};
    shape.text = m_textEdit->text();
    shape.page = m_page;
    drawIntoImage(shape);
    m_pages[m_page].append(shape);
    // Only after the text and position were read, and before the signals, so that a slot calling
    // back into the canvas finds no editor to commit again.
    dropTextEditor();
    emit onCanvasShape(shape);
    emit onCanvasUpdated();
}

void ZmCoursewareCanvas::dropTextEditor()
{
    delete m_textEdit;
    m_textEdit = nullptr;
}

void ZmCoursewareCanvas::drawIntoImage(const ZmPaintShape &shape)
{
    if (!m_image) {
        // Premultiplied: the raster engine draws into it several times faster.
        m_image = std::make_unique<QImage>(size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage holds undefined pixels until it is filled.
        m_image->fill(Qt::transparent);
    }
    QPainter painter(m_image.get());
    zmDrawPaintShape(painter, shape);
}
