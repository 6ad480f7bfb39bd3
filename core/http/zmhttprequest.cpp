#include "zmhttprequest.h"

#include "zmhttplog.h"
#include "zmhttpmanager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimerEvent>

namespace {
int g_checkIntervalMs = 3000;
qint64 g_maxBodyBytes = ZmHttpRequest::kMaxBodyBytes;
} // namespace

void ZmHttpRequest::setCheckIntervalForTesting(int ms)
{
    g_checkIntervalMs = ms;
}

void ZmHttpRequest::setMaxBodyForTesting(qint64 bytes)
{
    g_maxBodyBytes = bytes > 0 ? bytes : kMaxBodyBytes;
}

ZmHttpRequest::ZmHttpRequest(QNetworkReply *reply, const QString &url, int timeoutMs)
    : ZmHttpOutcome(reply, url, NetworkError, 0, QStringLiteral("network error !")), m_timeoutMs(timeoutMs)
{
    qInfo() << "request url : " << ZmHttpManager::logUrl(m_url);
    m_startMs = QDateTime::currentMSecsSinceEpoch();
    if (!m_reply)
        return;
    connect(m_reply, &QNetworkReply::readyRead, this, &ZmHttpRequest::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ZmHttpRequest::onReplyFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &ZmHttpRequest::onReplyError);
    connect(m_reply, &QNetworkReply::sslErrors, this, &ZmHttpRequest::onReplysslError);
    m_timerId = startTimer(g_checkIntervalMs, Qt::CoarseTimer);
}

ZmHttpRequest::~ZmHttpRequest() = default;

void ZmHttpRequest::quit()
{
    if (ended())
        return;
    qInfo() << "quit request : " << ZmHttpManager::logUrl(m_url);
    m_quit = true;
    if (m_reply && !m_reply->isFinished()) {
        m_reply->abort(); // finishes the reply: onReplyFinished reports the quit
        return;
    }
    reportQuit();
}

void ZmHttpRequest::stopChecks()
{
    if (m_timerId)
        killTimer(m_timerId);
    m_timerId = 0;
}

void ZmHttpRequest::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || ended())
        return;
    if (QDateTime::currentMSecsSinceEpoch() - m_startMs > m_timeoutMs)
        onTimeout();
}

bool ZmHttpRequest::takeBody()
{
    const qint64 size = m_buffer.size() + (m_reply ? m_reply->bytesAvailable() : 0);
    if (size > g_maxBodyBytes) {
        m_error = true;
        qInfo() << "request body too large :" << ZmHttpManager::logUrl(m_url) << size << "bytes";
        if (m_reply)
            m_reply->abort();
        fail(JsonError, -333, QStringLiteral("json parse error !"));
        return false;
    }
    if (m_reply)
        m_buffer += m_reply->readAll();
    return true;
}

void ZmHttpRequest::onReadyRead()
{
    if (m_reply && !ended())
        takeBody();
}

void ZmHttpRequest::onTimeout()
{
    if (ended())
        return;
    m_timeout = true;
    if (m_reply)
        m_reply->abort();
    qInfo() << "request time out :" << ZmHttpManager::logUrl(m_url);
    fail(TimeoutError, -10000, QStringLiteral("http timeout !"));
}

void ZmHttpRequest::onReplyError(QNetworkReply::NetworkError code)
{
    if (ended())
        return;
    m_error = true;
    const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    qInfo() << "request network error :" << ZmHttpManager::logUrl(m_url) << code << status;
    fail(NetworkError, status, QStringLiteral("network error !"));
}

void ZmHttpRequest::onReplysslError(const QList<QSslError> &errors)
{
    if (ended())
        return;
    m_error = true;
    qInfo() << "request ssl error :" << ZmHttpManager::logUrl(m_url);
    for (const QSslError &e : errors)
        qCWarning(lcZmHttp) << e.errorString();
    // The errors are not ignored: the reply fails by itself, unreported.
    fail(SslError, -1000, QStringLiteral("ssl error !"));
}

void ZmHttpRequest::onReplyFinished()
{
    if (m_quit) {
        reportQuit();
        return;
    }
    if (ended() || !takeBody())
        return;
    QJsonParseError error;
    QJsonDocument::fromJson(m_buffer, &error);
    if (error.error != QJsonParseError::NoError) {
        // The body itself may carry secrets: only its size and type are logged.
        qInfo() << "request json fail :" << ZmHttpManager::logUrl(m_url) << m_buffer.size() << "bytes,"
                << m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
        fail(JsonError, -333, QStringLiteral("json parse error !"));
        return;
    }
    qInfo() << "request finish : " << ZmHttpManager::logUrl(m_url);
    settle();
    emit onSuccess(QString::fromUtf8(m_buffer));
    emit onSuccessByte(m_buffer);
    emit onFinish();
}
