#include "zmhttpfilerequest.h"

#include "zmhttplog.h"
#include "zmhttpmanager.h"
#include "zmresumerecords.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QRegularExpression>
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <algorithm>

namespace {
int g_pollMs = 2000;
int g_windowMs = 5000;
qint64 (*g_clock)() = nullptr;
const int kFlushBytes = 1024000;
const int kMaxValidatorChars = 256;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Only the body of these answers is the file (or a part of it).
bool carriesFile(int status)
{
    return status == 200 || status == 206;
}

qint64 fileSize(const QString &path)
{
    const QFileInfo info(path);
    return info.isFile() ? info.size() : 0;
}

QString iniPath(const QString &localPath)
{
    return localPath + QStringLiteral(".ini");
}

QString validatorKey(const QString &localPath)
{
    return QStringLiteral("validator/%1").arg(QFileInfo(localPath).baseName());
}

// A validator goes back to the server as a header: printable ASCII only.
bool isUsableValidator(const QByteArray &v)
{
    if (v.isEmpty() || v.size() > kMaxValidatorChars)
        return false;
    return std::all_of(v.begin(), v.end(), [](char c) { return c >= 0x20 && c < 0x7f; });
}

QByteArray storedValidator(const QString &localPath)
{
    const QByteArray v = ZmResumeRecords::value(iniPath(localPath), validatorKey(localPath)).toByteArray();
    return isUsableValidator(v) ? v : QByteArray();
}

bool isEntityTag(const QByteArray &v)
{
    return v.startsWith('"');
}

// What a later If-Range may carry: a strong ETag, else the Last-Modified date.
QByteArray replyValidator(const QNetworkReply *reply)
{
    const QByteArray etag = reply->rawHeader("ETag").trimmed();
    if (isEntityTag(etag) && isUsableValidator(etag))
        return etag;
    const QByteArray modified = reply->rawHeader("Last-Modified").trimmed();
    return isUsableValidator(modified) ? modified : QByteArray();
}

// The answer names another version of the file than the recorded validator.
bool isOtherVersion(const QByteArray &recorded, const QNetworkReply *reply)
{
    const QByteArray now = reply->rawHeader(isEntityTag(recorded) ? "ETag" : "Last-Modified").trimmed();
    return !now.isEmpty() && now != recorded;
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

bool ZmHttpFileRequest::isAllowedScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QNetworkRequest ZmHttpFileRequest::fileRequest(const QUrl &url, const QString &localPath, const QString &tempPath)
{
    QNetworkRequest request(url);
    request.setSslConfiguration(ZmHttpManager::sslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    const qint64 offset = fileSize(tempPath);
    request.setRawHeader("Range", QStringLiteral("bytes=%1-").arg(offset).toLatin1());
    // Byte offsets refer to the file itself, never to a compressed form.
    request.setRawHeader("Accept-Encoding", "identity");
    if (offset > 0) {
        const QByteArray validator = storedValidator(localPath);
        if (!validator.isEmpty())
            request.setRawHeader("If-Range", validator);
    }
    return request;
}

ZmHttpFileRequest::ZmHttpFileRequest(QNetworkReply *reply, const QString &url, const QString &localPath,
                                     const QString &tempPath, int timeoutMs)
    : ZmHttpOutcome(reply, url, NetworkError,
                    isAllowedScheme(QUrl(url)) ? QNetworkReply::NetworkSessionFailedError
                                               : QNetworkReply::ProtocolUnknownError,
                    QStringLiteral("network error !")),
      m_timeoutTimer(new QTimer(this)), m_tempPath(tempPath), m_localPath(localPath), m_timeoutMs(timeoutMs)
{
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, &ZmHttpFileRequest::onTimeout);
    qInfo() << "request file : " << m_localPath << "url : " << ZmHttpManager::logUrl(m_url);
    if (!m_reply) {
        if (!isAllowedScheme(QUrl(url)))
            qCWarning(lcZmHttp) << "download refused, not an http(s) address:" << QUrl(url).scheme();
        return;
    }
    startTransfer();
    m_pollTimerId = startTimer(g_pollMs, Qt::CoarseTimer);
}

ZmHttpFileRequest::~ZmHttpFileRequest()
{
    m_timeoutTimer->stop();
}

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

// Once the answer's start has been checked its status is known to carry the
// file: the reads that follow skip the attribute look-up.
bool ZmHttpFileRequest::replyCarriesFile() const
{
    return m_replyChecked || carriesFile(httpStatus());
}

void ZmHttpFileRequest::stopChecks()
{
    // What the outcome reports is on disk, the resume record included.
    ZmResumeRecords::flush();
    m_timeoutTimer->stop();
    if (m_pollTimerId) {
        killTimer(m_pollTimerId);
        m_pollTimerId = 0;
    }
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
        ZmResumeRecords::remove(iniPath(m_localPath));
    if (QFileInfo(m_localPath).isFile())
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

void ZmHttpFileRequest::recordValidator(const QByteArray &validator)
{
    if (validator.isEmpty())
        return;
    ZmResumeRecords::setValue(iniPath(m_localPath), validatorKey(m_localPath), validator);
}

// The first look at an answer that carries the file. A server that ignores
// the range, or whose file changed (If-Range), sends the whole file (200): the
// partial file is started over. A range that does not start where the
// partial file ends, or that belongs to another version, cannot be used.
bool ZmHttpFileRequest::checkReplyStart()
{
    if (m_replyChecked)
        return true;
    const int status = httpStatus();
    if (!carriesFile(status))
        return true;
    m_replyChecked = true;
    if (status == 200) {
        if (m_startOffset > 0) {
            qCInfo(lcZmHttp) << "server sent the whole file, starting it over:" << m_localPath;
            restartFile();
        }
        // The record's reads come before its writes: a read waits for the
        // writes queued before it.
        learnTotal(m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
        recordValidator(replyValidator(m_reply));
        return true;
    }
    static const QRegularExpression range(QStringLiteral("^bytes (\\d+)-(\\d+)/(\\d+|\\*)$"));
    const auto m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
    const QByteArray recorded = storedValidator(m_localPath);
    const bool misplaced = m.hasMatch() && m.captured(1).toLongLong() != m_startOffset;
    const bool otherVersion = !recorded.isEmpty() && isOtherVersion(recorded, m_reply);
    if (misplaced || otherVersion) {
        qCWarning(lcZmHttp) << "range does not continue the partial file:" << m_localPath;
        restartFile();
        m_error = true;
        m_reply->abort();
        fail(NetworkError, QNetworkReply::UnknownContentError, QStringLiteral("network error !"));
        return false;
    }
    learnTotal(m_reply->header(QNetworkRequest::ContentLengthHeader).toLongLong());
    if (recorded.isEmpty())
        recordValidator(replyValidator(m_reply));
    return true;
}

void ZmHttpFileRequest::restartFile()
{
    m_buffer.clear();
    QFile::remove(m_tempPath);
    ZmResumeRecords::remove(iniPath(m_localPath));
    m_startOffset = 0;
    m_totalBytes = 0;
    m_lastMs = 0; // the stall check samples anew
}

void ZmHttpFileRequest::onReadyRead()
{
    if (ended() || !m_reply)
        return;
    if (!replyCarriesFile()) {
        m_reply->readAll(); // a redirect or an error page is not the file
        return;
    }
    if (!checkReplyStart())
        return;
    // Straight into the write buffer, which keeps its room between writes.
    const qint64 available = m_reply->bytesAvailable();
    if (available > 0) {
        const int held = m_buffer.size();
        if (m_buffer.capacity() < held + available)
            m_buffer.reserve(int(qMax<qint64>(kFlushBytes, held + available)));
        m_buffer.resize(held + int(available));
        const qint64 got = m_reply->read(m_buffer.data() + held, available);
        m_buffer.resize(held + int(qMax<qint64>(got, 0)));
    }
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
        m_buffer.resize(0);
        if (written)
            return true;
    }
    m_error = true;
    if (m_reply)
        m_reply->abort();
    QFile::remove(m_tempPath);
    qWarning() << "write file error !";
    fail(FileError, -10001, QStringLiteral("write file error !"));
    return false;
}

// The full size, once per transfer: the recorded one, else the end of the
// content range, or what is on disk plus what this answer carries. An
// unknown size is not recorded.
void ZmHttpFileRequest::learnTotal(qint64 bytesTotal)
{
    if (m_totalBytes != 0)
        return;
    const qint64 stored = ZmResumeRecords::value(iniPath(m_localPath), iniKey()).toString().toLongLong();
    if (stored > 0) {
        m_totalBytes = stored;
        return;
    }
    static const QRegularExpression range(QStringLiteral("/(\\d+)$"));
    const auto m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")));
    qint64 total = 0;
    if (m.hasMatch())
        total = m.captured(1).toLongLong();
    else if (bytesTotal > 0)
        total = m_startOffset + bytesTotal;
    if (total > 0) {
        m_totalBytes = total;
        ZmResumeRecords::setValue(iniPath(m_localPath), iniKey(), QString::number(total));
    }
}

void ZmHttpFileRequest::onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal)
{
    if (ended() || !replyCarriesFile())
        return;
    if (!checkReplyStart())
        return;
    learnTotal(bytesTotal);
    const float progress = m_totalBytes > 0 ? float(double(bytesReceived + m_startOffset) / double(m_totalBytes)) : 0.0f;
    // Reported for every read: build the line only when it is logged.
    if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qDebug() << "request file : " << ZmHttpManager::logUrl(m_url) << " progress :" << progress;
    emit onProgress(progress);
}

// The transfer must go on at a minimum rate: a trickle is a stall too.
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
        if (bytes - m_lastBytes < kMinBytesPerWindow) {
            onTimeout();
            return;
        }
        m_lastMs = now;
        m_lastBytes = bytes;
    }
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

// A 416 answer whose size is what the partial file already holds: the file is
// complete (an empty file is answered so to "bytes=0-").
bool ZmHttpFileRequest::rangeEndsWithPartialFile() const
{
    static const QRegularExpression range(QStringLiteral("^bytes \\*/(\\d+)$"));
    const auto m = range.match(QString::fromLatin1(m_reply->rawHeader("Content-Range")).trimmed());
    return m.hasMatch() && m.captured(1).toLongLong() == fileSize(m_tempPath) && m_buffer.isEmpty();
}

void ZmHttpFileRequest::onReplyError(QNetworkReply::NetworkError code)
{
    if (ended())
        return;
    m_timeoutTimer->stop();
    if (httpStatus() == 416 && m_reply && rangeEndsWithPartialFile()) {
        completeFile();
        return;
    }
    m_error = true;
    if (httpStatus() == 416) {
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
    // never leads from TLS to plain HTTP, nor to anything but http(s).
    QUrl next = m_reply->url().resolved(target);
    if (next.scheme() == QLatin1String("http"))
        next.setScheme(QStringLiteral("https"));
    if (!isAllowedScheme(next) || next.host().isEmpty()) {
        m_error = true;
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath
                << "redirect refused:" << next.scheme();
        fail(NetworkError, QNetworkReply::ProtocolUnknownError, QStringLiteral("network error !"));
        return true;
    }
    m_url = next.toString();

    QNetworkAccessManager *manager = m_reply->manager();
    m_reply->disconnect(this);
    m_reply->deleteLater();
    m_reply = manager->get(fileRequest(next, m_localPath, m_tempPath));
    startTransfer();
    // The stall check goes on for the new reply.
    m_lastMs = 0;
    if (!m_pollTimerId)
        m_pollTimerId = startTimer(g_pollMs, Qt::CoarseTimer);
    return true;
}

// The transfer is complete: the temporary file becomes the target. A target
// that cannot be replaced (a folder, say) fails; the data stays in the
// temporary file.
void ZmHttpFileRequest::completeFile()
{
    if (!writeBytes(true))
        return;
    if (QFileInfo(m_localPath).isFile())
        QFile::remove(m_localPath);
    const bool renamed = QFile::rename(m_tempPath, m_localPath);
    if (!renamed || !QFileInfo(m_localPath).isFile()) {
        qInfo() << "request file failed, target not written :" << m_localPath;
        fail(FileError, -10001, QStringLiteral("file parse error !"));
        return;
    }
    ZmResumeRecords::remove(iniPath(m_localPath));
    qInfo() << "request file success :" << ZmHttpManager::logUrl(m_url) << m_localPath;
    settle();
    emit onSuccess(QString::fromUtf8(m_result));
    emit onFinish();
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
        reportQuit();
        return;
    }
    if (m_error || m_timeout)
        return;
    if (!carriesFile(httpStatus())) {
        // Finished without error, yet no file came (a redirect without a target, 204, 304...).
        m_error = true;
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath
                << "no file in the answer, status" << httpStatus();
        fail(NetworkError, QNetworkReply::UnknownContentError, QStringLiteral("network error !"));
        return;
    }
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
    completeFile();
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
    reportQuit();
}
