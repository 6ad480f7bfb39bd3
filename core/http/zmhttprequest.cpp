#include "zmhttprequest.h"

#include "zmhttplog.h"
#include "zmhttpmanager.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QTimer>
#include <QTimerEvent>

#include <atomic>

namespace {
int g_checkIntervalMs = 3000;
const int kLoggedBodyChars = 256;
qint64 (*g_clock)() = nullptr;
std::atomic<int> g_live{0};

qint64 nowMs()
{
    return g_clock ? g_clock() : QDateTime::currentMSecsSinceEpoch();
}
} // namespace

void ZmHttpRequest::setCheckIntervalForTesting(int ms)
{
    g_checkIntervalMs = ms;
}

void ZmHttpRequest::setClockForTesting(qint64 (*clock)())
{
    g_clock = clock;
}

int ZmHttpRequest::liveCount()
{
    return g_live.load();
}

ZmHttpRequest::ZmHttpRequest(QNetworkReply *reply, const QString &url, int timeoutMs)
    : m_reply(reply), m_url(url), m_timeoutMs(timeoutMs)
{
    ++g_live;
    qInfo() << "request url : " << ZmHttpManager::logUrl(m_url);
    connect(this, &ZmHttpRequest::onFinish, this, &QObject::deleteLater);
    m_startMs = nowMs();
    if (!m_reply) {
        // No network manager any more: fail from the event loop, like a reply would.
        QTimer::singleShot(0, this, [this] {
            if (!ended())
                fail(NetworkError, 0, QStringLiteral("network error !"));
        });
        return;
    }
    connect(m_reply, &QNetworkReply::readyRead, this, &ZmHttpRequest::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ZmHttpRequest::onReplyFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &ZmHttpRequest::onReplyError);
    connect(m_reply, &QNetworkReply::sslErrors, this, &ZmHttpRequest::onReplysslError);
    m_timerId = startTimer(g_checkIntervalMs, Qt::CoarseTimer);
}

ZmHttpRequest::~ZmHttpRequest()
{
    --g_live;
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        delete m_reply;
        m_reply = nullptr;
    }
}

QVariant ZmHttpRequest::userData() const
{
    return m_userData;
}

void ZmHttpRequest::setUserData(const QVariant &data)
{
    m_userData = data;
}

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
    m_done = true;
    emit onQuit();
    emit onFinish();
}

void ZmHttpRequest::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_timerId || ended())
        return;
    if (nowMs() - m_startMs > m_timeoutMs)
        onTimeout();
}

void ZmHttpRequest::fail(int errType, int errCode, const QString &err)
{
    m_done = true;
    killTimer(m_timerId);
    m_timerId = 0;
    emit onFail(errType, errCode, err);
    emit onFinish();
}

void ZmHttpRequest::onReadyRead()
{
    if (m_reply && !ended())
        m_buffer += m_reply->readAll();
}

void ZmHttpRequest::onTimeout()
{
    if (m_error || m_quit || ended())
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
    if (m_quit && !m_done) {
        m_done = true;
        killTimer(m_timerId);
        m_timerId = 0;
        emit onQuit();
        emit onFinish();
        return;
    }
    if (ended())
        return;
    m_buffer += m_reply->readAll();
    QJsonParseError error;
    QJsonDocument::fromJson(m_buffer, &error);
    if (error.error != QJsonParseError::NoError) {
        qInfo() << "request json fail :" << QString::fromUtf8(m_buffer.left(kLoggedBodyChars));
        fail(JsonError, -333, QStringLiteral("json parse error !"));
        return;
    }
    qInfo() << "request finish : " << ZmHttpManager::logUrl(m_url);
    m_done = true;
    killTimer(m_timerId);
    m_timerId = 0;
    emit onSuccess(QString::fromUtf8(m_buffer));
    emit onSuccessByte(m_buffer);
    emit onFinish();
}
