/*
 * Keeps a height and a start position for each chat line and paints the lines in view through the
 * delegate. Model signals append lines or reset the lists; measuring replaces guessed heights,
 * first for the shown lines and then for the rest in timed slices. When that changes heights, the
 * order is anchor(), measure(), recomputeTops(), restore(), so that the reader's place survives.
 * m_followBottom decides whether that place is the end of the chat, and m_adjusting keeps the
 * view's own scrolling from changing it.
 */
#include "zmchatlineview.h"

#include "zmchatdelegate.h"
#include "zmchatmodel.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>

namespace {

const QColor kBackground(59, 59, 59);
// Space a line takes besides its text (bubble padding and gap).
const int kLineExtra = 31;
// How far a line's drawing reaches above its top (the antialiased outline of
// the badge and the bubble): lines are painted in order, each over the last
// pixel row of the one before, as when everything is painted at once.
const int kSpill = 1;

} // namespace

ZmChatLineView::ZmChatLineView(QWidget *parent)
    : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The view paints every pixel it shows: scrolling moves what is drawn
    // and paints only what it uncovers.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent, true);
    verticalScrollBar()->setSingleStep(20);
    // m_tops has one entry more than there are lines, so last() is the total height and exists
    // even for an empty chat.
    m_tops.append(0);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        if (!m_adjusting)
            m_followBottom = atBottom();
    });
}

ZmChatLineView::~ZmChatLineView() = default;

void ZmChatLineView::setDelegate(ZmChatDelegate *delegate)
{
    m_delegate = delegate;
    allStale();
}

void ZmChatLineView::setModel(ZmChatModel *model)
{
    if (m_model)
        disconnect(m_model, nullptr, this, nullptr);
    m_model = model;
    if (model) {
        connect(model, &QAbstractItemModel::rowsInserted, this,
                [this](const QModelIndex &, int first, int last) { linesInserted(first, last); });
        connect(model, &QAbstractItemModel::modelReset, this, &ZmChatLineView::reset);
        connect(model, &QAbstractItemModel::layoutChanged, this, &ZmChatLineView::allStale);
        connect(model, &QAbstractItemModel::rowsRemoved, this, &ZmChatLineView::reset);
    }
    reset();
}

int ZmChatLineView::lineWidth() const
{
    return viewport()->width();
}

// Callers make sure that model and delegate are set and the row exists. The line is marked as
// measured even when the result is false, and m_stale goes down once per line, since a line
// already measured for this width returns early. A changed height leaves m_tops outdated until the
// caller updates it.
bool ZmChatLineView::measure(int row)
{
    const int width = lineWidth();
    if (m_measuredAt.at(row) == width)
        return false;
    const ZmChatInfo info = m_model->chatInfo(row);
    // The same width as in paintEvent(), so the delegate's kept measure serves the painting too.
    const int height = m_delegate->layout(QRect(0, 0, width, 0), info, row).textHeight + kLineExtra;
    m_measuredAt[row] = width;
    --m_stale;
    if (height == m_heights.at(row))
        return false;
    m_heights[row] = height;
    return true;
}

void ZmChatLineView::reset()
{
    const int rows = m_model ? m_model->rowCount() : 0;
    m_heights.fill(QFontMetrics(font()).height() + kLineExtra, rows);
    m_measuredAt.fill(-1, rows);
    m_stale = rows;
    m_rewrapNext = rows - 1;
    m_followBottom = true;
    // The tops come first because the range is computed from their last entry, and the range comes
    // before the position because the scroll bar clamps to it.
    recomputeTops();
    updateRange();
    setPosition(verticalScrollBar()->maximum());
    viewport()->update();
    scheduleRewrap();
}

void ZmChatLineView::allStale()
{
    // Heights stay as they are until each line is measured again: the
    // lines around the anchor keep their places meanwhile.
    m_measuredAt.fill(-1);
    m_stale = m_measuredAt.size();
    m_rewrapNext = m_heights.size() - 1;
    viewport()->update();
    scheduleRewrap();
}

