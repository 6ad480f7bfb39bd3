/*
 * Gives message handlers their defaults: outgoing content is turned into compact JSON text and
 * handed to the ZmAgoraLiveNotify hub, which also knows whether the sender of the message being
 * handled is vouched.
 */
#include "zmagoralivemessagehandler.h"

#include "zmagoralivenotify.h"

#include <QJsonDocument>

void ZmAgoraLiveMessageHandler::send(const QString &type, const QJsonObject &content, int userId)
{
    const QString json = QString::fromUtf8(QJsonDocument(content).toJson(QJsonDocument::Compact));
    ZmAgoraLiveNotify::instance().sendMessage(type, json, userId);
}

bool ZmAgoraLiveMessageHandler::requiresVouchedSender(const QString &type, const QVariantMap &content) const
{
    Q_UNUSED(type)
    Q_UNUSED(content)
    return false;
}

bool ZmAgoraLiveMessageHandler::senderVouched()
{
    return ZmAgoraLiveNotify::instance().isSenderVouched();
}
