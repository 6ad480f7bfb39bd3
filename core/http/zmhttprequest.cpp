/*
 * Sends one call, collects the reply body in m_buffer and, once the reply finishes, checks that it
 * is JSON before emitting it as text and as bytes. The transport calls back through the reply
 * functions while a repeating timer watches the time limit. quit, takeBody and onTimeout set their
 * flag before they abort the reply, because the abort can call back into this object; ended() then
 * turns such callbacks away, except that replyFinished looks for a quit first.
 */
#include "zmhttprequest.h"

#include "zmhttplog.h"
#include "zmhttpmanager.h"

#include <QDateTime>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QThreadPool>
#include <QTimerEvent>
#include <QtConcurrent/QtConcurrentRun>

namespace {
std::atomic<int> g_live{0};

// The threads that check large bodies: two, so that a burst of large
// replies does not take every core from the rest of the program.
QThreadPool &checkers()
{
    static QThreadPool pool;
    // Initialising this static runs the lambda once, so the limit is in place before a caller gets
    // the pool.
    static const bool once = [] {
        pool.setMaxThreadCount(2);
        return true;
    }();
    Q_UNUSED(once)
    return pool;
}

// An empty body is a parse error too, so an empty reply ends as JsonError.
bool isJson(const QByteArray &body)
{
    QJsonParseError error;
    QJsonDocument::fromJson(body, &error);
    return error.error == QJsonParseError::NoError;
}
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
    // Taken before sending, so the time limit covers the whole exchange.
    m_startMs = nowMs();
    if (transport)
        m_reply.reset(transport->send(call, this));
    if (!m_reply) {
        failLater(NetworkError, 0, QStringLiteral("network error !"));
        return;
    }
    // The limit is tested only on a tick: with a 3000 ms interval and a 5000 ms limit, the tick
    // near 3000 passes and the one near 6000 reports the time-out.
    m_timerId = startTimer(m_options.checkIntervalMs, Qt::CoarseTimer);
}

qint64 ZmHttpRequest::nowMs() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

ZmHttpRequest::~ZmHttpRequest()
{
    // The flag is shared with the worker, so it stays valid there after this object is gone.
    m_dropped->store(true);
    --g_live;
}

void ZmHttpRequest::quit()
{
    if (ended())
        return;
    qInfo() << "quit request : " << ZmHttpManager::logUrl(m_url);
    m_quit = true;
    m_dropped->store(true);
    if (reply() && !reply()->isFinished()) {
        reply()->abort(); // finishes the reply: replyFinished reports the quit
        return;
    }
    // Reached without an open reply, or with a finished one whose body is still being checked.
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
    // Waiting bytes are counted before they are read, so an oversized body is never gathered: with
    // the default limit of 8388608, 8000000 held and 500000 waiting are refused.
    const qint64 size = m_buffer.size() + (reply() ? reply()->bytesAvailable() : 0);
    if (size > m_options.maxBodyBytes) {
        // Makes ended() true, so a replyFinished caused by the abort returns early; fail still
        // reports, as settle looks only at m_done.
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
    // Listeners get the HTTP status as the error code; the transport's own code goes only to the
    // log.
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
    // Tested before ended(), which is also true after a quit and would swallow the report.
    if (m_quit) {
        reportQuit();
        return;
    }
    // takeBody collects the last unread bytes, and m_checking prevents a second check of the same
    // body.
    if (ended() || m_checking || !takeBody())
        return;
    if (m_buffer.size() <= m_options.inlineCheckBytes) {
        // The null text tells bodyChecked to decode m_buffer itself.
        bodyChecked(isJson(m_buffer), QString());
        return;
    }
    // The watcher is the request's child: a request deleted meanwhile never
    // hears of the result, and the worker keeps its own copy of the body.
    m_checking = true;
    auto *watcher = new QFutureWatcher<Checked>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_checking = false;
        // The timer keeps running during a check, so a time-out as well as a quit may have come
        // first.
        if (ended() || watcher->isCanceled())
            return;
        const Checked checked = watcher->result();
        bodyChecked(checked.json, checked.text);
    });
    // Set after the connect, so that a check that ends quickly is not missed.
    watcher->setFuture(QtConcurrent::run(m_options.checkThreads ? m_options.checkThreads : &checkers(), &ZmHttpRequest::checkBody, m_buffer, m_dropped));
}

// Runs on a pool thread; being static and given its own arguments, it touches no member of the
// request.
ZmHttpRequest::Checked ZmHttpRequest::checkBody(const QByteArray &body,
                                                const std::shared_ptr<std::atomic<bool>> &dropped)
{
    Checked checked;
    // The default result says "not JSON", but the request has ended by then and ignores it.
    if (dropped->load())
        return checked;
    checked.json = isJson(body);
    if (checked.json && !dropped->load())
        checked.text = QString::fromUtf8(body);
    return checked;
}

void ZmHttpRequest::bodyChecked(bool json, const QString &text)
{
    if (!json) {
        // The body itself may carry secrets: only its size and type are logged.
        qInfo() << "request json fail :" << ZmHttpManager::logUrl(m_url) << m_buffer.size() << "bytes,"
                << (reply() ? reply()->contentType() : QString());
        fail(JsonError, -333, QStringLiteral("json parse error !"));
        return;
    }
    qInfo() << "request finish : " << ZmHttpManager::logUrl(m_url);
    // Settled before the signals, so a quit() called from a slot does nothing.
    settle();
    emit onSuccess(text.isNull() ? QString::fromUtf8(m_buffer) : text);
    emit onSuccessByte(m_buffer);
    emit onFinish();
}
