#pragma once

#include "view/zmcommondialog.h"

class QLabel;
class QPushButton;

// The main window shown after sign-in.
class ZmMainWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmMainWidget(QWidget *parent = nullptr);
    ~ZmMainWidget() override;

private:
    // Asks before quitting; on yes the application shuts down.
    void onQuitClicked();

    QLabel *m_labelTitle = nullptr;
    QPushButton *m_btnClose = nullptr;
};
