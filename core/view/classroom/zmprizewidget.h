#pragma once

#include <QPoint>
#include <QWidget>

class QLabel;
class QMovie;
class QPropertyAnimation;

// The reward animation: an animated picture in the middle of the desktop that
// then shrinks into a point (the rewarded user's video tile). The owner
// deletes it on onAnimationFinished.
class ZmPrizeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZmPrizeWidget(QWidget *parent = nullptr);
    ~ZmPrizeWidget() override;

    // End point of the shrink, in the overlay's own coordinates.
    void setTargetPoint(const QPoint &point);

    QLabel *label() const { return m_label; }
    QMovie *movie() const { return m_movie; }
    // Null until the shrink starts.
    QPropertyAnimation *animation() const { return m_animation; }

signals:
    void onAnimationFinished();

private:
    void startShrink();

    QLabel *m_label = nullptr;
    QMovie *m_movie = nullptr;
    QPropertyAnimation *m_animation = nullptr;
    int m_targetX = 0;
    int m_targetY = 0;
};
