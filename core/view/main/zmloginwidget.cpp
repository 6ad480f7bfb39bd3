#include "zmloginwidget.h"

#include "ui_zmloginwidget.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QPushButton>

ZmLoginWidget::ZmLoginWidget(QWidget *parent)
    : ZmCommonDialog(parent), ui(new Ui::ZmLoginWidget)
{
    ui->setupUi(this);
    setFramelessTranslucent();
    setPage(0);
    connect(ui->btnForget, &QPushButton::clicked, this, [this] { setPage(1); });
    connect(ui->btnBack, &QPushButton::clicked, this, [this] { setPage(0); });
    connect(ui->btnClose, &QPushButton::clicked, this, [] {
        RmEventDispatcher::instance().dispatchEvent(QStringLiteral("CLOSE_APP"), RmAny(nullptr));
    });
}

ZmLoginWidget::~ZmLoginWidget()
{
    delete ui;
}

void ZmLoginWidget::setPage(int page)
{
    currentPage = page;
    ui->btnBack->setVisible(page != 0);
    if (page >= 0 && page <= 2)
        ui->stakedWidget->setCurrentIndex(page);
}
