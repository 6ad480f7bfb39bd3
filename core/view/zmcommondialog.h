#pragma once

#include <QDialog>

// Base of the program's own frameless windows: the style sheet paints the
// background, a drag on the background moves the window, Escape rejects.
class ZmCommonDialog : public QDialog
{
public:
    explicit ZmCommonDialog(QWidget *parent = nullptr);
    ~ZmCommonDialog() override;

    // Frameless with a system menu (and nothing else), translucent background.
    void setFramelessTranslucent();
    // The size button of a window title: maximised when normal, normal when
    // maximised.
    void toggleMaximized();
    // Corner radii of the window mask, in pixels (0: square corner).
    void setRadius(int topLeft, int topRight, int bottomLeft, int bottomRight);

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void dragTo(const QPoint &globalPos);

    bool m_dragging = false;
    int m_lastGlobalX = 0;
    int m_lastGlobalY = 0;
    int m_radiusTopLeft = 0;
    int m_radiusTopRight = 0;
    int m_radiusBottomLeft = 0;
    int m_radiusBottomRight = 0;
};
