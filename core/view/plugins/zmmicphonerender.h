#pragma once

#include <QWidget>

// The microphone level bar of the device check: a row of four-pixel bars, one
// every eight pixels, lit from the left in proportion to the level.
class ZmMicphoneRender : public QWidget
{
public:
    explicit ZmMicphoneRender(QWidget *parent = nullptr);

    // 0.0 .. 1.0 is the bar's range; values outside it light none or all bars.
    void setLevel(double level);
    double level() const { return m_level; }
    // Bars the widget has and bars the current level lights.
    int barCount() const;
    int litCount() const;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    double m_level = 0;
};
