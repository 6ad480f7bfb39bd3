/*
 * Runs the window that stays open after sign-in. Construction builds the form and its helpers,
 * fills the view from the user record in ZmAppConfig, subscribes to two bus events, and posts the
 * update check and lesson entry to the event loop. The update check ends either in opening a link
 * and closing the program or in starting the live engine. Tips arrive over the bus into one list,
 * which a one-second timer prunes and lays out again. Showing the window also posts a cache
 * clearing that takes effect once per program version.
 */
#include "zmmainwidget.h"

#include "zmlessonlistcommon.h"
#include "ui_zmmainwidget.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmclientinfo.h"
#include "http/zmhttprequest.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "utils/zmlogger.h"
#include "view/main/material/zmfiledeletewidget.h"
#include "view/main/material/zmmaterialmanager.h"
#include "view/main/material/zmmaterialwidget.h"
#include "view/main/zmmainwidgetmanager.h"
#include "view/main/zmuserinfodelegate.h"
#include "view/plugins/qtestmainwidget.h"
#include "view/zmmessagebox.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/zmtooltipview.h"

#include <rmany.h>
#include <rmeventdispatcher.h>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QEvent>
#include <QLoggingCategory>
#include <QSysInfo>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>
#include <QVersionNumber>

#include <cstddef>

Q_LOGGING_CATEGORY(lcMainWidget, "zm.main")

namespace {

// Serves three purposes: it is compared with the offered update, reported in the live client info,
// and stored as the "clearCaches" marker. Changing it therefore makes the next start empty the
// materials again.
const char kVersion[] = "3.4.3";
const int kToastMs = 3000;
const int kMaxToasts = 5;
// The longest notice and the longest user name shown; longer ones are cut.
const int kMaxToastChars = 300;
const int kMaxNameChars = 200;

} // namespace

ZmMainWidget::ZmMainWidget(QWidget *parent) : ZmMainWidget(parent, Options()) {}

ZmMainWidget::ZmMainWidget(QWidget *parent, const Options &options)
    : ZmCommonDialog(parent), ui(new Ui::ZmMainWidget), m_options(options)
{
    ui->setupUi(this);
    // The delegate and the manager receive the form pointer, so both are made after setupUi has
    // filled it.
    m_userInfo = new ZmUserInfoDelegate(ui);
    m_materialWidget = new ZmMaterialWidget;
    m_materialWidget->setVideoPlayer(&ZmLessonLists::playVideosModal);
    m_materialWidget->hide();
    m_manager = new ZmMainWidgetManager(ui, this, options);
    setFramelessTranslucent();
    initView();
    m_toastTimer = startTimer(1000);

    connect(ui->btnMaterial, &QPushButton::clicked, this, &ZmMainWidget::onMaterialClicked);
    connect(ui->btnSettings, &QPushButton::clicked, this, &ZmMainWidget::onSettingsClicked);
    connect(ui->btnMin, &QPushButton::clicked, this, &QWidget::showMinimized);
    connect(ui->btnClose, &QPushButton::clicked, this, &ZmMainWidget::onCloseClicked);

    RmEventDispatcher &bus = RmEventDispatcher::instance();
    bus.registEvent(QStringLiteral("EVT_SHOW_TOOLTIPS"), &ZmMainWidget::onShowTooltips, this);
    bus.registEvent(QStringLiteral("EVT_AVATAR_EDIT"), &ZmMainWidget::onAvatarEdit, this);

    // Zero timers run only once control is back in the event loop, so the update question cannot
    // open while the window is still being constructed.
    QTimer::singleShot(0, this, &ZmMainWidget::checkUpdate);
    QTimer::singleShot(0, m_manager, &ZmMainWidgetManager::enterLessonFromOptions);
}