void ZmChatLineView::linesInserted(int first, int last)
{
    if (first != m_heights.size()) {
        // Only appending is cheap; anything else is laid out anew.
        reset();
        return;
    }
    const bool follow = m_followBottom;
    const bool shown = isVisible() && m_delegate;
    for (int row = first; row <= last; ++row) {
        m_heights.append(QFontMetrics(font()).height() + kLineExtra);
        m_measuredAt.append(-1);
        ++m_stale;
        if (shown)
            measure(row);
        // Only the new end is added: with tops 0, 49 and a new line of 49, they become 0, 49, 98.
        // recomputeTops() is not called, so m_relaid is not set here and the scroll below can move
        // the drawn pixels.
        m_tops.append(m_tops.last() + m_heights.last());
    }
    updateRange();
    if (follow)
        setPosition(verticalScrollBar()->maximum());
    // What the new lines cover (after the scroll moved what was drawn).
    const int scrolled = verticalScrollBar()->value();
    viewport()->update(QRect(0, m_tops.at(first) - scrolled - kSpill, lineWidth(),
                             m_tops.last() - m_tops.at(first) + kSpill));
    if (!shown)
        return;
    scheduleRewrap();
}

void ZmChatLineView::recomputeTops()
{
    m_tops.resize(m_heights.size() + 1);
    int top = 0;
    for (int row = 0; row < m_heights.size(); ++row) {
        m_tops[row] = top;
        top += m_heights.at(row);
    }
    m_tops[m_heights.size()] = top;
    // What is on screen was drawn at the old tops, so moving it with a scroll would show lines in
    // the wrong place.
    m_relaid = true;
}

void ZmChatLineView::updateRange()
{
    QScrollBar *bar = verticalScrollBar();
    const int page = viewport()->height();
    // setRange() may clamp the value and report a change, which must not count as the user
    // scrolling.
    m_adjusting = true;
    bar->setPageStep(qMax(1, page));
    bar->setRange(0, qMax(0, totalHeight() - page));
    m_adjusting = false;
}

void ZmChatLineView::setPosition(int value)
{
    m_adjusting = true;
    verticalScrollBar()->setValue(value);
    m_adjusting = false;
}

bool ZmChatLineView::atBottom() const
{
    // Also true when the lines fit the page, as value and maximum are both 0.
    return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

int ZmChatLineView::rowAtY(int y) const
{
    const int rows = m_heights.size();
    if (rows == 0)
        return -1;
    // The first top beyond y, less one: with tops 0, 49, 98, y 48 gives row 0 and y 49 gives row
    // 1. A y outside the lines is clamped to the first or last row.
    const int row = int(std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + rows, y) - m_tops.cbegin()) - 1;
    return qBound(0, row, rows - 1);
}

ZmChatLineView::Anchor ZmChatLineView::anchor() const
{
    Anchor a;
    a.bottom = m_followBottom;
    if (!a.bottom && !m_heights.isEmpty()) {
        const int value = verticalScrollBar()->value();
        a.row = rowAtY(value);
        a.delta = value - m_tops.at(a.row);
    }
    return a;
}

// The position stays inside a line that shrank: delta 60 in a line now 49 high becomes 48. An
// anchor row that is gone falls back to the bottom.
void ZmChatLineView::restore(const Anchor &a)
{
    updateRange();
    if (a.bottom || a.row >= m_heights.size())
        setPosition(verticalScrollBar()->maximum());
    else
        setPosition(m_tops.at(a.row) + qMin(a.delta, m_heights.at(a.row) - 1));
}

void ZmChatLineView::measureShown()
{
    if (!m_model || !m_delegate || m_stale == 0 || m_heights.isEmpty())
        return;
    const int page = viewport()->height();
    // A few rounds at most: measuring may move the position to lines that
    // are not measured yet (near either end).
    for (int round = 0; round < 4; ++round) {
        const Anchor a = anchor();
        bool changed = false;
        if (a.bottom) {
            int covered = 0;
            for (int row = m_heights.size() - 1; row >= 0 && covered < page; --row) {
                changed |= measure(row);
                covered += m_heights.at(row);
            }
        } else {
            // The hidden part of the top line does not count: with delta 10 and a page of 100, the
            // lines must add up to 110.
            int covered = -a.delta;
            for (int row = a.row; row < m_heights.size() && covered < page; ++row) {
                changed |= measure(row);
                covered += m_heights.at(row);
            }
        }
        if (!changed)
            return;
        recomputeTops();
        restore(a);
        // Near the end the position may have moved up: measure what it shows.
        if (!a.bottom) {
            const int first = rowAtY(verticalScrollBar()->value());
            if (first >= a.row)
                return;
        }
    }
}

void ZmChatLineView::scheduleRewrap()
{
    // At most one call is pending. A hidden view stops here, and showEvent() starts the work
    // again.
    if (m_rewrapPending || m_stale == 0 || !isVisible() || !m_delegate)
        return;
    m_rewrapPending = true;
    QTimer::singleShot(0, this, &ZmChatLineView::rewrapSlice);
}

