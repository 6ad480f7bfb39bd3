#include "zmhttpfilerequest.h"

#include "zmhttplog.h"
#include "zmhttpmanager.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

namespace {
int g_pollMs = 2000;
int g_windowMs = 5000;
qint64 (*g_clock)() = nullptr;
const int kFlushBytes = 1024000;
const qint64 kReadBufferBytes = 10240;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}
} // namespace

void ZmHttpFileRequest::setStallCheckForTesting(int pollMs, int windowMs)
{
    g_pollMs = pollMs;
    g_windowMs = windowMs;
}

void ZmHttpFileRequest::setStallClockForTesting(qint64 (*clock)())
{
    g_clock = clock;
}

ZmHttpFileRequest::ZmHttpFileRequest(QNetworkReply *reply, const QString &url, const QString &localPath,
                                     const QString &tempPath, int timeoutMs)
    : m_timeoutTimer(new QTimer(this)), m_reply(reply), m_url(url), m_tempPath(tempPath), m_localPath(localPath),
      m_timeoutMs(timeoutMs)
{
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, &ZmHttpFileRequest::onTimeout);
    connect(this, &ZmHttpFileRequest::onFinish, this, &QObject::deleteLater);
    qInfo() << "request file : " << m_localPath << "url : " << ZmHttpManager::logUrl(m_url);
    if (!m_reply) {
        QTimer::singleShot(0, this, [this] {
            if (!ended())
                fail(NetworkError, QNetworkReply::NetworkSessionFailedError, QStringLiteral("network error !"));
        });
        return;
    }
    startTransfer();
    m_pollTimerId = startTimer(g_pollMs, Qt::CoarseTimer);
}

ZmHttpFileRequest::~ZmHttpFileRequest()
{
    m_timeoutTimer->stop();
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

QVariant ZmHttpFileRequest::userData() const { return m_userData; }
void ZmHttpFileRequest::setUserData(const QVariant &data) { m_userData = data; }
QString ZmHttpFileRequest::localPath() const { return m_localPath; }
QString ZmHttpFileRequest::url() const { return m_url; }
void ZmHttpFileRequest::setTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }

QString ZmHttpFileRequest::iniKey() const
{
    return QStringLiteral("download/%1").arg(QFileInfo(m_localPath).baseName());
}

int ZmHttpFileRequest::httpStatus() const
{
    return m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
}

void ZmHttpFileRequest::startTransfer()
{
    m_buffer.clear();
    m_replyChecked = false;
    m_startOffset = fileSize(m_tempPath);
    const QString folder = QFileInfo(m_tempPath).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    if (!QFileInfo::exists(m_tempPath))
        QFile::remove(m_localPath + QStringLiteral(".ini"));
    if (QFileInfo::exists(m_localPath))
        QFile::remove(m_localPath);

    m_reply->setReadBufferSize(kReadBufferBytes);
    connect(m_reply, &QNetworkReply::readyRead, this, &ZmHttpFileRequest::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ZmHttpFileRequest::onReplyFinished);
    connect(m_reply, &QNetworkReply::errorOccurred, this, &ZmHttpFileRequest::onReplyError);
    connect(m_reply, &QNetworkReply::sslErrors, this, &ZmHttpFileRequest::onReplysslError);
    connect(m_reply, &QNetworkReply::downloadProgress, this, &ZmHttpFileRequest::onDownloadProgress);
    if (m_timeoutMs != 0)
        m_timeoutTimer->start(m_timeoutMs);
}

// The first look at a reply's status: a server that ignores the range sends
// the whole file (200), so the partial file is started over; a range that
// does not start where the partial file ends cannot be used.
bool ZmHttpFileRequest::checkReplyStart()
{
    if (m_replyChecked)
        return true;
    const int status = httpStatus();
    if (status == 0 || isRedirect(status))
        return true;
    m_replyChecked = true;
    if (status == 200 && m_startOffset > 0) {
        qCInfo(lcZmHttp) << "server sent the whole file, starting it over:" << m_localPath;
        restartFile();
    } else if (status == 206) {
        static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
        const auto m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
        if (m.hasMatch() && m.captured(1).toLongLong() != m_startOffset) {
            qCWarning(lcZmHttp) << "range does not continue the partial file:" << m_localPath;
            restartFile();
            m_error = true;
            m_reply->abort();
            fail(NetworkError, QNetworkReply::UnknownContentError, QStringLiteral("network error !"));
            return false;
        }
    }
    return true;
}

