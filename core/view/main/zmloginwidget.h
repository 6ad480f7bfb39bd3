#pragma once

#include "view/zmcommondialog.h"

namespace Ui {
class ZmLoginWidget;
}

// The first window of the program: signs a user of the installation's role in.
class ZmLoginWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmLoginWidget(QWidget *parent = nullptr);
    ~ZmLoginWidget() override;

private:
    void setPage(int page);

    Ui::ZmLoginWidget *ui = nullptr;
    int currentPage = 0;
};
