#pragma once

#include "view/main/zmmainwidgetmanager.h"
#include "view/zmcommondialog.h"

#include <QPointer>
#include <QVector>

#include <functional>

class QEvent;
class QTimerEvent;
class RmAny;
class ZmMaterialWidget;
class ZmNetworkImagerViewer;
class ZmToolTipView;
class ZmUserInfoDelegate;

namespace Ui {
class ZmMainWidget;
}

// The window a user works in after signing in: the navigation column with the
// user's name and avatar, the week with the day's lessons (or the supervisor's
// course table, or the student's profile page), the tip messages, and the way
// into the materials window, the device check and the classroom (through its
// manager). Made once by the application after sign-in. GUI thread only.
class ZmMainWidget : public ZmCommonDialog
{
    Q_OBJECT
public:
    // Seams of the window and its manager; the defaults are the program's.
    // The manager's options (the join time-out and the page's clock) are
    // handed down as they are.
    struct Options : ZmMainWidgetManager::Options
    {
        // Delay between opening the update link and closing the program.
        int updateQuitDelayMs = 200;
        // The clock the tips' display time is counted on (ms since the
        // epoch); empty: the system clock.
        std::function<qint64()> tipsNow;
    };

    explicit ZmMainWidget(QWidget *parent = nullptr);
    ZmMainWidget(QWidget *parent, const Options &options);
    ~ZmMainWidget() override;

    // Stops a running recording upload (the manager does so before a join).
    void stopRecordUpload();
    ZmMaterialWidget *materialWidget() const { return m_materialWidget; }
    ZmMainWidgetManager *manager() const { return m_manager; }
    Ui::ZmMainWidget *form() const { return ui; }
    ZmUserInfoDelegate *userInfoDelegate() const { return m_userInfo; }
    // The tips on show, oldest first.
    QVector<ZmToolTipView *> toasts() const { return m_toasts; }

    // Dispatches "CLOSE_APP": the application shuts down.
    void closeApp();

    // Compares the sign-in reply's offered version with this program's and
    // then either offers the update or starts the live class facade. Posted
    // by the constructor.
    void checkUpdate();
    // Starts the live class facade with the signed-in user's signalling token.
    // False (logged) when the token carries no application id.
    bool initLiveManager();
    // Empties the unpacked materials once per program version.
    void clearCachesOnce();

    // True when versionName's last "_"-separated part is a newer version than
    // this program's.
    static bool isNewerVersion(const QString &versionName);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void timerEvent(QTimerEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void initView();
    void layoutToasts();
    void onShowTooltips(const QString &name, const RmAny &data);
    void onAvatarEdit(const QString &name, const RmAny &data);
    void onMaterialClicked();
    void onSettingsClicked();
    void onCloseClicked();

    Ui::ZmMainWidget *ui = nullptr;
    ZmNetworkImagerViewer *m_avatar = nullptr;
    ZmMainWidgetManager *m_manager = nullptr;
    ZmMaterialWidget *m_materialWidget = nullptr;
    ZmUserInfoDelegate *m_userInfo = nullptr;
    QVector<ZmToolTipView *> m_toasts;
    Options m_options;
    int m_toastTimer = 0;
};