void ZmHttpFileRequest::restartFile()
{
    m_buffer.clear();
    QFile::remove(m_tempPath);
    QFile::remove(m_localPath + QStringLiteral(".ini"));
    m_startOffset = 0;
    m_totalBytes = 0;
}

void ZmHttpFileRequest::onReadyRead()
{
    if (ended() || !m_reply)
        return;
    if (isRedirect(httpStatus())) {
        m_reply->readAll(); // the body of a redirect is not the file
        return;
    }
    if (!checkReplyStart())
        return;
    const QByteArray data = m_reply->readAll();
    if (!data.isEmpty())
        m_buffer += data;
    writeBytes(false);
}

bool ZmHttpFileRequest::writeBytes(bool force)
{
    if (m_buffer.size() <= kFlushBytes && !force)
        return true;
    // A flush on the way out of a failed or abandoned transfer adds nothing
    // when nothing arrived; the final write of a complete one always makes the
    // file, also an empty one.
    if (m_buffer.isEmpty() && (m_quit || m_timeout || m_error))
        return true;
    QFile file(m_tempPath);
    if (file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        const bool written = file.write(m_buffer) == m_buffer.size() && file.flush();
        file.close();
        m_buffer.clear();
        if (written)
            return true;
    }
    m_timeoutTimer->stop();
    m_error = true;
    if (m_reply)
        m_reply->abort();
    QFile::remove(m_tempPath);
    qWarning() << "write file error !";
    fail(FileError, -10001, QStringLiteral("write file error !"));
    return false;
}

void ZmHttpFileRequest::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (ended() || isRedirect(httpStatus()))
        return;
    if (!checkReplyStart())
        return;
    const QString ini = m_localPath + QStringLiteral(".ini");
    if (m_totalBytes == 0) {
        QSettings record(ini, QSettings::IniFormat);
        const QString stored = record.value(iniKey()).toString();
        if (!stored.isEmpty() && stored.toLongLong() > 0) {
            m_totalBytes = stored.toLongLong();
        } else {
            // The full size: the end of the content range, or what is on disk
            // plus what this reply carries. An unknown size is not recorded.
            static const QRegularExpression range(QStringLiteral("/(\\d+)$"));
            const auto m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
            qint64 total = 0;
            if (m.hasMatch())
                total = m.captured(1).toLongLong();
            else if (bytesTotal > 0)
                total = m_startOffset + bytesTotal;
            if (total > 0) {
                m_totalBytes = total;
                record.setValue(iniKey(), QString::number(total));
            }
        }
    }
    const float progress = m_totalBytes > 0 ? float(double(bytesReceived + m_startOffset) / double(m_totalBytes)) : 0.0f;
    qDebug() << "request file : " << ZmHttpManager::logUrl(m_url) << " progress :" << progress;
    emit onProgress(progress);
}

void ZmHttpFileRequest::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pollTimerId || ended())
        return;
    const qint64 now = g_clock ? g_clock() : QDateTime::currentMSecsSinceEpoch();
    const qint64 bytes = m_buffer.size() + fileSize(m_tempPath);
    if (m_lastMs == 0) {
        m_lastMs = now;
        m_lastBytes = bytes;
        return;
    }
    if (now - m_lastMs > g_windowMs) {
        if (bytes == m_lastBytes) {
            onTimeout();
            return;
        }
        m_lastMs = now;
        m_lastBytes = bytes;
    }
}

void ZmHttpFileRequest::fail(int errType, int errCode, const QString &err)
{
    m_done = true;
    m_timeoutTimer->stop();
    if (m_pollTimerId) {
        killTimer(m_pollTimerId);
        m_pollTimerId = 0;
    }
    emit onFail(errType, errCode, err);
    emit onFinish();
}

void ZmHttpFileRequest::onTimeout()
{
    if (ended())
        return;
    m_timeout = true;
    if (m_reply)
        m_reply->abort();
    if (!writeBytes(true)) // keep what arrived for the next attempt
        return;
    qInfo() << "request file time out : " << ZmHttpManager::logUrl(m_url) << m_localPath;
    fail(TimeoutError, -10000, QStringLiteral("download file out of time !"));
}

