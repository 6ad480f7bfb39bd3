/*
 * Plays the reward in two stages on one label: the movie runs in the centre, and its finished
 * signal starts a geometry animation that shrinks the label into the target point. play() resets
 * both stages, which is what makes the overlay reusable. The target is read when the shrink
 * starts, so setTargetPoint() has to be called before the movie ends. An event filter on the
 * parent keeps the overlay at the parent's size.
 */
#include "zmprizewidget.h"

#include <QEvent>
#include <QLabel>
#include <QMovie>
#include <QPropertyAnimation>

namespace {
const int kPictureSize = 580;
const QSize kDefaultSize(1024, 768); // without a parent window
} // namespace

ZmPrizeWidget::ZmPrizeWidget(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    if (parent)
        parent->installEventFilter(this);
    fitParent();

    m_movie = new QMovie(QStringLiteral("://image/reward.gif"));
    m_movie->setSpeed(250);
    m_label = new QLabel(this);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_label->setScaledContents(true);
    m_label->setMovie(m_movie);
    connect(m_movie, &QMovie::finished, this, &ZmPrizeWidget::startShrink);
    play();
}

ZmPrizeWidget::~ZmPrizeWidget()
{
    // The movie was made without a parent, so nothing else would free it.
    delete m_animation;
    delete m_movie;
}

ZmPrizeWidget *ZmPrizeWidget::forWindow(QWidget *window)
{
    if (auto *existing = window->findChild<ZmPrizeWidget *>(QString(), Qt::FindDirectChildrenOnly))
        return existing;
    auto *overlay = new ZmPrizeWidget(window);
    overlay->hide();
    return overlay;
}

QPropertyAnimation *ZmPrizeWidget::animation() const
{
    return m_animation;
}

void ZmPrizeWidget::setTargetPoint(const QPoint &point)
{
    m_targetX = point.x();
    m_targetY = point.y();
}

void ZmPrizeWidget::play()
{
    // Deleting the animation also clears the QPointer; startShrink() does nothing while it is set,
    // so a replay would otherwise end without a shrink.
    delete m_animation;
    fitParent();
    m_label->setGeometry(width() / 2 - kPictureSize / 2, height() / 2 - kPictureSize / 2, kPictureSize, kPictureSize);
    m_movie->stop();
    m_movie->start();
    raise();
    show();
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
    // With a label side of 580 and the target (300, 200), the side becomes 193 and the corner
    // (204, 104), which puts the centre on the target.
    m_animation->setEndValue(QRect(m_targetX - (lw / 3) / 2, m_targetY - (lh / 3) / 2, lw / 3, lh / 3));
    connect(m_animation, &QPropertyAnimation::finished, this, [this] {
        hide();
        emit onAnimationFinished();
    });
    m_animation->start();
}

void ZmPrizeWidget::fitParent()
{
    // Never larger than the window it plays in.
    if (QWidget *p = parentWidget())
        setGeometry(p->rect());
    else
        resize(kDefaultSize);
}

bool ZmPrizeWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        fitParent();
    return QWidget::eventFilter(watched, event);
}