void ZmChatLineView::rewrapSlice()
{
    m_rewrapPending = false;
    if (!isVisible() || !m_model || !m_delegate || m_stale == 0)
        return;
    const Anchor a = anchor();
    bool changed = false;
    int measured = 0;
    const int width = lineWidth();
    if (m_rewrapNext >= m_heights.size() || m_rewrapNext < 0)
        m_rewrapNext = m_heights.size() - 1;
    // Lines already measured are passed over without counting, so 450 stale lines take at most
    // three turns, of 200, 200 and 50.
    while (m_rewrapNext >= 0 && measured < RewrapSlice) {
        if (m_measuredAt.at(m_rewrapNext) != width) {
            changed |= measure(m_rewrapNext);
            ++measured;
        }
        --m_rewrapNext;
    }
    if (m_rewrapNext < 0 && m_stale > 0)
        m_rewrapNext = m_heights.size() - 1; // lines added while it went up
    if (changed) {
        recomputeTops();
        restore(a);
        viewport()->update();
    }
    scheduleRewrap();
}

QRect ZmChatLineView::lineRect(int row)
{
    if (row < 0 || row >= m_heights.size())
        return QRect();
    measureShown();
    return QRect(0, m_tops.at(row) - verticalScrollBar()->value(), lineWidth(), m_heights.at(row));
}

int ZmChatLineView::lineAt(const QPoint &point)
{
    if (m_heights.isEmpty() || !viewport()->rect().contains(point))
        return -1;
    measureShown();
    const int y = point.y() + verticalScrollBar()->value();
    // rowAtY() clamps to the last row, so the empty space below the lines needs its own check.
    return y < totalHeight() ? rowAtY(y) : -1;
}

void ZmChatLineView::scrollToLine(int row)
{
    if (row < 0 || row >= m_heights.size())
        return;
    measureShown();
    const int value = verticalScrollBar()->value();
    const int top = m_tops.at(row);
    const int bottom = m_tops.at(row + 1);
    // A line above goes to the top of the page. One below moves up until its end shows: bottom 949
    // and page 400 give 549. A line taller than the page shows its start instead.
    if (top < value)
        verticalScrollBar()->setValue(top);
    else if (bottom > value + viewport()->height())
        verticalScrollBar()->setValue(qMin(top, bottom - viewport()->height()));
    // The scroll bar reports nothing when the value stays the same, so the flag is set here as
    // well.
    m_followBottom = atBottom();
}

void ZmChatLineView::scrollToBottom()
{
    m_followBottom = true;
    setPosition(verticalScrollBar()->maximum());
}

void ZmChatLineView::scrollContentsBy(int, int dy)
{
    if (m_relaid) {
        viewport()->update();
        return;
    }
    viewport()->scroll(0, dy);
}

void ZmChatLineView::paintEvent(QPaintEvent *event)
{
    // Measuring may move lines and the scroll position, so it must run before the value is read.
    measureShown();
    m_relaid = false;
    QPainter painter(viewport());
    const QRect area = event->rect();
    painter.fillRect(area, kBackground);
    if (!m_model || !m_delegate || m_heights.isEmpty())
        return;
    const int value = verticalScrollBar()->value();
    const int width = lineWidth();
    const int last = m_heights.size() - 1;
    for (int row = rowAtY(area.top() + value); row >= 0 && row <= last; ++row) {
        const int top = m_tops.at(row) - value;
        // A line just below the area still reaches one pixel into it, so it is painted too.
        if (top - kSpill > area.bottom())
            break;
        const QRect item(0, top, width, m_heights.at(row));
        const ZmChatInfo info = m_model->chatInfo(row);
        m_delegate->paintLine(&painter, m_delegate->layout(item, info, row), info);
    }
}

void ZmChatLineView::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    const Anchor a = anchor();
    const int width = lineWidth();
    // Only lines measured for another width are stale; a change of height alone adds none.
    m_stale = 0;
    for (int at : qAsConst(m_measuredAt))
        if (at != width)
            ++m_stale;
    m_rewrapNext = m_heights.size() - 1;
    m_relaid = true;
    restore(a);
    viewport()->update();
    scheduleRewrap();
}

void ZmChatLineView::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    scheduleRewrap();
}

void ZmChatLineView::mousePressEvent(QMouseEvent *event)
{
    // The lines take the press: it does not go on to drag the pane.
    event->accept();
}

void ZmChatLineView::mouseDoubleClickEvent(QMouseEvent *event)
{
    const int row = lineAt(event->pos());
    if (row >= 0)
        emit lineDoubleClicked(row);
}
