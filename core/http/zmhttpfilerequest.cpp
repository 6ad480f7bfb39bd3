#include "zmhttpfilerequest.h"

#include "zmdownloadtransport.h"
#include "zmhttplog.h"
#include "zmhttpmanager.h"
#include "zmresumerecords.h"
#include "utils/zmappconfig.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSet>
#include <QNetworkReply> // its error codes only
#include <QTimer>
#include <QTimerEvent>
#include <QUrl>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <limits>
#include <mutex>
#include <thread>

namespace {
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

QString iniKey(const QString &localPath)
{
    return QStringLiteral("download/%1").arg(QFileInfo(localPath).baseName());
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

QByteArray headField(const ZmDownloadHead &head, const char *name)
{
    return QByteArray::fromStdString(head.field(name));
}

// What a later If-Range may carry: a strong ETag, else the Last-Modified date.
QByteArray replyValidator(const ZmDownloadHead &head)
{
    const QByteArray etag = headField(head, "ETag");
    if (isEntityTag(etag) && isUsableValidator(etag))
        return etag;
    const QByteArray modified = headField(head, "Last-Modified");
    return isUsableValidator(modified) ? modified : QByteArray();
}

// The answer names another version of the file than the recorded validator.
bool isOtherVersion(const QByteArray &recorded, const ZmDownloadHead &head)
{
    const QByteArray now = headField(head, isEntityTag(recorded) ? "ETag" : "Last-Modified");
    return !now.isEmpty() && now != recorded;
}

// The announced body size; -1 when the answer has none (or a bad one).
qint64 contentLength(const ZmDownloadHead &head)
{
    bool ok = false;
    const qint64 n = headField(head, "Content-Length").toLongLong(&ok);
    return ok && n >= 0 ? n : -1;
}

// The full size recorded by the file's first answer; 0 when none is.
qint64 storedTotal(const QString &localPath)
{
    return ZmResumeRecords::value(iniPath(localPath), iniKey(localPath)).toString().toLongLong();
}

// The number that `text` spells in ASCII digits alone, at most `maxDigits` of
// them; -1 when it is anything else (a sign, a space, nothing). Header values
// are read so, without a regular expression engine, which a download would
// otherwise load and compile for three fixed forms.
qint64 decimal(const QByteArray &text, int maxDigits = std::numeric_limits<int>::max())
{
    if (text.isEmpty() || text.size() > maxDigits
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return -1;
    bool ok = false;
    const qint64 n = text.toLongLong(&ok);
    return ok ? n : 0; // too large for a size: read as 0, never as a size
}

// The part of the file a 206 answer carries, "bytes first-last/total" (total
// -1 for "*").
struct PartRange
{
    qint64 first = 0;
    qint64 last = 0;
    qint64 total = -1;
};
// False when the answer names no part, or none that can be.
bool partRange(const ZmDownloadHead &head, PartRange *part)
{
    // Numbers of at most 18 digits: each fits a file size.
    const int kMaxDigits = 18;
    const QByteArray value = headField(head, "Content-Range");
    if (value.size() < 6 || value.left(6).toLower() != "bytes ")
        return false;
    const QByteArray range = value.mid(6);
    const int dash = range.indexOf('-');
    const int slash = range.indexOf('/', dash + 1);
    if (dash < 0 || slash < 0)
        return false;
    const QByteArray total = range.mid(slash + 1);
    part->first = decimal(range.left(dash), kMaxDigits);
    part->last = decimal(range.mid(dash + 1, slash - dash - 1), kMaxDigits);
    part->total = total == "*" ? -1 : decimal(total, kMaxDigits);
    if (part->first < 0 || part->last < 0 || (total != "*" && part->total < 0))
        return false;
    return part->first <= part->last && (part->total < 0 || part->last < part->total);
}

// The body is the file's bytes as they are: an encoded one (gzip...) is not,
// and its offsets are not the file's.
bool isEncoded(const ZmDownloadHead &head)
{
    const QByteArray encoding = headField(head, "Content-Encoding").trimmed();
    return !encoding.isEmpty() && encoding.toLower() != "identity";
}

// The partial file and its records start over.
void restartFile(const QString &localPath, const QString &tempPath)
{
    QFile::remove(tempPath);
    ZmResumeRecords::remove(iniPath(localPath));
}

// The error an HTTP status stands for, as the network layer names it.
QNetworkReply::NetworkError statusError(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        return status > 500 ? QNetworkReply::UnknownServerError : QNetworkReply::UnknownContentError;
    }
}

// A certificates file larger than this is not read.
const qint64 kMaxCaFileBytes = 4 * 1024 * 1024;

// The certificates of the PEM file that the start-up option "caCertificates"
// names, which a download trusts besides the system's, as the transport takes
// them: each certificate block whose content is a DER structure, nothing else
// of the file. Empty (the system's alone) when the file has none. Read on the
// worker, without Qt Network: a download neither loads the network module nor
// waits for it.
std::string configuredPem(const QString &path)
{
    static const QByteArray begin("-----BEGIN CERTIFICATE-----"), end("-----END CERTIFICATE-----");
    std::string pem;
    QFile f(path);
    if (f.open(QIODevice::ReadOnly) && f.size() <= kMaxCaFileBytes) {
        const QByteArray data = f.read(kMaxCaFileBytes);
        for (int at = data.indexOf(begin); at >= 0; at = data.indexOf(begin, at)) {
            const int bodyAt = at + begin.size();
            const int endAt = data.indexOf(end, bodyAt);
            if (endAt < 0)
                break;
            QByteArray base64;
            for (int i = bodyAt; i < endAt; ++i)
                if (!std::isspace(static_cast<unsigned char>(data.at(i))))
                    base64 += data.at(i);
            const auto der = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            if (der && der.decoded.size() > 2 && der.decoded.at(0) == 0x30) {
                // Written anew in lines of 64, as PEM readers expect.
                const QByteArray text = der.decoded.toBase64();
                pem += begin.toStdString() + '\n';
                for (int i = 0; i < text.size(); i += 64)
                    pem += text.mid(i, 64).toStdString() + '\n';
                pem += end.toStdString() + '\n';
            }
            at = endAt + end.size();
        }
    }
    if (pem.empty())
        qCWarning(lcZmHttp) << "no certificate could be read from" << QFileInfo(path).fileName();
    return pem;
}

ZmDownloadTransport *makeTransport(std::string *error)
{
    static const ZmDownloadTransportMake make =
        zmSideModuleEntry<ZmDownloadTransportMake>(ZM_DOWNLOAD_MODULE, ZM_DOWNLOAD_ENTRY, error);
    if (!make) {
        if (error && error->empty())
            *error = ZM_DOWNLOAD_MODULE " could not be loaded";
        return nullptr;
    }
    ZmDownloadTransport *t = make();
    if (!t && error)
        *error = "no transport";
    return t;
}

// The targets of the downloads under way, on the thread that makes them: two
// transfers into one temporary file would mix their bytes, and the first to
// end would hand on a file that the other still writes to.
QSet<QString> &targetsInUse()
{
    static QSet<QString> targets;
    return targets;
}
} // namespace

// One download's worker: runs each GET on a thread of its own, checks the
// answer's start, writes the body to the temporary file as it comes and
// reports progress and the end of the answer to the request. Between two GETs
// (and once stopped) only the request's thread touches it.
class ZmHttpFileRequest::Worker final : public ZmDownloadSink
{
public:
    struct End
    {
        ZmDownloadResult result;
        ZmDownloadHead head;     // status 0: no answer came
        qint64 startOffset = 0;  // where the answer's body went in the temporary file
        qint64 written = 0;      // body bytes of the answer written there
        bool mismatch = false;   // the body cannot go to the partial file (its range, its encoding)
        bool writeFailed = false;
        bool tooLarge = false;   // the answer announced or brought more than the byte cap
    };

