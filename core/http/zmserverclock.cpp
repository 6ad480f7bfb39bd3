// The server clock of ZmAppConfig: the offset between the server's clock and
// the local one, learnt once per process from the server-time request.
#include "utils/zmappconfig.h"

#include "zmhttpapi.h"
#include "zmhttprequest.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

namespace {
const int kRetryMs = 500;
}

// Gives the local clock shifted by the learnt offset, or 0 while the server time is unknown, so
// callers have to handle 0. With a server time of 10000 learnt at local 9400, a call at local 9900
// returns 9900 + 10000 - 9400 = 10500.
qint64 ZmAppConfig::nowTime()
{
    if (m_serverTimeMs != 0)
        return QDateTime::currentMSecsSinceEpoch() + m_serverTimeMs - m_localTimeMs;
    // One request at a time: calls made while it runs do not start another.
    if (m_nowTimeRequest)
        return 0;
    m_nowTimeRequest = apiServeNowTime();
    connect(m_nowTimeRequest, &ZmHttpRequest::onSuccess, this, &ZmAppConfig::onRequestNowTimeSuccess);
    connect(m_nowTimeRequest, &ZmHttpRequest::onFail, this, &ZmAppConfig::onRequestNowTimeFail);
    return 0;
}

void ZmAppConfig::onRequestNowTimeSuccess(const QString &response)
{
    m_nowTimeRequest = nullptr;
    const QJsonObject data = QJsonDocument::fromJson(response.toUtf8()).object().value(QStringLiteral("data")).toObject();
    // JSON numbers are doubles, which hold millisecond times exactly. A missing field gives 0,
    // which nowTime() reads as still unknown, so its next call asks again.
    m_serverTimeMs = qint64(data.value(QStringLiteral("nowtimems")).toDouble());
    m_localTimeMs = QDateTime::currentMSecsSinceEpoch();
    emit onNowTimeChanged();
}

void ZmAppConfig::onRequestNowTimeFail(int errType, int errCode, const QString &err)
{
    Q_UNUSED(errType)
    Q_UNUSED(errCode)
    Q_UNUSED(err)
    m_nowTimeRequest = nullptr;
    // Each failure schedules the next attempt, so the retries go on until a request succeeds.
    QTimer::singleShot(kRetryMs, this, [this] { nowTime(); });
    qInfo() << "request server time failed !";
}
