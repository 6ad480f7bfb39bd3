#pragma once

#include <QFont>
#include <QRect>
#include <QStyledItemDelegate>

struct ZmChatInfo;

// Draws a chat line as a speech bubble with a round badge ("Me" on the right
// for own lines, "Other" on the left for the others'). The text is always
// drawn as plain text: markup in it is shown as written, nothing is loaded.
class ZmChatDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Where the parts of one line go inside an item rectangle.
    struct Layout
    {
        QRect badge;
        QRect bubble;
        QRect text;
        int textWidth = 0;  // measured text: right minus left
        int textHeight = 0; // bottom minus top
    };

    explicit ZmChatDelegate(QObject *parent = nullptr);
    ~ZmChatDelegate() override;

    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    Layout layout(const QRect &itemRect, const ZmChatInfo &info) const;
    void paintLine(QPainter *painter, const QRect &itemRect, const ZmChatInfo &info) const;

    QFont textFont() const { return m_font; }
    QFont badgeFont() const;

    // Text measuring and drawing flags of a line's text.
    static int measureFlags(bool own);
    static int drawFlags();

private:
    QFont m_font;
};
