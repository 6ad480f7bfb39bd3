#pragma once

#include <QWidget>

namespace Ui {
class ZmNetworkDisconnectView;
}

// The red banner shown while the connection to the media or the signalling
// server is lost. The owner sizes, shows, hides and deletes it.
class ZmNetworkDisconnectView : public QWidget
{
    Q_OBJECT
public:
    explicit ZmNetworkDisconnectView(QWidget *parent = nullptr);
    ~ZmNetworkDisconnectView() override;

private:
    Ui::ZmNetworkDisconnectView *ui;
};