    Worker(ZmHttpFileRequest *owner, const QString &localPath, const QString &tempPath, qint64 maxBytes)
        : m_owner(owner), m_localPath(localPath), m_tempPath(tempPath), m_maxBytes(maxBytes)
    {
    }

    ~Worker()
    {
        stop();
        join();
    }

    // Starts one GET, the partial file being `startOffset` bytes long; the
    // certificates of the file `caPath` (when named) are trusted besides the
    // system's.
    void start(ZmDownloadGet get, qint64 startOffset, const QString &caPath)
    {
        join();
        m_end = End();
        m_startOffset = startOffset;
        m_done = 0;
        m_lastPostMs = 0;
        m_posted = false;
        m_bytesSincePost = false;
        m_thread = std::thread([this, get = std::move(get), caPath]() mutable {
            if (!caPath.isEmpty())
                get.caPem = configuredPem(caPath);
            run(get);
        });
    }

    // From the request's thread: the running GET ends soon, and no other
    // starts. join() then waits for the last write.
    void stop()
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopped.store(true);
        if (m_transport)
            m_transport->stop();
    }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    bool stopped() const { return m_stopped.load(); }
    // Body bytes of the file taken over all GETs: the stall check's measure.
    qint64 received() const { return m_received.load(std::memory_order_relaxed); }
    // After join().
    const End &end() const { return m_end; }
    // After join(): the size is learnt anew.
    void forgetTotal() { m_totalBytes = 0; }

private:
    void run(const ZmDownloadGet &get)
    {
        if (!m_transport) {
            std::string error;
            std::unique_ptr<ZmDownloadTransport> t(makeTransport(&error));
            std::lock_guard<std::mutex> lock(m_mutex);
            m_transport = std::move(t);
            if (!m_transport)
                m_end.result.error = error;
            else if (m_stopped.load())
                m_transport->stop();
        }
        if (m_transport)
            m_end.result = m_transport->get(get, *this);
        m_file.reset();
        m_end.startOffset = m_startOffset;
        m_end.written = m_done;
        // The last piece of the file's answer, whatever the throttle held back.
        if (m_bytesSincePost && !m_stopped.load())
            postProgress();
        QMetaObject::invokeMethod(m_owner, [owner = m_owner] { owner->onTransferEnded(); }, Qt::QueuedConnection);
    }

