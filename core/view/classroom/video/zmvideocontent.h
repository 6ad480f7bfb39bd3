#pragma once

#include "view/zmcommonwidget.h"

#include <functional>

class KaVideoRender;

namespace Ui {
class ZmVideoContent;
}

// The visible video tile of one lesson member: a frameless tool window with
// the live engine's render widget, a title bar (teacher mark, rewards, raised
// hand, kick button) and a tool bar (microphone state and level, delay, name,
// drawing permission and colour, settings). It shows what it is told and
// reports each click as a signal with the member's user id.
class ZmVideoContent : public ZmCommonWidget
{
    Q_OBJECT
public:
    // Milliseconds since the epoch, for the reward click's debounce; empty:
    // the system clock.
    using Clock = std::function<qint64()>;

    ZmVideoContent(QWidget *parent, int userId, Clock clock = Clock());
    ~ZmVideoContent() override;

    void enableAudio(bool on);
    void enablePaint(bool on);
    void setPrize(int count);
    void setPaintColor(const QString &color);
    void setHandup(bool up);

    int userId() const { return m_userId; }
    bool handUp() const { return m_handUp; }
    KaVideoRender *render() const { return m_render; }
    Ui::ZmVideoContent *form() const { return ui; }

signals:
    void onEnableAudio(bool enable, int userId);
    void onEnablePaint(bool enable, int userId);
    void onPrizeUser(int userId);
    void onOpenVideoSetting(int userId);
    void onKickOffUser(int userId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void applyRoleRules();
    bool concernsMe(int userId) const;
    void onVolumeChanged(int userId, int volume);
    void onVoiceQuality(int quality, int delay, int userId);
    void onMicphoneMuted(int userId, bool muted);
    void onRewardClicked();

    Ui::ZmVideoContent *ui;
    KaVideoRender *m_render = nullptr;
    int m_userId = 0;
    bool m_handUp = false;
    qint64 m_lastPrizeMs = 0;
    const Clock m_clock;
};