// Both handlers leave the bus first, with the same name, method and object they were registered
// with, so no event reaches a window being torn down. The form goes last because the delegate and
// the manager were given a pointer to it.
ZmMainWidget::~ZmMainWidget()
{
    RmEventDispatcher &bus = RmEventDispatcher::instance();
    bus.removeEvent(QStringLiteral("EVT_SHOW_TOOLTIPS"), &ZmMainWidget::onShowTooltips, this);
    bus.removeEvent(QStringLiteral("EVT_AVATAR_EDIT"), &ZmMainWidget::onAvatarEdit, this);
    delete m_userInfo;
    delete m_materialWidget;
    delete m_manager;
    delete ui;
}

void ZmMainWidget::initView()
{
    const ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    ui->loadingWidget->hide();
    // Plain text keeps any markup inside a user name from being interpreted by the label.
    ui->txtUserName->setTextFormat(Qt::PlainText);
    ui->txtUserName->setText(displayText(user.name, kMaxNameChars));

    m_avatar = new ZmNetworkImagerViewer(ui->avatarWidget);
    m_avatar->resize(ui->avatarWidget->size());
    m_avatar->setDefaultImage(QStringLiteral(":image/main/img_head.png"));
    m_avatar->setUrl(user.profilePictureUrl);
    // Only type 1 users get the filter, so for other types a press on the avatar does not open the
    // profile page.
    if (user.type == 1)
        m_avatar->installEventFilter(this);

    ui->btnLesson->setChecked(true);
    ui->stakedWidget->setCurrentWidget(user.type == 3 ? ui->pageJianKe : ui->pageCourse);
}

bool ZmMainWidget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_avatar && event->type() == QEvent::MouseButtonPress) {
        ui->stakedWidget->setCurrentWidget(ui->pageUserInfo);
        ui->btnLesson->setChecked(false);
    }
    // The press is not consumed: the page switch happens, then the base class decides as for any
    // other event.
    return ZmCommonDialog::eventFilter(watched, event);
}

void ZmMainWidget::stopRecordUpload()
{
    m_materialWidget->stopRecordUpload();
}

void ZmMainWidget::closeApp()
{
    RmEventDispatcher::instance().dispatchEvent(QStringLiteral("CLOSE_APP"), RmAny(nullptr));
}

// Segments are compared as numbers, not as text: "app_3.4.10" gives 3.4.10, which is newer than
// 3.4.3 because 10 > 3. A name without "_" is parsed whole, and an empty or unparsable one yields
// a null version, which never counts as newer.
bool ZmMainWidget::isNewerVersion(const QString &versionName)
{
    const QStringList parts = versionName.split(QLatin1Char('_'));
    const QString last = parts.isEmpty() ? QString() : parts.last();
    return QVersionNumber::compare(QVersionNumber::fromString(last),
                                   QVersionNumber::fromString(QLatin1String(kVersion))) > 0;
}

void ZmMainWidget::checkUpdate()
{
    const ZmAppUpdateInfo info = ZmAppConfig::instance().updateInfo();
    if (isNewerVersion(info.versionName)
        && ZmMessageBox::ask(QCoreApplication::translate("QDialog", "new version need to upadte,do it right now?"))) {
        if (isHttpAddress(info.externalLink)) {
            // On this path the program is about to close, so the live engine is not started.
            // Declining the update or having the link refused falls through to initLiveManager
            // instead.
            QDesktopServices::openUrl(QUrl(info.externalLink, QUrl::StrictMode));
            QTimer::singleShot(m_options.updateQuitDelayMs, this, &ZmMainWidget::closeApp);
            return;
        }
        // The server's link is data: only a web address is handed to the system.
        qCWarning(lcMainWidget) << "update link refused, length" << info.externalLink.size();
    }
    initLiveManager();
}

bool ZmMainWidget::initLiveManager()
{
    const ZmAppUserInfo user = ZmAppConfig::instance().userInfo();
    const ZmClientInfo info{user.name,
                            QStringLiteral("WIN32"),
                            QString::number(user.uid),
                            QSysInfo::prettyProductName(),
                            QString(),
                            QLatin1String(kVersion)};
    // The application id is the second ":"-separated part: "a:b:c" gives "b". The engine still
    // receives the whole token alongside it.
    const QStringList parts = user.agoraToken.split(QLatin1Char(':'));
    if (parts.size() < 2 || parts.at(1).isEmpty()) {
        // The application id travels inside the token; without it the live
        // engine cannot start. The token itself is a secret: only its length is logged.
        qCWarning(lcMainWidget) << "signalling token carries no application id (length"
                                << user.agoraToken.size() << "); the live engine is not started";
        return false;
    }
    ZmAgoraLiveManager::instance().init(parts.at(1), user.agoraToken, info);
    ZmAgoraLiveManager::instance().setLogFile(ZmLogger::instance()->agoraLogPath());
    return true;
}

