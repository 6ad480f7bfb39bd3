/*
 * Signs object-storage requests, sends them and turns the replies into outcome objects. The public
 * calls funnel into Private::send, which builds path, signature and headers and runs one
 * connection per request; the callers then read what they need from the reply's headers or JSON
 * body. The resumable upload sits on top: a small file goes out in one PUT, a larger one is cut
 * into parts that several threads upload, with a checkpoint file from which a later call
 * continues. Cancelling works through a flag, a mutex and a set of running connections that send
 * shares with DisableRequest and EnableRequest.
 */
#include "osssdk.h"
#include "osshttp.h"

#include <QByteArray>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <exception>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace AlibabaCloud {
namespace OSS {

namespace {
std::atomic<int> g_sdkInitialized{0};

const char *const kCancelledCode = "RequestCancelled";
// Bounds the stack buffer of the body provider; a longer request from the HTTP client is served
// over several calls.
constexpr size_t kChunk = 64 * 1024;

// RFC 1123 date in GMT, independent of the process locale.
std::string httpDate()
{
    // Indexed by tm_wday and tm_mon, which both count from 0 with Sunday and January first.
    // strftime would take the names from the locale.
    static const char *const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    // The re-entrant form is needed because upload threads call this at the same time, and gmtime
    // shares one static result.
    gmtime_r(&now, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday], tm.tm_mday,
                  months[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// Unreserved characters stay as they are, and so do those in keep: "a b/c" becomes "a%20b/c" with
// "/" kept and "a%20b%2Fc" with nothing kept.
std::string percentEncode(const std::string &text, const char *keep)
{
    return QByteArray::fromStdString(text).toPercentEncoding(QByteArray(keep)).toStdString();
}

// A decimal size that fits 63 bits; false for anything else (no exception).
bool parseSize(const std::string &text, int64_t *value)
{
    // Eighteen digits cannot overflow: 999999999999999999 is below 2^63, about 9.22e18. On a false
    // return the caller's value is untouched.
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    *value = v;
    return true;
}

// Gives -1 for a missing path or a directory, so that an empty file, size 0, stays distinct from
// an unreadable one.
int64_t fileSizeOf(const std::string &path)
{
    const QFileInfo info(QFile::decodeName(QByteArray::fromStdString(path)));
    return info.isFile() ? int64_t(info.size()) : -1;
}

// One sub-resource of a request ("uploads", "partNumber=1", ...).
struct SubResource
{
    std::string name;
    std::string value;
    // False writes the bare name, as in "?uploads", with no "=" in either the signed text or the
    // URL.
    bool hasValue = true;
};

// Body of a request read from a stream, with transfer progress.
struct StreamBody
{
    // Both pointers are borrowed. send copies only the pointers, so the stream and the progress
    // object must live until it returns.
    std::istream *stream = nullptr;
    int64_t length = 0;
    const TransferProgress *progress = nullptr;
};

struct Reply
{
    // True only for a 2xx status. Without an answer, status stays 0 and error holds the reason.
    bool ok = false;
    int status = 0;
    HttpHeaders headers;
    std::string body;
    OssError error;

    std::string header(const char *name) const
    {
        const auto it = headers.find(name); // the header map compares names case-insensitively
        return it == headers.end() ? std::string() : it->second;
    }
    // A body that is not a JSON object yields an empty one, so missing fields read as empty
    // strings and arrays instead of failing.
    QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
};
} // namespace

namespace {
// The HTTP module, loaded by the first request and kept; null (every request
// fails) when it cannot be loaded.
ZmOssHttpConnect httpModule()
{
    // The language initialises this static once even when several upload threads arrive together.
    // A failed load is remembered too and not tried again.
    static const ZmOssHttpConnect connect = zmSideModuleEntry<ZmOssHttpConnect>(ZM_OSS_HTTP_MODULE, ZM_OSS_HTTP_ENTRY);
    return connect;
}
} // namespace

void InitializeSdk()
{
    g_sdkInitialized.fetch_add(1);
}

// Takes one count back but stops at zero. A plain decrement at 0 would leave -1, and the next
// InitializeSdk would then only reach 0 and still read as uninitialised. A failed exchange reloads
// v, so the loop tests the current count.
void ShutdownSdk()
{
    int v = g_sdkInitialized.load();
    while (v > 0 && !g_sdkInitialized.compare_exchange_weak(v, v - 1)) {
    }
}

bool IsSdkInitialized()
{
    return g_sdkInitialized.load() > 0;
}

struct OssClient::Private
{
    std::string origin;  // scheme://host[:port]
    std::string prefix;  // path before the bucket, no trailing '/'
    std::string keyId;
    std::string secret;
    ClientConfiguration conf;

    // Atomic because the body provider reads it between chunks without taking the mutex.
    std::atomic<bool> disabled{false};
    std::mutex mutex;
    // Guarded by the mutex and not owning: each connection belongs to the send call that entered
    // it, which takes it out before letting it go.
    std::set<HttpConnection *> running;

    static bool isCancelled(const Reply &r) { return r.error.Code() == kCancelledCode; }

    Reply send(const std::string &method, const std::string &bucket, const std::string &key,
               std::vector<SubResource> subs, const std::string &contentType, const std::string &body,
               const StreamBody *stream);

    PutObjectOutcome putFile(const std::string &bucket, const std::string &key, const std::string &filePath,
                             const TransferProgress *progress);
};

// Runs one request from signing to reply; a failure comes back as ok == false with error filled
// in. A non-null stream replaces body. Several threads may be in here at once, so everything but
// the flag, the mutex and the running set is local to the call.
Reply OssClient::Private::send(const std::string &method, const std::string &bucket, const std::string &key,
                               std::vector<SubResource> subs, const std::string &contentType,
                               const std::string &body, const StreamBody *stream)
{
    Reply reply;
    // An early way out before any signing or module loading. The check that closes the race with
    // DisableRequest comes later, under the mutex.
    if (disabled.load()) {
        reply.error = OssError(kCancelledCode, "the client's requests are disabled");
        return reply;
    }
    if (origin.empty() || bucket.empty()) {
        reply.error = OssError("InvalidArgument", "endpoint or bucket is empty");
        return reply;
    }

    // The service rebuilds the signed text with the sub-resources in name order, so "partNumber"
    // must come before "uploadId" whatever order the caller used.
    std::sort(subs.begin(), subs.end(), [](const SubResource &a, const SubResource &b) { return a.name < b.name; });
    std::string canonicalSubs;
    std::string query;
    for (const auto &s : subs) {
        // Chosen before canonicalSubs grows, since the query uses the same separator: nothing
        // before the first entry, "&" before later ones.
        const char *sep = canonicalSubs.empty() ? "" : "&";
        canonicalSubs += sep + s.name + (s.hasValue ? "=" + s.value : std::string());
        // The URL carries encoded values while the signed text keeps the raw ones; signing the
        // encoded form would not match for a value with reserved characters.
        query += sep + percentEncode(s.name, "") + (s.hasValue ? "=" + percentEncode(s.value, "") : std::string());
    }
    // The endpoint's path prefix is not part of the signed resource. An empty key gives
    // "/bucket/", which is what the listing of uploads signs.
    std::string resource = "/" + bucket + "/" + key;
    if (!canonicalSubs.empty())
        resource += "?" + canonicalSubs;

    // Taken once, because the signed date and the Date header must be the same text; two calls
    // could fall on either side of a second.
    const std::string date = httpDate();
    // The empty second line is the place of Content-MD5, which is not sent. The content type must
    // equal the header below, and is an empty line when there is none.
    const std::string toSign = method + "\n" + "" + "\n" + contentType + "\n" + date + "\n" + resource;
    const QByteArray signature = QMessageAuthenticationCode::hash(QByteArray::fromStdString(toSign),
                                                                  QByteArray::fromStdString(secret),
                                                                  QCryptographicHash::Sha1)
                                     .toBase64();

    HttpRequest req;
    req.method = method;
    // Slashes in the key stay as path separators, while one in the bucket would be encoded. With
    // the prefix "/base", key "a b/c" in bucket "b" gives "/base/b/a%20b/c".
    req.path = prefix + "/" + percentEncode(bucket, "") + "/" + percentEncode(key, "/") + (query.empty() ? "" : "?" + query);
    req.headers.emplace("Date", date);
    req.headers.emplace("Authorization", "OSS " + keyId + ":" + signature.toStdString());
    if (!contentType.empty())
        req.headers.emplace("Content-Type", contentType);

    if (stream) {
        const StreamBody sb = *stream;
        // Shared, because copying a std::function copies its captures and the provider is copied
        // on its way to the HTTP client; all copies must advance one count.
        auto transferred = std::make_shared<int64_t>(0);
        req.contentLength = size_t(sb.length);
        req.provider = [this, sb, transferred](size_t length, const HttpBodyWriter &write) {
            // Tested before every chunk, so a cancel also ends an upload while the body is being
            // produced.
            if (disabled.load())
                return false;
            char buf[kChunk];
            // A request for 200000 bytes is answered with 65536, and the client asks again for the
            // rest.
            const size_t n = std::min(length, kChunk);
            sb.stream->read(buf, std::streamsize(n));
            // A short read means that the file shrank or failed. Ending the request here avoids
            // sending fewer bytes than the announced content length.
            if (size_t(sb.stream->gcount()) != n)
                return false;
            if (!write(buf, n))
                return false;
            *transferred += int64_t(n);
            // Reported only after the writer accepted the chunk, so the count never includes bytes
            // it refused.
            if (sb.progress && sb.progress->Handler)
                sb.progress->Handler(n, *transferred, sb.length, sb.progress->UserData);
            return true;
        };
    } else {
        req.body = body;
        // Starting a multipart upload is a POST with no body, and a server may insist on a stated
        // length for it.
        if (body.empty() && (method == "PUT" || method == "POST"))
            req.headers.emplace("Content-Length", "0");
    }

    const ZmOssHttpConnect connect = httpModule();
    if (!connect) {
        reply.error = OssError("NetworkError", "the HTTP module " ZM_OSS_HTTP_MODULE " cannot be loaded");
        return reply;
    }
    // Declared outside the locked blocks so that the connection outlives its entry in the running
    // set.
    const std::unique_ptr<HttpConnection> client(connect(origin, conf.connectTimeoutMs, conf.requestTimeoutMs));
    {
        std::lock_guard<std::mutex> lock(mutex);
        // DisableRequest sets the flag and walks the set under this same mutex. A cancel therefore
        // either finds the connection registered or is noticed here; without this check one
        // arriving during the set-up would be missed.
        if (disabled.load()) {
            reply.error = OssError(kCancelledCode, "the client's requests are disabled");
            return reply;
        }
        running.insert(client.get());
    }
    // Runs without the mutex, otherwise DisableRequest could not get in to stop it and parallel
    // parts would wait for each other.
    HttpResult result = client->send(req);
    {
        // Removing the entry under the mutex keeps DisableRequest from calling stop on a
        // connection that is about to be destroyed.
        std::lock_guard<std::mutex> lock(mutex);
        running.erase(client.get());
        // A cancel that arrived before the answer was read wins.
        if (disabled.load()) {
            reply.error = OssError(kCancelledCode, "the request was cancelled");
            return reply;
        }
    }
    if (!result.answered) {
        reply.error = OssError("NetworkError", result.error);
        return reply;
    }
    reply.status = result.status;
    reply.headers = std::move(result.headers);
    reply.body = std::move(result.body);
    const std::string requestId = reply.header("x-oss-request-id");
    if (reply.status >= 200 && reply.status < 300) {
        reply.ok = true;
        // Even a success keeps the request id in error, so that callers can quote it when a 2xx
        // reply turns out to be malformed.
        reply.error = OssError(std::string(), std::string(), requestId);
        return reply;
    }
    // An error reply to HEAD has no body, and a proxy may answer with HTML. Both leave the fields
    // empty, and a 404 then reads "HttpError404".
    const QJsonObject err = reply.json();
    std::string code = err.value(QStringLiteral("code")).toString().toStdString();
    std::string message = err.value(QStringLiteral("message")).toString().toStdString();
    if (code.empty())
        code = "HttpError" + std::to_string(reply.status);
    if (message.empty())
        message = "HTTP status " + std::to_string(reply.status);
    reply.error = OssError(code, message, requestId);
    return reply;
}

PutObjectOutcome OssClient::Private::putFile(const std::string &bucket, const std::string &key,
                                             const std::string &filePath, const TransferProgress *progress)
{
    // This size becomes the content length. Bytes appended later are not sent, and a file that
    // shrinks fails in the provider's short read.
    const int64_t size = fileSizeOf(filePath);
    std::ifstream in(filePath, std::ios::binary);
    if (size < 0 || !in)
        return OssError("FileNotFound", "the local file cannot be read");
    StreamBody body{&in, size, progress};
    const Reply r = send("PUT", bucket, key, {}, "application/octet-stream", std::string(), &body);
    if (!r.ok)
        return r.error;
    return PutObjectResult(r.header("ETag"));
}

// Splits the endpoint into origin and path prefix. "host/base/" first gains the http scheme; the
// origin then ends at "host" and the prefix is "/base". An empty endpoint leaves the origin empty,
// which send refuses as an invalid argument.
OssClient::OssClient(const std::string &endpoint, const std::string &accessKeyId, const std::string &accessKeySecret,
                     const ClientConfiguration &configuration)
    : d(new Private)
{
    std::string ep = endpoint;
    if (!ep.empty() && ep.find("://") == std::string::npos)
        ep = "http://" + ep;
    const size_t hostStart = ep.find("://");
    if (hostStart != std::string::npos) {
        // Skips the three characters of "://", so that the scheme's own slashes are not taken for
        // the start of the path.
        const size_t slash = ep.find('/', hostStart + 3);
        d->origin = ep.substr(0, slash);
        if (slash != std::string::npos)
            d->prefix = ep.substr(slash);
        // send puts a "/" after the prefix, so a trailing one would double it; a bare "/" becomes
        // empty.
        while (!d->prefix.empty() && d->prefix.back() == '/')
            d->prefix.pop_back();
    }
    d->keyId = accessKeyId;
    d->secret = accessKeySecret;
    d->conf = configuration;
}

OssClient::~OssClient() = default;

PutObjectOutcome OssClient::PutObject(const std::string &bucket, const std::string &key, const std::string &filePath) const
{
    return d->putFile(bucket, key, filePath, nullptr);
}

// Asks with HEAD, so everything comes from headers. A missing size header gives length -1 and
// still succeeds, while one that is present but not a number is an error.
ObjectMetaDataOutcome OssClient::GetObjectMeta(const std::string &bucket, const std::string &key) const
{
    const Reply r = d->send("HEAD", bucket, key, {}, std::string(), std::string(), nullptr);
    if (!r.ok)
        return r.error;
    const std::string size = r.header("x-oss-object-size");
    int64_t length = -1;
    if (!size.empty() && !parseSize(size, &length))
        return OssError(kInvalidResponseCode, "the object size is not a number", r.error.RequestId());
    return ObjectMetaData(length, r.header("ETag"));
}

// False covers every failed request, a cancelled or unanswered one as well as a 404.
bool OssClient::DoesObjectExist(const std::string &bucket, const std::string &key) const
{
    return GetObjectMeta(bucket, key).isSuccess();
}

// Sends an empty key, which addresses the bucket itself, and returns the uploads named in that
// single reply.
ListMultipartUploadsOutcome OssClient::ListMultipartUploads(const ListMultipartUploadsRequest &request) const
{
    const Reply r = d->send("GET", request.Bucket(), std::string(), {{"uploads", "", false}}, std::string(),
                            std::string(), nullptr);
    if (!r.ok)
        return r.error;
    std::vector<MultipartUpload> uploads;
    for (const QJsonValue &v : r.json().value(QStringLiteral("uploads")).toArray()) {
        const QJsonObject o = v.toObject();
        uploads.push_back({o.value(QStringLiteral("key")).toString().toStdString(),
                           o.value(QStringLiteral("uploadId")).toString().toStdString()});
    }
    return ListMultipartUploadsResult(std::move(uploads));
}

ListPartsOutcome OssClient::ListParts(const ListPartsRequest &request) const
{
    const Reply r = d->send("GET", request.Bucket(), request.Key(), {{"uploadId", request.UploadId()}},
                            std::string(), std::string(), nullptr);
    if (!r.ok)
        return r.error;
    PartList parts;
    for (const QJsonValue &v : r.json().value(QStringLiteral("parts")).toArray()) {
        const QJsonObject o = v.toObject();
        // The size goes through double because toInt gives 0 for a value beyond 32 bits; a double
        // is exact up to 2^53.
        parts.emplace_back(o.value(QStringLiteral("partNumber")).toInt(),
                           o.value(QStringLiteral("etag")).toString().toStdString(),
                           int64_t(o.value(QStringLiteral("size")).toDouble()));
    }
    return ListPartsResult(std::move(parts));
}

InitiateMultipartUploadOutcome OssClient::InitiateMultipartUpload(const InitiateMultipartUploadRequest &request) const
{
    const Reply r = d->send("POST", request.Bucket(), request.Key(), {{"uploads", "", false}}, std::string(),
                            std::string(), nullptr);
    if (!r.ok)
        return r.error;
    const std::string id = r.json().value(QStringLiteral("uploadId")).toString().toStdString();
    // Later part requests can only be addressed by this id, so a 2xx reply without one counts as a
    // failure.
    if (id.empty())
        return OssError(kInvalidResponseCode, "the reply holds no upload id", r.error.RequestId());
    return InitiateMultipartUploadResult(id);
}

// Sends ContentLength bytes from the stream's current position, so the caller must have placed it
// at the start of the part. The returned ETag is needed again to complete the upload.
PutObjectOutcome OssClient::UploadPart(const UploadPartRequest &request) const
{
    // The second test catches a stream whose open or seek failed, before anything is sent.
    if (!request.Body() || !*request.Body())
        return OssError("InvalidArgument", "the part's stream cannot be read");
    StreamBody body{request.Body().get(), request.ContentLength(), &request.TransferProgress()};
    const Reply r = d->send("PUT", request.Bucket(), request.Key(),
                            {{"partNumber", std::to_string(request.PartNumber())}, {"uploadId", request.UploadId()}},
                            "application/octet-stream", std::string(), &body);
    if (!r.ok)
        return r.error;
    return PutObjectResult(r.header("ETag"));
}

// Sends the parts in the order of the request's list, in the form
// {"parts":[{"etag":"...","partNumber":1}]}.
CompleteMultipartUploadOutcome OssClient::CompleteMultipartUpload(const CompleteMultipartUploadRequest &request) const
{
    QJsonArray parts;
    for (const Part &p : request.PartList())
        parts.append(QJsonObject{{QStringLiteral("partNumber"), p.PartNumber()},
                                 {QStringLiteral("etag"), QString::fromStdString(p.ETag())}});
    const std::string body = QJsonDocument(QJsonObject{{QStringLiteral("parts"), parts}})
                                 .toJson(QJsonDocument::Compact)
                                 .toStdString();
    const Reply r = d->send("POST", request.Bucket(), request.Key(), {{"uploadId", request.UploadId()}},
                            "application/json", body, nullptr);
    if (!r.ok)
        return r.error;
    return CompleteMultipartUploadResult(r.json().value(QStringLiteral("etag")).toString().toStdString());
}

// Uploads a file in parts and can continue after a failure. It loads a matching checkpoint or
// starts a new upload, lets the workers send the missing parts, then completes the upload and
// deletes the checkpoint.
PutObjectOutcome OssClient::ResumableUploadObject(const UploadObjectRequest &request) const
{
    const int64_t size = fileSizeOf(request.FilePath());
    if (size < 0)
        return OssError("FileNotFound", "the local file cannot be read");
    // At least 1, because the part count divides by it.
    const int64_t partSize = int64_t(std::max<uint64_t>(request.PartSize(), 1));
    // A file that fits in one part, an empty one included, needs neither an upload id nor a
    // checkpoint.
    if (size <= partSize)
        return d->putFile(request.Bucket(), request.Key(), request.FilePath(), &request.TransferProgress());

    // The checkpoint names the upload in use and the parts already stored.
    const QString filePath = QFile::decodeName(QByteArray::fromStdString(request.FilePath()));
    // The hash turns bucket, key and local path into a fixed-length file name, so a later call
    // with the same three finds the same checkpoint.
    const QByteArray identity = QByteArray::fromStdString(request.Bucket() + "\n" + request.Key() + "\n" + request.FilePath());
    const QString checkpoint = QDir(QFile::decodeName(QByteArray::fromStdString(request.CheckpointDir())))
                                   .filePath(QString::fromLatin1(QCryptographicHash::hash(identity, QCryptographicHash::Md5).toHex()) +
                                             QStringLiteral(".ucp"));
    const qint64 mtime = QFileInfo(filePath).lastModified().toMSecsSinceEpoch();

    std::string uploadId;
    std::map<int, Part> done;
    {
        QFile f(checkpoint);
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
            // All three must match. A changed file or another part size would make the stored part
            // numbers stand for different bytes, so the old upload is then left aside and a new
            // one started.
            if (qint64(o.value(QStringLiteral("size")).toDouble()) == size &&
                qint64(o.value(QStringLiteral("mtime")).toDouble()) == mtime &&
                qint64(o.value(QStringLiteral("partSize")).toDouble()) == partSize) {
                uploadId = o.value(QStringLiteral("uploadId")).toString().toStdString();
                for (const QJsonValue &v : o.value(QStringLiteral("parts")).toArray()) {
                    const QJsonObject p = v.toObject();
                    const int n = p.value(QStringLiteral("n")).toInt();
                    // Keyed by part number: a duplicate entry replaces the earlier one, and
                    // iteration runs in ascending order.
                    done[n] = Part(n, p.value(QStringLiteral("etag")).toString().toStdString(),
                                   int64_t(p.value(QStringLiteral("size")).toDouble()));
                }
            }
        }
    }
    if (uploadId.empty()) {
        // Stored parts belong to one upload id and mean nothing under a new one.
        done.clear();
        const auto init = InitiateMultipartUpload(InitiateMultipartUploadRequest(request.Bucket(), request.Key()));
        if (!init.isSuccess())
            return init.error();
        uploadId = init.result().UploadId();
    }

    // Rounds up: size 10 with part size 4 gives 13 / 4 = 3 parts, and size 8 gives 11 / 4 = 2.
    const int partCount = int((size + partSize - 1) / partSize);
    std::mutex mutex;
    int64_t transferred = 0;
    // Parts from an earlier run count as transferred, so progress resumes from there.
    for (const auto &p : done)
        transferred += p.second.Size();
    OssError failure;
    bool failed = false;
    std::atomic<int> next{1};

    // Rewrites the whole file from done. Once the workers run, the caller must hold the mutex.
    // When the file cannot be opened, the upload goes on without a record.
    auto saveCheckpoint = [&]() {
        QJsonArray parts;
        for (const auto &p : done)
            parts.append(QJsonObject{{QStringLiteral("n"), p.first},
                                     {QStringLiteral("etag"), QString::fromStdString(p.second.ETag())},
                                     {QStringLiteral("size"), double(p.second.Size())}});
        QFile f(checkpoint);
        if (f.open(QIODevice::WriteOnly | QIODevice::Truncate))
            f.write(QJsonDocument(QJsonObject{{QStringLiteral("uploadId"), QString::fromStdString(uploadId)},
                                              {QStringLiteral("size"), double(size)},
                                              {QStringLiteral("mtime"), double(mtime)},
                                              {QStringLiteral("partSize"), double(partSize)},
                                              {QStringLiteral("parts"), parts}})
                        .toJson(QJsonDocument::Compact));
    };
    // Written before the first part, so the upload id survives an interruption during that part.
    saveCheckpoint();

    const TransferProgress &userProgress = request.TransferProgress();
    auto sendParts = [&]() {
        for (;;) {
            // The atomic counter hands each part number to exactly one worker, starting at 1.
            const int n = next.fetch_add(1);
            if (n > partCount)
                return;
            {
                std::lock_guard<std::mutex> lock(mutex);
                // After a failure the other workers finish the part in hand and take no further
                // one.
                if (failed)
                    return;
                if (done.count(n))
                    continue;
            }
            // With size 10 and part size 4, part 3 starts at 8 and has min(4, 2) = 2 bytes.
            const int64_t offset = int64_t(n - 1) * partSize;
            const int64_t length = std::min(partSize, size - offset);
            // Each part opens the file anew, because a shared stream would have one read position
            // for all threads.
            auto stream = std::make_shared<std::fstream>(request.FilePath(), std::ios::in | std::ios::binary);
            stream->seekg(offset);
            TransferProgress progress;
            // The part's own totals are dropped for those of the whole file. The user's handler
            // runs under the mutex, so its calls never overlap and the count it sees only grows; a
            // slow handler holds up the other workers.
            progress.Handler = [&](size_t increment, int64_t, int64_t, void *) {
                std::lock_guard<std::mutex> lock(mutex);
                transferred += int64_t(increment);
                if (userProgress.Handler)
                    userProgress.Handler(increment, transferred, size, userProgress.UserData);
            };
            UploadPartRequest part(request.Bucket(), request.Key(), stream);
            part.setContentLength(length);
            part.setUploadId(uploadId);
            part.setPartNumber(n);
            part.setTransferProgress(progress);
            // The mutex must be free here: the progress handler takes it during this call, and
            // std::mutex cannot be locked twice by one thread.
            const auto outcome = UploadPart(part);
            std::lock_guard<std::mutex> lock(mutex);
            if (!outcome.isSuccess()) {
                // Keeps the first error, so that later ones do not hide the cause.
                if (!failed)
                    failure = outcome.error();
                failed = true;
                return;
            }
            // Recorded only after the part was accepted, and saved at once so that an interruption
            // costs just the parts in flight.
            done[n] = Part(n, outcome.result().ETag(), length);
            saveCheckpoint();
        }
    };
    // No exception leaves a thread of the pool: it ends the upload as a failure.
    auto worker = [&]() {
        try {
            sendParts();
        } catch (const std::exception &e) {
            // Unwinding has already released a lock that sendParts held, so taking the mutex again
            // cannot deadlock.
            std::lock_guard<std::mutex> lock(mutex);
            if (!failed)
                failure = OssError("ClientError", e.what());
            failed = true;
        }
    };
    // A thread count of 0 becomes 1, and 8 threads for 3 parts become 3.
    const unsigned threads = std::max(1u, std::min<unsigned>(request.ThreadNum(), unsigned(partCount)));
    std::vector<std::thread> pool;
    // Counts from 1 because the calling thread works too: four threads mean three in the pool.
    for (unsigned i = 1; i < threads; ++i)
        pool.emplace_back(worker);
    worker();
    // The workers use this function's locals by reference, so they must end before it returns.
    // After the joins, failed and done can be read without the mutex.
    for (auto &t : pool)
        t.join();
    // The checkpoint stays on disk, so the next call can skip the parts already stored.
    if (failed)
        return failure;

    PartList parts;
    for (const auto &p : done)
        parts.push_back(p.second);
    const auto complete = CompleteMultipartUpload(CompleteMultipartUploadRequest(request.Bucket(), request.Key(), parts, uploadId));
    if (!complete.isSuccess())
        return complete.error();
    // Removed only after completion succeeded. If completing fails, the next call finds every part
    // done and goes straight to completing again.
    QFile::remove(checkpoint);
    return PutObjectResult(complete.result().ETag());
}

// The flag is set before the connections are stopped, so each send that returns from its stop
// finds it and reports a cancel instead of a network error.
void OssClient::DisableRequest()
{
    std::lock_guard<std::mutex> lock(d->mutex);
    d->disabled.store(true);
    for (HttpConnection *c : d->running)
        c->stop();
}

// Call this after the stopped requests have returned: send reads the flag once its connection
// ends, and with the flag already cleared it takes the broken connection for a network error.
void OssClient::EnableRequest()
{
    d->disabled.store(false);
}

} // namespace OSS
} // namespace AlibabaCloud