void ZmHttpFileRequest::onReplyError(QNetworkReply::NetworkError code)
{
    if (ended())
        return;
    m_timeoutTimer->stop();
    m_error = true;
    const int status = httpStatus();
    if (status == 416) {
        // The partial file does not fit the file on the server any more.
        restartFile();
    } else if (!writeBytes(true)) { // keep what arrived for the next attempt
        return;
    }
    if (m_reply)
        m_reply->abort();
    qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath << code;
    fail(NetworkError, int(code), QStringLiteral("network error !"));
}

void ZmHttpFileRequest::onReplysslError(const QList<QSslError> &errors)
{
    if (ended())
        return;
    m_timeoutTimer->stop();
    m_error = true;
    m_reply->abort();
    qInfo() << "request file ssl err : " << ZmHttpManager::logUrl(m_url) << m_localPath;
    for (const QSslError &e : errors)
        qCWarning(lcZmHttp) << e.errorString();
    fail(SslError, -10000, QStringLiteral("download ssl error !"));
}

bool ZmHttpFileRequest::checkRedirection()
{
    const int status = httpStatus();
    qInfo() << "file request status code : " << status;
    const QUrl target = m_reply->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isEmpty() || !isRedirect(status))
        return false;
    if (++m_redirects > kMaxRedirects) {
        m_error = true;
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath << "too many redirects";
        fail(NetworkError, QNetworkReply::TooManyRedirectsError, QStringLiteral("network error !"));
        return true;
    }
    // Relative targets resolve against the address that answered; a redirect
    // never leads from TLS to plain HTTP.
    QUrl next = m_reply->url().resolved(target);
    if (next.scheme() == QLatin1String("http"))
        next.setScheme(QStringLiteral("https"));
    m_url = next.toString();

    QNetworkRequest request(next);
    request.setSslConfiguration(ZmHttpManager::sslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(fileSize(m_tempPath)).toLatin1());
    request.setRawHeader("Accept-Encoding", "identity");
    QNetworkAccessManager *manager = m_reply->manager();
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = manager->get(request);
    startTransfer();
    // The stall check goes on for the new reply.
    m_lastMs = 0;
    if (!m_pollTimerId)
        m_pollTimerId = startTimer(g_pollMs, Qt::CoarseTimer);
    return true;
}

void ZmHttpFileRequest::onReplyFinished()
{
    if (m_done)
        return;
    if (!m_quit && !m_error && !m_timeout && checkRedirection())
        return;
    if (m_pollTimerId) {
        killTimer(m_pollTimerId);
        m_pollTimerId = 0;
    }
    if (m_quit) {
        m_done = true;
        m_timeoutTimer->stop();
        emit onQuit();
        emit onFinish();
        return;
    }
    if (m_error || m_timeout)
        return;
    if (!checkReplyStart())
        return;
    const QByteArray rest = m_reply->readAll();
    if (!rest.isEmpty())
        m_buffer += rest;
    if (!writeBytes(true))
        return;
    // A connection closed early can look like a complete reply: the file is
    // complete only when it holds every byte the reply announced.
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && fileSize(m_tempPath) < m_startOffset + length.toLongLong()) {
        m_error = true;
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath << "body cut short";
        fail(NetworkError, QNetworkReply::RemoteHostClosedError, QStringLiteral("network error !"));
        return;
    }
    if (QFileInfo::exists(m_tempPath)) {
        QFile::remove(m_localPath);
        QFile::rename(m_tempPath, m_localPath);
    }
    if (QFileInfo::exists(m_localPath)) {
        QFile::remove(m_localPath + QStringLiteral(".ini"));
        qInfo() << "request file success :" << ZmHttpManager::logUrl(m_url) << m_localPath;
        m_done = true;
        m_timeoutTimer->stop();
        emit onSuccess(QString::fromUtf8(m_result));
        emit onFinish();
    } else {
        fail(FileError, -10001, QStringLiteral("file parse error !"));
    }
}

void ZmHttpFileRequest::quit()
{
    if (ended())
        return;
    qInfo() << "quit file request : " << ZmHttpManager::logUrl(m_url);
    m_quit = true;
    m_timeoutTimer->stop();
    if (m_reply && !m_reply->isFinished()) {
        if (!writeBytes(true)) // keep what arrived for the next attempt
            return;
        m_reply->abort();
        return;
    }
    m_done = true;
    emit onQuit();
    emit onFinish();
}
