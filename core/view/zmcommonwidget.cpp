/*
 * Stores four corner radii without asking for a repaint, and overrides painting with an empty
 * body, so the radii change nothing on screen.
 */
#include "zmcommonwidget.h"

ZmCommonWidget::ZmCommonWidget(QWidget *parent)
    : QWidget(parent)
{
}

ZmCommonWidget::~ZmCommonWidget() = default;

void ZmCommonWidget::setRadius(int topLeft, int topRight, int bottomLeft, int bottomRight)
{
    m_radiusTopLeft = topLeft;
    m_radiusTopRight = topRight;
    m_radiusBottomLeft = bottomLeft;
    m_radiusBottomRight = bottomRight;
}

void ZmCommonWidget::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
}