    bool onHead(const ZmDownloadHead &head) override
    {
        m_end.head = head;
        // A redirect or an error page is not the file: the request decides
        // from the head alone.
        if (!carriesFile(head.status) || m_stopped.load())
            return false;
        if (isEncoded(head)) {
            qCWarning(lcZmHttp) << "answer body is encoded, not the file:" << m_localPath;
            m_end.mismatch = true;
            return false;
        }
        if (m_maxBytes > 0 && contentLength(head) > m_maxBytes - m_startOffset) {
            m_end.tooLarge = true;
            return false;
        }
        bool truncate = false;
        if (head.status == 200) {
            // A server that ignores the range, or whose file changed
            // (If-Range), sends the whole file: the partial file starts over.
            if (m_startOffset > 0) {
                qCInfo(lcZmHttp) << "server sent the whole file, starting it over:" << m_localPath;
                restartFile(m_localPath, m_tempPath);
                m_startOffset = 0;
                m_totalBytes = 0;
                truncate = true;
            }
            // The record's reads come before its writes: a read waits for the
            // writes queued before it.
            learnTotal(head);
            recordValidator(replyValidator(head));
        } else {
            // A range that does not start where the partial file ends, that
            // is not named, or that belongs to another version (its validator
            // or its size is not the recorded one) cannot be used.
            PartRange part;
            const bool named = partRange(head, &part);
            const QByteArray recorded = storedValidator(m_localPath);
            const qint64 recordedTotal = m_startOffset > 0 ? storedTotal(m_localPath) : 0;
            const bool misplaced = !named || part.first != m_startOffset
                || (recordedTotal > 0 && part.total >= 0 && part.total != recordedTotal);
            if (misplaced || (!recorded.isEmpty() && isOtherVersion(recorded, head))) {
                qCWarning(lcZmHttp) << "range does not continue the partial file:" << m_localPath;
                restartFile(m_localPath, m_tempPath);
                m_totalBytes = 0;
                m_end.mismatch = true;
                return false;
            }
            learnTotal(head);
            if (recorded.isEmpty())
                recordValidator(replyValidator(head));
        }
        // Unbuffered: each piece goes to the file as it is, without a copy.
        m_file.reset(new QFile(m_tempPath));
        const QIODevice::OpenMode mode = QIODevice::WriteOnly | QIODevice::Unbuffered
            | (truncate ? QIODevice::Truncate : QIODevice::Append);
        if (!m_file->open(mode)) {
            m_end.writeFailed = true;
            return false;
        }
        return true;
    }

