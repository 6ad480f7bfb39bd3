#pragma once

#include "view/classroom/zmprizewidget.h"

#include <QPointer>

#include <QWidget>

class ZmVideoContent;

// The placeholder of one video tile in the classroom's column: a transparent
// widget that owns the tile window (ZmVideoContent) and keeps it exactly over
// its own screen rectangle. Relays the tile's signals and plays the reward
// animation over it.
class ZmVideoItem : public QWidget
{
    Q_OBJECT
public:
    ZmVideoItem(int userId, QWidget *parent);
    ~ZmVideoItem() override;

    void hideItem();
    void showItem();
    void enableAudio(bool on);
    void enablePaint(bool on);
    void setPrize(int count);
    void setPaintColor(const QString &color);
    void setHandup(bool up);
    void playPrizeAnimation();
    void updateContentGeometry();

    ZmVideoContent *content() const { return m_content; }
    ZmPrizeWidget *prizeWidget() const { return m_prize; }

signals:
    void onEnableAudio(bool enable, int userId);
    void onEnablePaint(bool enable, int userId);
    void onPrizeUser(int userId);
    void onOpenVideoSetting(int userId);
    void onKickOffUser(int userId);

protected:
    void moveEvent(QMoveEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    ZmVideoContent *m_content = nullptr;
    QPointer<ZmPrizeWidget> m_prize; // the overlay of the classroom window, last used here
};
