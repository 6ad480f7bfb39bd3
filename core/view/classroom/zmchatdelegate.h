#pragma once

#include <QFont>
#include <QFontMetrics>
#include <QVector>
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
    // The same for the line in `row` of the model: the measured text is
    // kept per row, so that the view's relayout after each new line costs
    // no text measuring of the earlier lines.
    Layout layout(const QRect &itemRect, const ZmChatInfo &info, int row) const;
    // Drops the measures kept per row (the model's lines were replaced).
    void forgetMeasures() { m_measured.clear(); }
    // Measurings done so far (each one lays out the whole text).
    int measureCount() const { return m_measureCount; }
    void paintLine(QPainter *painter, const QRect &itemRect, const ZmChatInfo &info) const;
    void paintLine(QPainter *painter, const Layout &layout, const ZmChatInfo &info) const;

    QFont textFont() const { return m_font; }
    QFont badgeFont() const;

    // Text measuring and drawing flags of a line's text.
    static int measureFlags(bool own);
    static int drawFlags();

private:
    struct Measured
    {
        const QChar *text = nullptr; // identity of the line's (shared) text
        int textSize = -1;
        int width = -1; // W it was measured for
        bool own = false;
        int w = 0;
        int h = 0;
    };
    Layout place(const QRect &itemRect, bool own, int w, int h) const;
    void measure(int W, const ZmChatInfo &info, int *w, int *h) const;

    QFont m_font;
    QFontMetrics m_metrics;
    mutable QVector<Measured> m_measured; // by row
    mutable int m_measureCount = 0;
};
