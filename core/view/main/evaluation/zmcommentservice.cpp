#include "zmcommentservice.h"

#include "http/zmhttpmanager.h"
#include "utils/zmappconfig.h"

#include <QJsonDocument>
#include <QVariant>

namespace ZmCommentService {

QString url(const QString &path)
{
    QString base = ZmAppConfig::instance().startupOption(QStringLiteral("commentUrl"));
    if (!base.isEmpty() && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    return base + path;
}

ZmHttpRequest *get(const QString &path, int timeoutMs)
{
    return ZmHttpManager::instance()->get(url(path), timeoutMs);
}

ZmHttpRequest *post(const QString &path, const QJsonObject &body, int timeoutMs)
{
    const QString text = QString::fromUtf8(QJsonDocument(body).toJson(QJsonDocument::Compact));
    return ZmHttpManager::instance()->post(url(path), text, timeoutMs);
}

QJsonObject replyData(const QString &reply)
{
    return QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("data")).toObject();
}

QString replyText(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString().left(kMaxTextChars);
}

} // namespace ZmCommentService

QVariant ZmSafeTextDocument::loadResource(int, const QUrl &)
{
    return QVariant();
}
