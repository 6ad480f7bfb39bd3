// Class control of the video area: the tile buttons' messages, the received
// "classcontrol" messages and the class state kept between windows.
#include "zmvideoviewdelegate.h"

#include "zmclasscontrol.h"

#include "utils/zmappconfig.h"
#include "view/zmmessagebox.h"

#include <QPointer>

void ZmVideoViewDelegate::restoreClassState()
{
}

void ZmVideoViewDelegate::onEnableAudio(bool enable, int userId)
{
    Q_UNUSED(enable)
    Q_UNUSED(userId)
}

void ZmVideoViewDelegate::onEnablePaint(bool enable, int userId)
{
    Q_UNUSED(enable)
    Q_UNUSED(userId)
}

void ZmVideoViewDelegate::onPrizeUser(int userId)
{
    Q_UNUSED(userId)
}

void ZmVideoViewDelegate::onOpenVideoSetting(int userId)
{
    Q_UNUSED(userId)
}

void ZmVideoViewDelegate::onKickOffUser(int userId)
{
    const ZmAppUserInfo member = ZmAppConfig::instance().memberInfo(userId);
    // The question runs a modal loop: a kick-off of the own user may delete
    // the classroom, and this delegate with it, before it returns.
    QPointer<QObject> alive(this);
    const bool yes = ZmMessageBox::ask(QStringLiteral("是否将\"%1\"踢出教室？").arg(member.name));
    if (!alive || !yes)
        return;
    send(ZmClassControl::kind(), ZmClassControl::kickOff(userId), userId);
}

void ZmVideoViewDelegate::handleClassControl(const QVariantMap &content, int sender)
{
    Q_UNUSED(content)
    Q_UNUSED(sender)
}

void ZmVideoViewDelegate::sendDeviceInfo(int queryId)
{
    Q_UNUSED(queryId)
}

void ZmVideoViewDelegate::showRemoteDevices(const QVariantMap &content)
{
    Q_UNUSED(content)
}

void ZmVideoViewDelegate::applySetDevice(const QVariantMap &content)
{
    Q_UNUSED(content)
}

void ZmVideoViewDelegate::resendClassState(int userId)
{
    Q_UNUSED(userId)
}