    bool onBody(const char *data, size_t size) override
    {
        if (m_stopped.load(std::memory_order_relaxed))
            return false;
        // Nothing beyond the cap reaches the disk, whatever the answer said.
        if (m_maxBytes > 0 && qint64(size) > m_maxBytes - m_startOffset - m_done) {
            m_end.tooLarge = true;
            return false;
        }
        if (m_file->write(data, qint64(size)) != qint64(size)) {
            m_end.writeFailed = true;
            return false;
        }
        m_done += qint64(size);
        m_received.fetch_add(qint64(size), std::memory_order_relaxed);
        m_bytesSincePost = true;
        const qint64 now = m_owner->progressClockMs();
        if (!m_posted || now - m_lastPostMs >= kProgressIntervalMs) {
            m_lastPostMs = now;
            postProgress();
        }
        return true;
    }

    void postProgress()
    {
        m_posted = true;
        m_bytesSincePost = false;
        const qint64 onDisk = m_startOffset + m_done;
        const float progress = m_totalBytes > 0 ? float(double(onDisk) / double(m_totalBytes)) : 0.0f;
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, progress] { owner->onWorkerProgress(progress); }, Qt::QueuedConnection);
    }

    void recordValidator(const QByteArray &validator)
    {
        if (!validator.isEmpty())
            ZmResumeRecords::setValue(iniPath(m_localPath), validatorKey(m_localPath), validator);
    }

    // The full size, once: the recorded one, else the end of the content
    // range, or what is on disk plus what this answer carries. An unknown
    // size is not recorded.
    void learnTotal(const ZmDownloadHead &head)
    {
        m_done = 0;
        if (m_totalBytes != 0)
            return;
        const qint64 stored = storedTotal(m_localPath);
        if (stored > 0) {
            m_totalBytes = stored;
            return;
        }
        // The size after the range's last "/", when it is a number.
        const QByteArray range = headField(head, "Content-Range");
        const qint64 named = decimal(range.mid(range.lastIndexOf('/') + 1));
        const qint64 length = contentLength(head);
        qint64 total = 0;
        if (range.contains('/') && named >= 0)
            total = named;
        else if (length > 0 && length <= std::numeric_limits<qint64>::max() - m_startOffset)
            total = m_startOffset + length;
        if (total > 0) {
            m_totalBytes = total;
            ZmResumeRecords::setValue(iniPath(m_localPath), iniKey(m_localPath), QString::number(total));
        }
    }

    ZmHttpFileRequest *const m_owner;
    const QString m_localPath;
    const QString m_tempPath;
    const qint64 m_maxBytes;
    std::thread m_thread;
    std::mutex m_mutex; // m_transport while a GET may run
    std::unique_ptr<ZmDownloadTransport> m_transport;
    std::atomic<bool> m_stopped{false};
    std::atomic<qint64> m_received{0};
    // The worker thread's own while a GET runs.
    End m_end;
    std::unique_ptr<QFile> m_file; // made and closed on the worker thread
    qint64 m_startOffset = 0;
    qint64 m_totalBytes = 0;
    qint64 m_done = 0; // body bytes of this answer
    qint64 m_lastPostMs = 0;
    bool m_posted = false;
    bool m_bytesSincePost = false;
};

qint64 ZmHttpFileRequest::stallClockMs() const
{
    return m_options.clock ? m_options.clock() : QDateTime::currentMSecsSinceEpoch();
}

