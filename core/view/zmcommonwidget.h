#pragma once

#include <QWidget>

// Plain widget counterpart of ZmCommonDialog. It keeps corner radii for its
// owner but paints nothing itself.
class ZmCommonWidget : public QWidget
{
public:
    explicit ZmCommonWidget(QWidget *parent = nullptr);
    ~ZmCommonWidget() override;

    void setRadius(int topLeft, int topRight, int bottomLeft, int bottomRight);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    int m_radiusTopLeft = 0;
    int m_radiusTopRight = 0;
    int m_radiusBottomLeft = 0;
    int m_radiusBottomRight = 0;
};
