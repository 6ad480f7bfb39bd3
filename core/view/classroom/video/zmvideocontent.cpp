/*
 * Runs the visible tile of one member. The constructor hands a render widget to the live engine,
 * applies the role rules and subscribes to the engine's notifications. Those come from one shared
 * hub, so each handler first checks whether the event concerns this tile's user. Button clicks
 * leave as signals carrying the user id, while the setters only change what is shown. The engine
 * holds the render widget until the destructor withdraws it.
 */
#include "zmvideocontent.h"

#include "ui_zmvideocontent.h"
#include "zmvideolog.h"

#include "agora/zmagoralivemanager.h"
#include "agora/zmagoralivenotify.h"
#include "utils/zmappconfig.h"

#include <kalivevideoview.h>

#include <QDateTime>

ZmVideoContent::ZmVideoContent(QWidget *parent, int userId, Clock clock)
    : ZmCommonWidget(parent), ui(new Ui::ZmVideoContent), m_userId(userId), m_clock(std::move(clock))
{
    ui->setupUi(this);

    m_render = new KaVideoRender(ui->contentWidget, true);
    // Puts the video beneath its sibling widgets, which would otherwise be covered.
    m_render->lower();
    m_render->resize(size());

    setRadius(4, 4, 4, 4);
    setStyleSheet(QStringLiteral("background : transparent;"));

    ZmAgoraLiveManager::instance().setVideoRender(m_render, m_userId);

    setContextMenuPolicy(Qt::NoContextMenu);
    // The Tool flag makes this a window of its own despite its parent, so its position is in
    // screen coordinates. Changing the flags also hides the widget; the owner has to show it.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowSystemMenuHint);

    applyRoleRules();

    ZmAgoraLiveNotify &hub = ZmAgoraLiveNotify::instance();
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveVolumeChanged, this, &ZmVideoContent::onVolumeChanged);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveVoiceQuality, this, &ZmVideoContent::onVoiceQuality);
    connect(&hub, &ZmAgoraLiveNotify::onAgoraLiveMicphoneMuted, this, &ZmVideoContent::onMicphoneMuted);
    // A checkable button has already toggled when clicked arrives, so isChecked is the wanted new
    // state.
    connect(ui->btnVoiceQuality, &QPushButton::clicked, this,
            [this] { emit onEnableAudio(ui->btnVoiceQuality->isChecked(), m_userId); });
    connect(ui->btnPenColor, &QPushButton::clicked, this,
            [this] { emit onEnablePaint(ui->btnPenColor->isChecked(), m_userId); });
    connect(ui->btnReward, &QPushButton::clicked, this, &ZmVideoContent::onRewardClicked);
    connect(ui->btnSetting, &QPushButton::clicked, this, [this] { emit onOpenVideoSetting(m_userId); });
    connect(ui->btnKickOff, &QPushButton::clicked, this, [this] { emit onKickOffUser(m_userId); });
}

ZmVideoContent::~ZmVideoContent()
{
    // Must come before the widgets are destroyed: the base destructor deletes the render widget,
    // and the engine must not keep it beyond that.
    ZmAgoraLiveManager::instance().clearVideoRender(m_userId);
    delete ui;
}

// Decides from the own role and the member's role which controls are visible or enabled. A teacher
// looking at a pupil can give awards, grant the pen and switch the microphone, but sees no
// settings or kick button; a supervisor sees both, with award and pen disabled. It runs once, from
// the constructor, so the member's details must be known by then.
void ZmVideoContent::applyRoleRules()
{
    const ZmAppUserInfo own = ZmAppConfig::instance().userInfo();
    const ZmAppUserInfo member = ZmAppConfig::instance().memberInfo(m_userId);
    const bool teacher = own.type == 0;
    const bool supervisor = own.type == 3;

    ui->labelName->setText(member.name);
    ui->btnTeacher->setVisible(member.type == 0);
    ui->rewardWidget->setVisible(member.type != 0);
    ui->penWidget->setVisible(member.uid != own.uid);
    ui->btnSetting->setVisible(supervisor || m_userId == own.uid);
    ui->btnHandup->setVisible(m_handUp);
    ui->btnReward->setEnabled(teacher);
    ui->btnPenColor->setEnabled(teacher);
    ui->btnVoiceQuality->setEnabled(teacher || supervisor);
    ui->btnKickOff->setVisible(supervisor);
}

void ZmVideoContent::enableAudio(bool on)
{
    qCDebug(lcVideo) << "enable audio" << on << "user" << m_userId;
    // setChecked does not emit clicked, so showing a received state sends no new message.
    ui->btnVoiceQuality->setChecked(on);
}

void ZmVideoContent::enablePaint(bool on)
{
    ui->btnPenColor->setChecked(on);
}

void ZmVideoContent::setPrize(int count)
{
    ui->labelReward->setText(QStringLiteral("X%1").arg(count));
}

void ZmVideoContent::setPaintColor(const QString &color)
{
    ui->widgetColor->setStyleSheet(QStringLiteral("background-color : %1;border-radius : 5px;").arg(color));
}

void ZmVideoContent::setHandup(bool up)
{
    m_handUp = up;
    ui->btnHandup->setVisible(up);
}

void ZmVideoContent::resizeEvent(QResizeEvent *event)
{
    ZmCommonWidget::resizeEvent(event);
    // The render widget is sized by hand to cover the whole tile.
    m_render->resize(size());
}

// User id 0 in an engine event stands for the local user, so it matches the own tile only.
bool ZmVideoContent::concernsMe(int userId) const
{
    return userId == m_userId || (userId == 0 && m_userId == ZmAppConfig::instance().userInfo().uid);
}

void ZmVideoContent::onMicphoneMuted(int userId, bool muted)
{
    if (concernsMe(userId))
        ui->btnVoiceQuality->setChecked(!muted);
}

void ZmVideoContent::onVolumeChanged(int userId, int volume)
{
    if (!concernsMe(userId))
        return;
    ui->btnVoiceQuality->setStyleSheet(
        QStringLiteral("QPushButton:checked{ border-image: url(://image/icon_yinliang_on_%1.png); }"
                       "QPushButton{ border-image: url(://image/icon_yinliang_off.png); }")
            .arg(volume / 34 + 1));
}

// Lower is better: up to 1 is white, 2 and 3 are yellow, anything higher is red. Id 0 is not
// mapped to the own user here.
void ZmVideoContent::onVoiceQuality(int quality, int delay, int userId)
{
    if (userId != m_userId)
        return;
    QString style;
    if (quality <= 1)
        style = QStringLiteral("color:white;font-size : 12px;");
    else if (quality <= 3)
        style = QStringLiteral("color:#ffff00;font-size : 12px;");
    else
        style = QStringLiteral("color:#ff0000;font-size : 12px;");
    ui->labelDelay->setStyleSheet(style);
    ui->labelDelay->setText(QStringLiteral("%1ms").arg(delay));
}

// Lets through one award per second. Dropped clicks do not restart the wait: after an accepted
// click at 5000 ms, one at 5600 is dropped and one at 6000 counts.
void ZmVideoContent::onRewardClicked()
{
    const qint64 now = m_clock ? m_clock() : QDateTime::currentMSecsSinceEpoch();
    const qint64 since = now - m_lastPrizeMs;
    if (since < 0 || since < 1000)
        return;
    m_lastPrizeMs = now;
    emit onPrizeUser(m_userId);
}
