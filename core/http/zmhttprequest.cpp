#include "zmhttprequest.h"

#include "zmhttplog.h"
#include "zmhttpmanager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimerEvent>

#include <atomic>

namespace {
std::atomic<int> g_live{0};
} // namespace

int ZmHttpRequest::liveCount()
{
    return g_live.load();
}

ZmHttpRequest::ZmHttpRequest(ZmHttpTransport *transport, const ZmHttpCall &call, int timeoutMs,
                             const ZmHttpRequestOptions &options)
    : ZmHttpOutcome(call.url), m_options(options), m_timeoutMs(timeoutMs)
{
    ++g_live;
    qInfo() << "request url : " << ZmHttpManager::logUrl(m_url);
    m_startMs = nowMs();
    if (transport)
        m_reply.reset(transport->send(call, this));
    if (!m_reply) {
        failLater(NetworkError, 0, QStringLiteral("network error !"));
        return;
    }
    m_timerId = startTimer(m_options.checkIntervalMs, Qt::CoarseTimer);
}

qint64 ZmHttpRequest::nowMs() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

ZmHttpRequest::~ZmHttpRequest()
{
    --g_live;
}

void ZmHttpRequest::quit()
{
    if (ended())
        return;
    qInfo() << "quit request : " << ZmHttpManager::logUrl(m_url);
    m_quit = true;
    if (reply() && !reply()->isFinished()) {
        reply()->abort(); // finishes the reply: replyFinished reports the quit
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
    if (nowMs() - m_startMs > m_timeoutMs)
        onTimeout();
}

bool ZmHttpRequest::takeBody()
{
    const qint64 size = m_buffer.size() + (reply() ? reply()->bytesAvailable() : 0);
    if (size > m_options.maxBodyBytes) {
        m_error = true;
        qInfo() << "request body too large :" << ZmHttpManager::logUrl(m_url) << size << "bytes";
        if (reply())
            reply()->abort();
        fail(JsonError, -333, QStringLiteral("json parse error !"));
        return false;
    }
    if (reply())
        m_buffer += reply()->readAll();
    return true;
}

void ZmHttpRequest::replyReadyRead()
{
    if (reply() && !ended())
        takeBody();
}

void ZmHttpRequest::onTimeout()
{
    if (ended())
        return;
    m_timeout = true;
    if (reply())
        reply()->abort();
    qInfo() << "request time out :" << ZmHttpManager::logUrl(m_url);
    fail(TimeoutError, -10000, QStringLiteral("http timeout !"));
}

void ZmHttpRequest::replyError(int code, int status)
{
    if (ended())
        return;
    m_error = true;
    qInfo() << "request network error :" << ZmHttpManager::logUrl(m_url) << code << status;
    fail(NetworkError, status, QStringLiteral("network error !"));
}

void ZmHttpRequest::replySslErrors(const QStringList &errors)
{
    if (ended())
        return;
    m_error = true;
    qInfo() << "request ssl error :" << ZmHttpManager::logUrl(m_url);
    for (const QString &e : errors)
        qCWarning(lcZmHttp) << e;
    // The errors are not ignored: the reply fails by itself, unreported.
    fail(SslError, -1000, QStringLiteral("ssl error !"));
}

void ZmHttpRequest::replyFinished()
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
                << (reply() ? reply()->contentType() : QString());
        fail(JsonError, -333, QStringLiteral("json parse error !"));
        return;
    }
    qInfo() << "request finish : " << ZmHttpManager::logUrl(m_url);
    settle();
    emit onSuccess(QString::fromUtf8(m_buffer));
    emit onSuccessByte(m_buffer);
    emit onFinish();
}
