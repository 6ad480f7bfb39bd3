/*
 * Paints the canvas's picture of stored shapes beneath the canvas and passes calls straight on to
 * it; the canvas holds all the drawing state. Its update signal repaints this widget, and its
 * shape signal is sent on as this widget's own.
 */
#include "zmcoursewarepaintview.h"

#include "zmcoursewarecanvas.h"

#include <QPainter>

ZmCoursewarePaintView::ZmCoursewarePaintView(QWidget *parent)
    : QWidget(parent)
{
    // Always a child of the pane, drawn over the page by Qt itself: a
    // see-through window of its own would need a compositing manager and is
    // opaque black without one.
    setContextMenuPolicy(Qt::NoContextMenu);
    m_canvas = new ZmCoursewareCanvas(this);
    m_canvas->resize(size());
    // update() is overloaded, so the cast picks the form without arguments.
    connect(m_canvas, &ZmCoursewareCanvas::onCanvasUpdated, this,
            static_cast<void (QWidget::*)()>(&QWidget::update));
    connect(m_canvas, &ZmCoursewareCanvas::onCanvasShape, this, &ZmCoursewarePaintView::onCanvasShape);
}

ZmCoursewarePaintView::~ZmCoursewarePaintView() = default;

void ZmCoursewarePaintView::addShape(const ZmPaintShape &shape)
{
    m_canvas->addShape(shape);
}

void ZmCoursewarePaintView::clear()
{
    m_canvas->clear();
}

void ZmCoursewarePaintView::setPage(int page)
{
    m_canvas->setPage(page);
}

void ZmCoursewarePaintView::setPaintEnabled(bool on)
{
    m_canvas->setPaintEnabled(on);
}

void ZmCoursewarePaintView::setColor(const QColor &color)
{
    m_canvas->setColor(color);
}

void ZmCoursewarePaintView::setPaintType(int type)
{
    m_canvas->setPaintType(type);
}

void ZmCoursewarePaintView::setPenWidth(int width)
{
    m_canvas->setPenWidth(width);
}

void ZmCoursewarePaintView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(50, 50, 50, 2));
    // Null until a shape has been drawn on the page, and again after a clearing.
    if (QImage *image = m_canvas->image())
        painter.drawImage(rect(), *image);
}

void ZmCoursewarePaintView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // No layout does this. A picture already drawn keeps its old size and is scaled when painted.
    m_canvas->resize(size());
}
