/*
 * Turns a level into a row of bars. setLevel stores the value as given, and each paint works out
 * the number of bars and the lit share afresh, so resizing needs no bookkeeping.
 */
#include "zmmicphonerender.h"

#include <QPainter>

#include <algorithm>
#include <cmath>

ZmMicphoneRender::ZmMicphoneRender(QWidget *parent)
    : QWidget(parent)
{
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
}

void ZmMicphoneRender::setLevel(double level)
{
    m_level = level;
    update();
}

int ZmMicphoneRender::barCount() const
{
    return width() / 8;
}

int ZmMicphoneRender::litCount() const
{
    const int n = barCount();
    if (!(m_level > 0)) // also NaN
        return 0;
    if (m_level >= 1)
        return n;
    // Levels of 1 or more returned earlier, so infinity never reaches the cast. A width of 100
    // gives 12 bars, and level 0.3 lights floor(3.6) = 3.
    return std::clamp(static_cast<int>(std::floor(n * m_level)), 0, n);
}

void ZmMicphoneRender::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int h = height();
    const int n = barCount();
    const int lit = litCount();
    const QColor on(171, 122, 255);
    const QColor off(233, 233, 233);
    for (int i = 0; i < n; ++i) {
        painter.setPen(i < lit ? on : off);
        // Bar i covers columns 8i+1 to 8i+4.
        const int x = 8 * i + 2;
        painter.drawLine(x - 1, 1, x - 1, h - 1);
        painter.drawLine(x, 0, x, h);
        painter.drawLine(x + 1, 0, x + 1, h);
        painter.drawLine(x + 2, 1, x + 2, h - 1);
    }
}
