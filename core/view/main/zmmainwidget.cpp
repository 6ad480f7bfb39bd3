#include "zmmainwidget.h"

#include "view/zmmessagebox.h"
#include "utils/zmappconfig.h"

#include <rmeventdispatcher.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <cstddef>

ZmMainWidget::ZmMainWidget(QWidget *parent)
    : ZmCommonDialog(parent)
{
    setObjectName(QStringLiteral("ZmMainWidget"));
    setFramelessTranslucent();
    resize(1024, 640);

    auto *rootView = new QWidget(this);
    rootView->setObjectName(QStringLiteral("rootView"));
    rootView->setStyleSheet(QStringLiteral("#rootView{\n\tbackground-color : #f5f7fa;\n\tborder : 1px solid #cccccc;\n\tborder-radius : 6px;\n}"));
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(1, 1, 1, 1);
    outer->addWidget(rootView);

    auto *titleBar = new QWidget(rootView);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setFixedHeight(48);
    auto *titleLayout = new QHBoxLayout(titleBar);
    titleLayout->setContentsMargins(16, 0, 12, 0);
    m_labelTitle = new QLabel(tr("Online classroom"), titleBar);
    m_labelTitle->setObjectName(QStringLiteral("labelTitle"));
    m_labelTitle->setStyleSheet(QStringLiteral("font : 16px \"微软雅黑\";\ncolor : #333333;"));
    m_btnClose = new QPushButton(titleBar);
    m_btnClose->setObjectName(QStringLiteral("btnClose"));
    m_btnClose->setFixedSize(28, 28);
    m_btnClose->setCursor(Qt::PointingHandCursor);
    m_btnClose->setToolTip(tr("Quit"));
    m_btnClose->setStyleSheet(QStringLiteral("QPushButton{\n\tborder-image : url(:/app/images/btn_close.svg);\n}\nQPushButton:hover{\n\tborder-image : url(:/app/images/btn_close_hover.svg);\n}"));
    titleLayout->addWidget(m_labelTitle);
    titleLayout->addStretch(1);
    titleLayout->addWidget(m_btnClose);

    auto *labelUser = new QLabel(rootView);
    labelUser->setObjectName(QStringLiteral("labelUser"));
    labelUser->setAlignment(Qt::AlignCenter);
    labelUser->setTextFormat(Qt::PlainText);
    labelUser->setStyleSheet(QStringLiteral("font : 14px \"微软雅黑\";\ncolor : #666666;"));
    labelUser->setText(ZmAppConfig::instance().userInfo().name);

    auto *layout = new QVBoxLayout(rootView);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(titleBar);
    layout->addWidget(labelUser, 1);

    connect(m_btnClose, &QPushButton::clicked, this, &ZmMainWidget::onQuitClicked);
}

ZmMainWidget::~ZmMainWidget() = default;

void ZmMainWidget::onQuitClicked()
{
    if (!ZmMessageBox::ask(tr("Do you want to quit the platform ?")))
        return;
    // The application deletes this window inside the dispatch.
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("CLOSE_APP"), RmAny(nullptr));
}
