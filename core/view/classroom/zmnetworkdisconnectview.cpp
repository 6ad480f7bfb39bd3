/*
 * Builds the banner's contents from its form class and frees that form object on destruction.
 */
#include "zmnetworkdisconnectview.h"

#include "ui_zmnetworkdisconnectview.h"

ZmNetworkDisconnectView::ZmNetworkDisconnectView(QWidget *parent)
    : QWidget(parent), ui(new Ui::ZmNetworkDisconnectView)
{
    ui->setupUi(this);
}

ZmNetworkDisconnectView::~ZmNetworkDisconnectView()
{
    delete ui;
}
