/*
 * Measures and paints chat lines as bubbles. The measured text size goes through place(), which
 * turns it into badge, bubble and text rectangles, and paintLine() draws those. sizeHint() and
 * paint() take the line from the model and share the measures kept by row, while layout() without
 * a row measures afresh. Text extents are right minus left and bottom minus top, one less than
 * Qt's width and height.
 */
#include "zmchatdelegate.h"

#include "zmchatmodel.h"

#include <QPainter>

namespace {

const QColor kOwnBrush(0xab, 0x7a, 0xff);

// A rectangle given by its left, top, right and bottom coordinates.
QRect edges(int left, int top, int right, int bottom)
{
    // Both corners belong to the rectangle: edges(10, 0, 39, 29) is 30 pixels wide and 30 high.
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

namespace {

QFont lineFont()
{
    QFont font;
    font.setFamily(QStringLiteral("Microsoft YaHei"));
    font.setPixelSize(14);
    return font;
}

} // namespace

// m_metrics is built from m_font, so m_font must stay declared before it in the class.
ZmChatDelegate::ZmChatDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
    , m_font(lineFont())
    , m_metrics(m_font)
{
}

ZmChatDelegate::~ZmChatDelegate() = default;

QFont ZmChatDelegate::badgeFont() const
{
    QFont font = m_font;
    font.setPixelSize(9);
    return font;
}

int ZmChatDelegate::measureFlags(bool own)
{
    return Qt::TextWrapAnywhere | Qt::AlignTop | (own ? Qt::AlignRight : Qt::AlignLeft);
}

int ZmChatDelegate::drawFlags()
{
    // Left for own lines too: place() has already moved the text rectangle to the right by the
    // measured width.
    return Qt::TextWrapAnywhere | Qt::AlignTop | Qt::AlignLeft;
}

// The rectangle's width sets where the text wraps, but its height does not limit the result:
// longer text wraps and h grows. With W 319 a line wraps within edges(0, 0, 179, 29).
void ZmChatDelegate::measure(int W, const ZmChatInfo &info, int *w, int *h) const
{
    ++m_measureCount;
    // QFontMetrics::boundingRect with a rectangle measures plain text only.
    const QRect measured = m_metrics.boundingRect(edges(0, 0, W - 140, 29), measureFlags(info.own), info.text);
    *w = measured.right() - measured.left();
    *h = measured.bottom() - measured.top();
}

// With W 319, w 100 and h 18, an own bubble spans x 149 to 269 around text at 159 to 259, and the
// badge spans 280 to 309. The x values count from 0, not from itemRect.left().
ZmChatDelegate::Layout ZmChatDelegate::place(const QRect &itemRect, bool own, int w, int h) const
{
    const int W = itemRect.right() - itemRect.left();
    const int T = itemRect.top();
    Layout l;
    l.textWidth = w;
    l.textHeight = h;
    if (own) {
        l.badge = edges(W - 39, T, W - 10, T + 29);
        l.bubble = edges(W - w - 70, T, W - 50, T + h + 20);
        l.text = edges(W - w - 60, T + 10, W - 60, T + h + 10);
    } else {
        l.badge = edges(10, T, 39, T + 29);
        l.bubble = edges(50, T, w + 70, T + h + 20);
        l.text = edges(60, T + 10, w + 60, T + h + 10);
    }
    return l;
}

ZmChatDelegate::Layout ZmChatDelegate::layout(const QRect &itemRect, const ZmChatInfo &info) const
{
    int w = 0;
    int h = 0;
    measure(itemRect.right() - itemRect.left(), info, &w, &h);
    return place(itemRect, info.own, w, h);
}

ZmChatDelegate::Layout ZmChatDelegate::layout(const QRect &itemRect, const ZmChatInfo &info, int row) const
{
    if (row < 0)
        return layout(itemRect, info);
    const int W = itemRect.right() - itemRect.left();
    // New slots hold a textSize of -1, which no text has, so they are measured on first use.
    if (row >= m_measured.size())
        m_measured.resize(row + 1);
    Measured &m = m_measured[row];
    // A line is the same as long as its text is the same shared text: the
    // model never changes a line, only clears them all.
    if (m.text != info.text.constData() || m.textSize != info.text.size() || m.width != W || m.own != info.own) {
        measure(W, info, &m.w, &m.h);
        m.text = info.text.constData();
        m.textSize = info.text.size();
        m.width = W;
        m.own = info.own;
    }
    return place(itemRect, info.own, m.w, m.h);
}

QSize ZmChatDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZmChatInfo info = index.data(Qt::UserRole).value<ZmChatInfo>();
    // The bubble takes h + 21 pixel rows, and 10 more are the gap to the next line. kLineExtra in
    // zmchatlineview.cpp must stay the same 31.
    return QSize(option.rect.width(), layout(option.rect, info, index.row()).textHeight + 31);
}

void ZmChatDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZmChatInfo info = index.data(Qt::UserRole).value<ZmChatInfo>();
    paintLine(painter, layout(option.rect, info, index.row()), info);
}

void ZmChatDelegate::paintLine(QPainter *painter, const QRect &itemRect, const ZmChatInfo &info) const
{
    paintLine(painter, layout(itemRect, info), info);
}

void ZmChatDelegate::paintLine(QPainter *painter, const Layout &l, const ZmChatInfo &info) const
{
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::black);
    painter->setBrush(info.own ? QBrush(kOwnBrush) : QBrush(Qt::white));

    // Half the width and height as radii make the 30 by 30 badge a circle.
    painter->drawRoundedRect(l.badge, l.badge.width() / 2.0, l.badge.height() / 2.0);
    painter->setFont(badgeFont());
    painter->drawText(l.badge, Qt::AlignCenter, info.own ? QStringLiteral("Me") : QStringLiteral("Other"));

    painter->drawRoundedRect(l.bubble, 6, 6);
    painter->setFont(m_font);
    // Plain text drawing: tags, entities and links are drawn as written.
    painter->drawText(l.text, drawFlags(), info.text);
    painter->restore();
}
