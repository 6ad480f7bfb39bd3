#include "zmprizewidget.h"

#include <QApplication>
#include <QDesktopWidget>
#include <QLabel>
#include <QMovie>
#include <QPropertyAnimation>

ZmPrizeWidget::ZmPrizeWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_DeleteOnClose);
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_AlwaysStackOnTop);
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);
    resize(QApplication::desktop()->size());

    m_movie = new QMovie(QStringLiteral("://image/reward.gif"));
    m_label = new QLabel(this);
    m_label->resize(580, 580);
    m_label->setScaledContents(true);
    m_label->setMovie(m_movie);
    m_label->move(width() / 2 - 290, height() / 2 - 290);

    m_movie->setSpeed(250);
    connect(m_movie, &QMovie::finished, this, &ZmPrizeWidget::startShrink);
    m_movie->start();
}

ZmPrizeWidget::~ZmPrizeWidget()
{
    delete m_animation;
    delete m_movie;
}

void ZmPrizeWidget::setTargetPoint(const QPoint &point)
{
    m_targetX = point.x();
    m_targetY = point.y();
}

void ZmPrizeWidget::startShrink()
{
    if (m_animation)
        return;
    const int lw = m_label->width();
    const int lh = m_label->height();
    m_animation = new QPropertyAnimation(m_label, "geometry", this);
    m_animation->setDuration(1200);
    m_animation->setStartValue(QRect(width() / 2 - lw / 2, height() / 2 - lh / 2, lw, lh));
    m_animation->setEndValue(QRect(m_targetX - (lw / 3) / 2, m_targetY - (lh / 3) / 2, lw / 3, lh / 3));
    connect(m_animation, &QPropertyAnimation::finished, this, &ZmPrizeWidget::onAnimationFinished);
    m_animation->start();
}