qint64 ZmHttpFileRequest::progressClockMs() const
{
    if (m_options.clock)
        return m_options.clock();
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

bool ZmHttpFileRequest::isAllowedScheme(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("https") || scheme == QLatin1String("http");
}

QList<QPair<QByteArray, QByteArray>> ZmHttpFileRequest::fileHeaders(const QString &localPath, const QString &tempPath)
{
    QList<QPair<QByteArray, QByteArray>> headers;
    const qint64 offset = fileSize(tempPath);
    headers.append(qMakePair(QByteArray("Range"), QStringLiteral("bytes=%1-").arg(offset).toLatin1()));
    // Byte offsets refer to the file itself, never to a compressed form.
    headers.append(qMakePair(QByteArray("Accept-Encoding"), QByteArray("identity")));
    if (offset > 0) {
        const QByteArray validator = storedValidator(localPath);
        if (!validator.isEmpty())
            headers.append(qMakePair(QByteArray("If-Range"), validator));
    }
    return headers;
}

ZmHttpFileRequest::ZmHttpFileRequest(const QString &url, const QString &localPath, const QString &tempPath,
                                     int timeoutMs, bool allowed, qint64 maxBytes,
                                     const ZmHttpDownloadOptions &options)
    : ZmHttpOutcome(url), m_options(options), m_worker(new Worker(this, localPath, tempPath, qMax<qint64>(0, maxBytes))),
      m_timeoutTimer(new QTimer(this)), m_tempPath(tempPath), m_localPath(localPath), m_timeoutMs(timeoutMs),
      m_maxBytes(qMax<qint64>(0, maxBytes))
{
    m_timeoutTimer->setSingleShot(true);
    connect(m_timeoutTimer, &QTimer::timeout, this, &ZmHttpFileRequest::onTimeout);
    qInfo() << "request file : " << m_localPath << "url : " << ZmHttpManager::logUrl(m_url);
    if (!allowed) {
        const bool scheme = isAllowedScheme(QUrl(url));
        if (!scheme)
            qCWarning(lcZmHttp) << "download refused, not an http(s) address:" << QUrl(url).scheme();
        failLater(NetworkError, scheme ? QNetworkReply::NetworkSessionFailedError : QNetworkReply::ProtocolUnknownError,
                  QStringLiteral("network error !"));
        return;
    }
    const QString target = QDir::cleanPath(QFileInfo(localPath).absoluteFilePath());
    if (targetsInUse().contains(target)) {
        qInfo() << "request file refused, the target is being downloaded already :" << m_localPath;
        failLater(FileError, -10001, QStringLiteral("write file error !"));
        return;
    }
    targetsInUse().insert(target);
    m_target = target;
    // The worker never outlives the application object.
    if (QCoreApplication *app = QCoreApplication::instance())
        connect(app, &QObject::destroyed, this, [this] { stopTransfer(); });
    startTransfer();
    m_pollTimerId = startTimer(m_options.stallPollMs, Qt::CoarseTimer);
}

ZmHttpFileRequest::~ZmHttpFileRequest()
{
    stopTransfer();
    m_timeoutTimer->stop();
    discardPartial();
    releaseTarget();
}

void ZmHttpFileRequest::discardPartial()
{
    // Only while this download holds its target: another one may write there.
    if (m_maxBytes > 0 && !m_target.isEmpty())
        restartFile(m_localPath, m_tempPath);
}

void ZmHttpFileRequest::releaseTarget()
{
    if (!m_target.isEmpty())
        targetsInUse().remove(m_target);
    m_target.clear();
}

QString ZmHttpFileRequest::localPath() const { return m_localPath; }
QString ZmHttpFileRequest::url() const { return m_url; }
void ZmHttpFileRequest::setTimeout(int timeoutMs) { m_timeoutMs = timeoutMs; }

void ZmHttpFileRequest::stopChecks()
{
    // The worker has ended before any outcome is decided.
    discardPartial();
    // What the outcome reports is on disk, the resume record included.
    ZmResumeRecords::flush();
    // The worker has ended with the outcome: the target is free again.
    releaseTarget();
    m_timeoutTimer->stop();
    if (m_pollTimerId) {
        killTimer(m_pollTimerId);
        m_pollTimerId = 0;
    }
}

void ZmHttpFileRequest::stopTransfer()
{
    m_worker->stop();
    m_worker->join();
}

// One GET of the file from m_url, on the worker.
void ZmHttpFileRequest::startTransfer()
{
    if (m_maxBytes > 0)
        restartFile(m_localPath, m_tempPath); // whole or nothing: never resumed
    const qint64 startOffset = fileSize(m_tempPath);
    const QString folder = QFileInfo(m_tempPath).absolutePath();
    if (!QFileInfo::exists(folder))
        QDir().mkpath(folder);
    if (!QFileInfo::exists(m_tempPath))
        ZmResumeRecords::remove(iniPath(m_localPath));
    if (QFileInfo(m_localPath).isFile())
        QFile::remove(m_localPath);

    const QUrl target(m_url);
    ZmDownloadGet get;
    get.url = target.toEncoded().toStdString();
    for (const auto &field : fileHeaders(m_localPath, m_tempPath))
        get.headers.push_back((field.first + ": " + field.second).toStdString());
    m_worker->start(std::move(get), startOffset,
                    ZmAppConfig::instance().startupOption(QStringLiteral("caCertificates")));
    if (m_timeoutMs != 0)
        m_timeoutTimer->start(m_timeoutMs);
}

void ZmHttpFileRequest::onWorkerProgress(float progress)
{
    if (ended())
        return;
    if (QLoggingCategory::defaultCategory()->isDebugEnabled())
        qDebug() << "request file : " << ZmHttpManager::logUrl(m_url) << " progress :" << progress;
    emit onProgress(progress);
}

// The transfer must go on at a minimum rate: a trickle is a stall too.
void ZmHttpFileRequest::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_pollTimerId || ended())
        return;
    const qint64 now = stallClockMs();
    const qint64 bytes = m_worker->received();
    if (m_lastMs == 0) {
        m_lastMs = now;
        m_lastBytes = bytes;
        return;
    }
    if (now - m_lastMs > m_options.stallWindowMs) {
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
    stopTransfer(); // what arrived stays for the next attempt
    qInfo() << "request file time out : " << ZmHttpManager::logUrl(m_url) << m_localPath;
    fail(TimeoutError, -10000, QStringLiteral("download file out of time !"));
}

