#pragma once

#include "zmcommondialog.h"

namespace Ui {
class ZmMessageBox;
}

// The program's yes/no question: a frameless modal "Tips" box.
class ZmMessageBox : public ZmCommonDialog
{
    Q_OBJECT
public:
    explicit ZmMessageBox(QWidget *parent = nullptr);
    ~ZmMessageBox() override;

    // Asks the question in a modal box without parent; true only when Yes was pressed.
    static bool ask(const QString &text);

    void setContent(const QString &text);
    QString content() const;
    bool result() const;

private:
    Ui::ZmMessageBox *ui;
    bool m_result = false;
};
