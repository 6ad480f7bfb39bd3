/*
 * Gives a window without a title bar its dragging, background and rounded corners. A left press
 * records the pointer's global position, and each move shifts the window by the distance since the
 * last record. setRadius only stores values and asks for a repaint; the mask itself is computed
 * and applied in paintEvent.
 */
#include "zmcommondialog.h"

#include "zmcornermask.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOption>

ZmCommonDialog::ZmCommonDialog(QWidget *parent)
    : QDialog(parent)
{
}

ZmCommonDialog::~ZmCommonDialog() = default;

void ZmCommonDialog::setFramelessTranslucent()
{
    // Changing the flags of a visible window hides it in Qt, so this belongs before the first
    // show.
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    setAttribute(Qt::WA_TranslucentBackground, true);
}

void ZmCommonDialog::toggleMaximized()
{
    if (isMaximized())
        showNormal();
    else
        showMaximized();
}

void ZmCommonDialog::setRadius(int topLeft, int topRight, int bottomLeft, int bottomRight)
{
    m_radiusTopLeft = topLeft;
    m_radiusTopRight = topRight;
    m_radiusBottomLeft = bottomLeft;
    m_radiusBottomRight = bottomRight;
    update();
}

void ZmCommonDialog::dragTo(const QPoint &globalPos)
{
    // With the window at x 100, a last pointer x of 500 and a new one of 510, the window goes to
    // 110.
    move(x() + globalPos.x() - m_lastGlobalX, y() + globalPos.y() - m_lastGlobalY);
    m_lastGlobalX = globalPos.x();
    m_lastGlobalY = globalPos.y();
}

void ZmCommonDialog::mousePressEvent(QMouseEvent *event)
{
    if (isMaximized())
        return;
    if (event->button() != Qt::LeftButton)
        return;
    m_dragging = true;
    m_lastGlobalX = event->globalPos().x();
    m_lastGlobalY = event->globalPos().y();
    event->accept();
}

void ZmCommonDialog::mouseMoveEvent(QMouseEvent *event)
{
    if (isMaximized() || !m_dragging)
        return;
    dragTo(event->globalPos());
}

void ZmCommonDialog::mouseReleaseEvent(QMouseEvent *event)
{
    if (isMaximized())
        return;
    // The release can lie beyond the last move event, so the remaining distance is applied first.
    if (m_dragging)
        dragTo(event->globalPos());
    m_dragging = false;
}

void ZmCommonDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        reject();
        return;
    }
    // Every other key stops here, so Enter never presses a default button.
    event->accept();
}

void ZmCommonDialog::paintEvent(QPaintEvent *event)
{
    Q_UNUSED(event)
    QStyleOption option;
    option.initFrom(this);
    QPainter painter(this);
    // A widget with its own paintEvent has to draw this primitive for the style sheet's background
    // to appear.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);

    // The region takes bottom right before bottom left, the reverse of setRadius.
    const QRegion mask = ZmCornerMask::region(QSize(geometry().width(), geometry().height()),
                                              m_radiusTopLeft, m_radiusTopRight,
                                              m_radiusBottomRight, m_radiusBottomLeft);
    // Setting a mask can cause another paint, so an unchanged one is not set again.
    if (mask != this->mask())
        setMask(mask);
}