void ZmHttpFileRequest::failTransport(int kind, const QString &detail)
{
    m_error = true;
    if (kind == ZmDownloadResult::TlsPeer) {
        qInfo() << "request file ssl err : " << ZmHttpManager::logUrl(m_url) << m_localPath;
        qCWarning(lcZmHttp) << detail;
        fail(SslError, -10000, QStringLiteral("download ssl error !"));
        return;
    }
    QNetworkReply::NetworkError code = QNetworkReply::UnknownNetworkError;
    switch (kind) {
    case ZmDownloadResult::ConnectionRefused:
        code = QNetworkReply::ConnectionRefusedError;
        break;
    case ZmDownloadResult::HostNotFound:
        code = QNetworkReply::HostNotFoundError;
        break;
    case ZmDownloadResult::TimedOut:
        code = QNetworkReply::TimeoutError;
        break;
    case ZmDownloadResult::Closed:
        code = QNetworkReply::RemoteHostClosedError;
        break;
    case ZmDownloadResult::TlsHandshake:
        code = QNetworkReply::SslHandshakeFailedError;
        break;
    default:
        break;
    }
    qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath << int(code) << detail;
    fail(NetworkError, int(code), QStringLiteral("network error !"));
}

void ZmHttpFileRequest::onTransferEnded()
{
    m_worker->join();
    if (ended() || m_worker->stopped())
        return; // quit, timed out, or stopped with the manager: the stall check ends it
    const Worker::End &end = m_worker->end();
    const int status = end.head.status;
    // Text of the transport for the log: bounded, printable.
    const QString detail = QString::fromStdString(end.result.error).left(200);
    if (end.writeFailed) {
        m_error = true;
        QFile::remove(m_tempPath);
        qWarning() << "write file error !";
        fail(FileError, -10001, QStringLiteral("write file error !"));
        return;
    }
    if (end.tooLarge) {
        m_error = true;
        qInfo() << "request file refused, larger than" << m_maxBytes << "bytes :" << ZmHttpManager::logUrl(m_url);
        fail(FileError, kTooLarge, QStringLiteral("file too large !"));
        return;
    }
    if (end.mismatch) {
        m_error = true;
        fail(NetworkError, QNetworkReply::UnknownContentError, QStringLiteral("network error !"));
        return;
    }
    if (status == 0) {
        failTransport(end.result.kind, detail);
        return;
    }
    qInfo() << "file request status code : " << status;
    if (carriesFile(status)) {
        if (end.result.kind != ZmDownloadResult::Done) {
            failTransport(end.result.kind, detail);
            return;
        }
        // The partial file went away (or was replaced) during the answer:
        // what was written is not in it, and what is there is not the file.
        if (fileSize(m_tempPath) != end.startOffset + end.written) {
            m_error = true;
            restartFile(m_localPath, m_tempPath);
            m_worker->forgetTotal();
            qWarning() << "write file error ! the partial file changed during the transfer:" << m_localPath;
            fail(FileError, -10001, QStringLiteral("write file error !"));
            return;
        }
        // A connection closed early can look like a complete answer: the file
        // is complete only when it holds every byte the answer announced, and
        // a part of it (206) only when that part reaches the file's end.
        const qint64 length = contentLength(end.head);
        const qint64 received = fileSize(m_tempPath) - end.startOffset;
        bool cutShort = length >= 0 && received < length;
        if (status == 206) {
            PartRange part; // its start was checked with the head
            const bool named = partRange(end.head, &part);
            const qint64 partEnd = part.last + 1;
            if (!named || fileSize(m_tempPath) > partEnd) {
                // More than the part: what the file holds is not the file.
                m_error = true;
                restartFile(m_localPath, m_tempPath);
                m_worker->forgetTotal();
                qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath
                        << "body longer than its range";
                fail(NetworkError, QNetworkReply::UnknownContentError, QStringLiteral("network error !"));
                return;
            }
            cutShort = cutShort || fileSize(m_tempPath) < partEnd || (part.total >= 0 && partEnd < part.total);
        }
        if (cutShort) {
            m_error = true;
            qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath
                    << "body cut short";
            fail(NetworkError, QNetworkReply::RemoteHostClosedError, QStringLiteral("network error !"));
            return;
        }
        completeFile();
        return;
    }
    const QByteArray location = headField(end.head, "Location");
    if (isRedirect(status) && !location.isEmpty()) {
        followRedirect(location);
        return;
    }
    if (status == 416) {
        // A 416 answer whose size is what the partial file already holds: the
        // file is complete (an empty file is answered so to "bytes=0-").
        const QByteArray range = headField(end.head, "Content-Range");
        const qint64 size = range.startsWith("bytes */") ? decimal(range.mid(8)) : -1;
        if (size >= 0 && size == fileSize(m_tempPath)) {
            completeFile();
            return;
        }
        // The partial file does not fit the file on the server any more.
        restartFile(m_localPath, m_tempPath);
        m_worker->forgetTotal();
    }
    m_error = true;
    if (status >= 400) {
        const QNetworkReply::NetworkError code = statusError(status);
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath << int(code);
        fail(NetworkError, int(code), QStringLiteral("network error !"));
        return;
    }
    // Yet no file came (a redirect without a target, 204, 304...).
    qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath
            << "no file in the answer, status" << status;
    fail(NetworkError, QNetworkReply::UnknownContentError, QStringLiteral("network error !"));
}

