#pragma once

#include <QAbstractScrollArea>
#include <QPointer>
#include <QVector>

class ZmChatDelegate;
class ZmChatModel;

// The chat's lines, one under the other, drawn by ZmChatDelegate.
//
// The view keeps each line's height and where each line starts, so that a new
// line costs the measuring of that line only, whatever the history: it is
// added to the end, and the view paints the lines it shows (after a new line,
// only the part the new line uncovers). A view at the bottom stays at the
// bottom as lines come in; one scrolled up keeps what it shows.
//
// Lines are measured for the view's width. When the width changes (or the
// model asks for a new layout), the lines are measured again lazily: those
// shown at once, the rest from the newest up, a slice per turn of the event
// loop; meanwhile the line at the top of the view (or the bottom, when the
// view is at the bottom) stays where it is. A hidden view measures nothing.
class ZmChatLineView : public QAbstractScrollArea
{
    Q_OBJECT
public:
    // Lines measured again per turn of the event loop after a width change.
    static constexpr int RewrapSlice = 200;

    explicit ZmChatLineView(QWidget *parent = nullptr);
    ~ZmChatLineView() override;

    void setModel(ZmChatModel *model);
    void setDelegate(ZmChatDelegate *delegate);
    ZmChatModel *model() const { return m_model; }
    ZmChatDelegate *delegate() const { return m_delegate; }

    // Where the line is in the viewport's coordinates (possibly outside it),
    // after measuring what it shows; an invalid rectangle for no line.
    QRect lineRect(int row);
    // The line at a point of the viewport, or -1.
    int lineAt(const QPoint &point);
    // Scrolls so that the line is shown (at the top, when it is above).
    void scrollToLine(int row);
    void scrollToBottom();
    // True while the view shows the end of the last line.
    bool atBottom() const;
    // Lines whose height is not yet measured for the current width.
    int staleLines() const { return m_stale; }

signals:
    void lineDoubleClicked(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;

private:
    struct Anchor
    {
        bool bottom = true;
        int row = 0;
        int delta = 0; // scroll position less the row's top
    };
    void linesInserted(int first, int last);
    void reset();
    void allStale();
    int lineWidth() const;
    Anchor anchor() const;
    void restore(const Anchor &anchor);
    void setPosition(int value);
    // Measures the line for the current width; true when its height changed.
    bool measure(int row);
    int totalHeight() const { return m_tops.isEmpty() ? 0 : m_tops.last(); }
    int rowAtY(int y) const; // y in content coordinates
    void recomputeTops();
    // Measures the stale lines shown (keeping the anchor), then the range.
    void measureShown();
    void updateRange();
    void rewrapSlice();
    void scheduleRewrap();

    QPointer<ZmChatModel> m_model;
    ZmChatDelegate *m_delegate = nullptr;
    QVector<int> m_heights;    // per line
    QVector<int> m_measuredAt; // width each line's height was measured for; -1: never
    QVector<int> m_tops;       // where each line starts; one more entry: the total height
    int m_stale = 0;           // lines not measured for the current width
    int m_rewrapNext = -1;     // next line the background rewrap looks at (going up)
    bool m_rewrapPending = false;
    bool m_followBottom = true;
    bool m_adjusting = false; // the view sets the scroll position itself
    bool m_relaid = false;    // lines moved: the next scroll repaints everything
};
