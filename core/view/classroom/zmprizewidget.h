#pragma once

#include <QPoint>
#include <QPointer>
#include <QWidget>

class QLabel;
class QMovie;
class QPropertyAnimation;

// The reward animation: an animated picture in the middle of the classroom
// window that then shrinks into a point (the rewarded user's video tile).
// It is a child of the window it plays in and covers exactly that window's
// area (no window of its own, so it needs no compositing manager); it lets
// the mouse through and hides itself when done. One overlay per window is
// reused for every reward (forWindow()).
class ZmPrizeWidget : public QWidget
{
    Q_OBJECT
public:
    explicit ZmPrizeWidget(QWidget *parent = nullptr);
    ~ZmPrizeWidget() override;

    // The overlay of `window` (made on first use).
    static ZmPrizeWidget *forWindow(QWidget *window);

    // End point of the shrink, in the overlay's own coordinates.
    void setTargetPoint(const QPoint &point);
    // Plays the animation from its start (again), shown above its siblings.
    void play();

    QLabel *label() const { return m_label; }
    QMovie *movie() const { return m_movie; }
    // Null until the shrink starts.
    QPropertyAnimation *animation() const;

signals:
    void onAnimationFinished();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void startShrink();
    void fitParent();

    QLabel *m_label = nullptr;
    QMovie *m_movie = nullptr;
    QPointer<QPropertyAnimation> m_animation;
    int m_targetX = 0;
    int m_targetY = 0;
};