bool ZmHttpFileRequest::followRedirect(const QByteArray &location)
{
    if (++m_redirects > kMaxRedirects) {
        m_error = true;
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath << "too many redirects";
        fail(NetworkError, QNetworkReply::TooManyRedirectsError, QStringLiteral("network error !"));
        return false;
    }
    // Relative targets resolve against the address that answered; a redirect
    // never leads from TLS to plain HTTP, nor to anything but http(s).
    QUrl next = QUrl(m_url).resolved(QUrl::fromEncoded(location));
    if (next.scheme() == QLatin1String("http"))
        next.setScheme(QStringLiteral("https"));
    if (!isAllowedScheme(next) || next.host().isEmpty() || !next.isValid()) {
        m_error = true;
        qInfo() << "request file network  err : " << ZmHttpManager::logUrl(m_url) << m_localPath
                << "redirect refused:" << next.scheme().left(20);
        fail(NetworkError, QNetworkReply::ProtocolUnknownError, QStringLiteral("network error !"));
        return false;
    }
    m_url = next.toString();
    startTransfer();
    // The stall check goes on for the new answer.
    m_lastMs = 0;
    return true;
}

// The transfer is complete: the temporary file becomes the target. A target
// that cannot be replaced (a folder, say) fails; the data stays in the
// temporary file.
void ZmHttpFileRequest::completeFile()
{
    // An empty file is made also when its answer had no body.
    if (!QFileInfo::exists(m_tempPath)) {
        QFile file(m_tempPath);
        if (!file.open(QIODevice::WriteOnly)) {
            m_error = true;
            qWarning() << "write file error !";
            fail(FileError, -10001, QStringLiteral("write file error !"));
            return;
        }
    }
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
    emit onSuccess(QString());
    emit onFinish();
}

void ZmHttpFileRequest::quit()
{
    if (ended())
        return;
    qInfo() << "quit file request : " << ZmHttpManager::logUrl(m_url);
    m_quit = true;
    m_timeoutTimer->stop();
    stopTransfer(); // what arrived stays for the next attempt
    reportQuit();
}
