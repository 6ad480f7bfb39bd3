/*
 * Asks a yes/no question: ask blocks in exec, a button stores its answer and closes the box, and
 * ask then reads the stored answer.
 */
#include "zmmessagebox.h"
#include "ui_zmmessagebox.h"

ZmMessageBox::ZmMessageBox(QWidget *parent)
    : ZmCommonDialog(parent)
    , ui(new Ui::ZmMessageBox)
{
    ui->setupUi(this);
    setFramelessTranslucent();
    connect(ui->btnYes, &QPushButton::clicked, this, [this] {
        // Stored before close ends exec. Escape rejects without storing anything, so the initial
        // false counts as No.
        m_result = true;
        close();
    });
    connect(ui->btnCancel, &QPushButton::clicked, this, [this] {
        m_result = false;
        close();
    });
}

ZmMessageBox::~ZmMessageBox()
{
    delete ui;
}

bool ZmMessageBox::ask(const QString &text)
{
    ZmMessageBox box;
    box.setContent(text);
    box.exec();
    return box.result();
}

void ZmMessageBox::setContent(const QString &text)
{
    ui->labelContent->setText(text);
}

QString ZmMessageBox::content() const
{
    return ui->labelContent->text();
}

bool ZmMessageBox::result() const
{
    return m_result;
}
