#pragma once

#include "zmpaintshape.h"

#include <QWidget>

class ZmCoursewareCanvas;

// The drawing layer that the courseware pane lays over its web view: shows
// the stored shapes of the current page (stretched to its size) under the
// canvas, which takes the mouse. It is a child widget in every mode, so the
// page shows through it without a compositing manager.
class ZmCoursewarePaintView : public QWidget
{
    Q_OBJECT
public:
    explicit ZmCoursewarePaintView(QWidget *parent = nullptr);
    ~ZmCoursewarePaintView() override;

    void addShape(const ZmPaintShape &shape);
    void clear();
    void setPage(int page);
    void setPaintEnabled(bool on);
    void setColor(const QColor &color);
    void setPaintType(int type);
    void setPenWidth(int width);

    ZmCoursewareCanvas *canvas() const { return m_canvas; }

signals:
    void onCanvasShape(ZmPaintShape shape);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ZmCoursewareCanvas *m_canvas = nullptr;
};
