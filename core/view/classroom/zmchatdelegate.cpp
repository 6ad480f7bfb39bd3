#include "zmchatdelegate.h"

#include "zmchatmodel.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

const QColor kOwnBrush(0xab, 0x7a, 0xff);

// A rectangle given by its left, top, right and bottom coordinates.
QRect edges(int left, int top, int right, int bottom)
{
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

} // namespace

ZmChatDelegate::ZmChatDelegate(QObject *parent)
    : QStyledItemDelegate(parent)
{
    m_font.setFamily(QStringLiteral("Microsoft YaHei"));
    m_font.setPixelSize(14);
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
    return Qt::TextWrapAnywhere | Qt::AlignTop | Qt::AlignLeft;
}

ZmChatDelegate::Layout ZmChatDelegate::layout(const QRect &itemRect, const ZmChatInfo &info) const
{
    const int W = itemRect.right() - itemRect.left();
    const int T = itemRect.top();
    // QFontMetrics::boundingRect with a rectangle measures plain text only.
    const QRect measured = QFontMetrics(m_font).boundingRect(edges(0, 0, W - 140, 29), measureFlags(info.own), info.text);
    Layout l;
    l.textWidth = measured.right() - measured.left();
    l.textHeight = measured.bottom() - measured.top();
    const int w = l.textWidth;
    const int h = l.textHeight;
    if (info.own) {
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

QSize ZmChatDelegate::sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    const ZmChatInfo info = index.data(Qt::UserRole).value<ZmChatInfo>();
    return QSize(option.rect.width(), layout(option.rect, info).textHeight + 31);
}

void ZmChatDelegate::paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const
{
    paintLine(painter, option.rect, index.data(Qt::UserRole).value<ZmChatInfo>());
}

void ZmChatDelegate::paintLine(QPainter *painter, const QRect &itemRect, const ZmChatInfo &info) const
{
    const Layout l = layout(itemRect, info);
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing, true);
    painter->setPen(Qt::black);
    painter->setBrush(info.own ? QBrush(kOwnBrush) : QBrush(Qt::white));

    painter->drawRoundedRect(l.badge, l.badge.width() / 2.0, l.badge.height() / 2.0);
    painter->setFont(badgeFont());
    painter->drawText(l.badge, Qt::AlignCenter, info.own ? QStringLiteral("Me") : QStringLiteral("Other"));

    painter->drawRoundedRect(l.bubble, 6, 6);
    painter->setFont(m_font);
    // Plain text drawing: tags, entities and links are drawn as written.
    painter->drawText(l.text, drawFlags(), info.text);
    painter->restore();
}
