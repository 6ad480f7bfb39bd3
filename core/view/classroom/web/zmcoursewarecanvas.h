#pragma once

#include "zmpaintshape.h"

#include <QMap>
#include <QWidget>

#include <memory>

class QLineEdit;
class QPainter;

// The drawing surface over a courseware page: freehand pen strokes and short
// texts, kept per page. The stored shapes of the current page are drawn into
// image() (shown by ZmCoursewarePaintView); the canvas itself draws only the
// stroke in progress. Every shape finished here is announced by
// onCanvasShape. GUI thread only.
class ZmCoursewareCanvas : public QWidget
{
    Q_OBJECT
public:
    // What drawing a shape costs, in units of about a pixel of pen stroke:
    // each segment a fixed part and its length; a text a fixed amount.
    static constexpr int SegmentCost = 20;
    static constexpr int TextCost = 2000;
    // Most one received stroke may cost (a few tens of milliseconds of
    // drawing on a slow machine); points beyond it are dropped.
    static constexpr int MaxStrokeCost = 60000;
    // Received points closer than this to the last kept one are dropped.
    static constexpr int MinStrokeStep = 2;
    // Most drawn per turn of the event loop when a page is drawn again.
    static constexpr int RedrawSliceCost = 120000;

    static int shapeCost(const ZmPaintShape &shape);
    // Makes a received stroke cheap to draw: drops points within
    // MinStrokeStep of the last kept one and every point past MaxStrokeCost.
    // Returns how many points were dropped.
    static int boundStroke(QVector<QPoint> &points);

    explicit ZmCoursewareCanvas(QWidget *parent = nullptr);
    ~ZmCoursewareCanvas() override;

    void setPaintEnabled(bool on);
    void setColor(const QColor &c);
    void setPaintType(int type);
    void setPenWidth(int w);
    // A shape drawn by somebody else; stored under the current page.
    void addShape(const ZmPaintShape &shape);
    // Wipes the current page; an open text editor is dropped uncommitted.
    void clear();
    void setPage(int p);

    // Picture of the current page's stored shapes; null when there is none.
    QImage *image() const { return m_image.get(); }

    // For the pane and for inspection.
    bool paintEnabled() const { return m_enabled; }
    int paintType() const { return m_paintType; }
    QColor color() const { return m_color; }
    int penWidth() const { return m_penWidth; }
    int page() const { return m_page; }
    QVector<ZmPaintShape> shapes(int page) const { return m_pages.value(page); }
    QLineEdit *textEditor() const { return m_textEdit; }
    // A page turned to is still being drawn again (a slice per turn).
    bool isRedrawing() const { return m_redrawPending; }
    ZmPaintShape currentShape() const { return m_current; }

signals:
    void onCanvasUpdated();
    void onCanvasShape(ZmPaintShape shape);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void openTextEditor(const QPoint &pos);
    void onTextChanged(const QString &text);
    void commitTextEditor();
    void dropTextEditor();
    void drawIntoImage(const ZmPaintShape &shape);
    void redrawFrom(int first, quint64 run);

    std::unique_ptr<QImage> m_image;
    std::unique_ptr<QCursor> m_penCursor;
    QLineEdit *m_textEdit = nullptr;
    ZmPaintShape m_current;
    int m_paintType = 0;
    QColor m_color;
    int m_penWidth = 4;
    int m_page = -1;
    QMap<int, QVector<ZmPaintShape>> m_pages;
    bool m_enabled = false;
    quint64 m_redrawRun = 0;    // counts page changes and clearings
    bool m_redrawPending = false;
};

// Draws one shape with the painter: a polyline for a stroke, the text with
// its baseline at the shape's point for a text.
void zmDrawPaintShape(QPainter &painter, const ZmPaintShape &shape);
