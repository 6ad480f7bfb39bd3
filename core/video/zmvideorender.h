#pragma once

#include <QImage>
#include <QWidget>

// Shows the last picture given to it, stretched over the whole widget, and
// repaints on a 50 ms timer.
class ZmVideoRender : public QWidget
{
    Q_OBJECT
public:
    explicit ZmVideoRender(QWidget *parent = nullptr);

    QImage currentImage() const;

public slots:
    void setImage(QImage img);

protected:
    void paintEvent(QPaintEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QImage m_image;
    int m_timerId = 0;
};