void ZmMainWidget::onShowTooltips(const QString &name, const RmAny &data)
{
    Q_UNUSED(name)
    auto *toast = new ZmToolTipView(this, m_options.tipsNow);
    toast->setDuration(kToastMs);
    toast->setText(displayText(data.value<QString>(), kMaxToastChars));
    toast->show();
    m_toasts.append(toast);
    // New tips are appended, so the front is the oldest; a sixth tip removes the first before the
    // layout is computed.
    while (m_toasts.size() > kMaxToasts)
        delete m_toasts.takeFirst();
    layoutToasts();
}

// Stacks the tips downwards, oldest on top, shifted 90 pixels right of centre. In a window 1000
// wide, tips of 200 by 40 get x = 500 - 100 + 90 = 490 and y = 100, 160, 220.
void ZmMainWidget::layoutToasts()
{
    const int W = width();
    for (int i = 0; i < m_toasts.size(); ++i) {
        ZmToolTipView *toast = m_toasts.at(i);
        const int w = toast->width();
        const int h = toast->height();
        toast->move(W / 2 - w / 2 + 90, i * (h + 20) + 100);
    }
}

void ZmMainWidget::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_toastTimer) {
        ZmCommonDialog::timerEvent(event);
        return;
    }
    // Walking backwards keeps the indexes still to be visited valid after takeAt. Expiry is
    // noticed only on a tick, so a tip can outlast its duration by about a second.
    for (int i = m_toasts.size() - 1; i >= 0; --i) {
        if (m_toasts.at(i)->isTimeout())
            m_toasts.takeAt(i)->deleteLater();
    }
    layoutToasts();
}

// The event's payload is ignored and the address is read again from ZmAppConfig, so the new
// picture must be stored there before EVT_AVATAR_EDIT is dispatched.
void ZmMainWidget::onAvatarEdit(const QString &name, const RmAny &data)
{
    Q_UNUSED(name)
    Q_UNUSED(data)
    m_avatar->setUrl(ZmAppConfig::instance().userInfo().profilePictureUrl);
}

void ZmMainWidget::onMaterialClicked()
{
    if (m_materialWidget->isHidden())
        m_materialWidget->show();
    else
        m_materialWidget->hide();
}

void ZmMainWidget::onSettingsClicked()
{
    QTestMainWidget check;
    check.exec();
}

void ZmMainWidget::onCloseClicked()
{
    if (ZmMessageBox::ask(QObject::tr("Do you want to quit the platform ?")))
        closeApp();
}

void ZmMainWidget::showEvent(QShowEvent *event)
{
    ZmCommonDialog::showEvent(event);
    // Posted rather than called, so the modal deletion dialog does not open inside the show
    // handler. It is posted on every show; the stored version makes later runs return early.
    QTimer::singleShot(0, this, &ZmMainWidget::clearCachesOnce);
}

void ZmMainWidget::clearCachesOnce()
{
    if (getConfigValue(QStringLiteral("clearCaches")).toString() == QLatin1String(kVersion))
        return;
    // Material work is cancelled before the directory is deleted, and the manager's own state is
    // cleared only after the dialog has closed.
    ZmMaterialManager::instance()->cancelAll();
    ZmFileDeleteWidget dialog;
    dialog.deleteDirs({getMaterialPath()});
    dialog.exec();
    // Written after the dialog returns, so a program that ends during the deletion repeats it at
    // the next start.
    setConfigValue(QStringLiteral("clearCaches"), QLatin1String(kVersion));
    ZmMaterialManager::instance()->clear();
}
