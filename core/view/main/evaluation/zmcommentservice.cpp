/*
 * Wraps the shared HTTP manager for the comment service: get() and post() build the address with
 * url(), and the remaining functions interpret replies and check text lengths. It keeps no state,
 * and the base address is read anew for each request.
 */
#include "zmcommentservice.h"

#include "http/zmhttpmanager.h"
#include "utils/zmappconfig.h"

#include <QJsonDocument>
#include <QVariant>

namespace ZmCommentService {

QString url(const QString &path)
{
    QString base = ZmAppConfig::instance().startupOption(QStringLiteral("commentUrl"));
    // Both "host/api" and "host/api/" followed by "list" give "host/api/list"; an empty base
    // leaves the path alone.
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

bool isStored(const QString &reply)
{
    const QJsonDocument doc = QJsonDocument::fromJson(reply.toUtf8());
    const QJsonValue code = doc.object().value(QStringLiteral("code"));
    return doc.isObject() && ((code.isDouble() && code.toDouble() == 0.0) || code.toString() == QLatin1String("0"));
}

QString tooLongMessage(const QStringList &texts)
{
    for (const QString &t : texts)
        if (t.size() > kMaxTextChars)
            return QStringLiteral("evaluation not sent: a text has %1 characters, at most %2 are kept. "
                                  "pls shorten it!")
                .arg(t.size())
                .arg(kMaxTextChars);
    return QString();
}

QString replyText(const QJsonObject &object, const QString &key)
{
    return object.value(key).toString().left(kMaxTextChars);
}

} // namespace ZmCommentService
