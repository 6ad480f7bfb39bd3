/*
 * Serves three HTTP faces of one on-disk object store: a signed object interface with multipart
 * uploads, a signed block-by-block REST upload, and unsigned reads. The routes feed handleOss,
 * handleRest and handlePublic; the two signed handlers check names, then date and signature, then
 * wait in maybeHold if a test asks for it, and only then do the operation and log it. Finished
 * objects from both signed faces go through putObject, so the public face and the test accessors
 * see the same files. One non-recursive mutex guards credentials, open uploads, test controls and
 * the log. The handlers must therefore release it before they record a request.
 */
#include "devschoolstorage.h"

#include "devschoolstate.h"

#include <httplib.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QRegularExpression>
#include <QUuid>

#include <chrono>

namespace {
// A REST upload of 2500000 bytes is cut at this size into blocks 0, 1 and 2, the last one holding
// 402848 bytes. It is also the largest block body accepted.
constexpr qint64 kRestBlockSize = 1048576;
constexpr qint64 kMaxClockSkewSecs = 15 * 60;

QString fromUtf8(const std::string &s)
{
    return QString::fromUtf8(s.data(), int(s.size()));
}

// An absent header reads as an empty string, which is also what the signature text holds in its
// place.
std::string header(const httplib::Request &req, const char *name)
{
    return req.has_header(name) ? req.get_header_value(name) : std::string();
}

void sendError(httplib::Response &res, int status, const QString &code, const QString &message)
{
    res.status = status;
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("code"), code}, {QStringLiteral("message"), message}})
                                .toJson(QJsonDocument::Compact);
    res.set_content(body.toStdString(), "application/json");
}

void sendJson(httplib::Response &res, const QJsonObject &o)
{
    res.status = 200;
    res.set_content(QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString(), "application/json");
}

// Bucket names: letters, digits, '.', '_' and '-', starting with a letter or a
// digit. Names starting with '.' are the storage's own folders (the staged
// parts of multipart uploads lie in ".uploads"): no request reaches them.
bool validBucket(const QString &bucket)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9][A-Za-z0-9._-]*$"));
    return re.match(bucket).hasMatch();
}

// Keys are relative paths that stay below their bucket.
bool validKey(const QString &key)
{
    // A backslash is a path separator on Windows, so it could split a key in a way the check on
    // '/' below would not see.
    if (key.isEmpty() || key.contains(QLatin1Char('\\')) || key.contains(QChar(0)))
        return false;
    // Splitting keeps empty parts, so a leading, trailing or doubled slash is refused too: "/a",
    // "a/" and "a//b" each give an empty part.
    const QStringList parts = key.split(QLatin1Char('/'));
    for (const QString &p : parts)
        if (p.isEmpty() || p == QLatin1String(".") || p == QLatin1String(".."))
            return false;
    return true;
}

// Lower-case hex. The part check of "complete" compares ETags as plain strings, so clients must
// send them back exactly in this form.
QString md5Hex(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Md5).toHex());
}

// "Fri, 05 Mar 2021 07:04:09 GMT" within the allowed skew of now.
bool dateIsFresh(const std::string &text)
{
    // The fixed English locale keeps day and month names readable whatever the system language is.
    QDateTime t = QLocale(QLocale::English, QLocale::UnitedStates)
                      .toDateTime(fromUtf8(text), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"));
    if (!t.isValid())
        return false;
    // The parsed value counts as local time so far. This relabels the same clock reading as UTC
    // without converting it; otherwise the zone offset of the machine would count as skew.
    t.setTimeSpec(Qt::UTC);
    // The difference counts both ways: a clock 900 seconds ahead or behind still passes, 901 does
    // not.
    return qAbs(t.secsTo(QDateTime::currentDateTimeUtc())) <= kMaxClockSkewSecs;
}
} // namespace

// Keeps a reference to the state, which must outlive this object. Only the root folder is made
// here; a bucket's folder appears with its first stored object.
DevSchoolStorage::DevSchoolStorage(DevSchoolState &state)
    : m_state(state),
      m_root(state.dataDir() + QStringLiteral("/storage")),
      m_keyId(demoAccessKeyId()),
      m_keySecret(demoAccessKeySecret()),
      m_operator(demoOperatorName()),
      m_password(demoOperatorPassword())
{
    QDir().mkpath(m_root);
}

// Wakes held requests but does not wait for them to leave, so the server must have finished its
// handlers before the object goes.
DevSchoolStorage::~DevSchoolStorage()
{
    stop();
}

// These are the values the constructor starts with. setAccessKey and setOperator change one
// instance only, so these functions then no longer tell what that instance accepts.
QString DevSchoolStorage::demoAccessKeyId() { return QStringLiteral("DelUagvjsXiwHm93"); }
QString DevSchoolStorage::demoAccessKeySecret() { return QStringLiteral("devschool-local-secret-0000001"); }
QString DevSchoolStorage::demoOperatorName() { return QStringLiteral("devschool"); }
QString DevSchoolStorage::demoOperatorPassword() { return QStringLiteral("devschool-pw"); }
QString DevSchoolStorage::demoBucket() { return QStringLiteral("zemiko"); }

// Hands out the credentials valid at this moment; a later setAccessKey or setOperator makes
// options built earlier fail the signature check.
void DevSchoolStorage::addClientOptions(QJsonObject &options, const QString &baseUrl) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    options.insert(QStringLiteral("ossAccessKeyId"), m_keyId);
    options.insert(QStringLiteral("ossAccessKeySecret"), m_keySecret);
    options.insert(QStringLiteral("ossBucket"), demoBucket());
    options.insert(QStringLiteral("ossEndpoint"), baseUrl + objectEndpointPath());
    options.insert(QStringLiteral("upyunApiUrl"), baseUrl + restBasePath());
    options.insert(QStringLiteral("upyunOperator"), m_operator);
    options.insert(QStringLiteral("upyunPassword"), m_password);
    options.insert(QStringLiteral("logPublicUrl"), baseUrl + publicPath() + QLatin1Char('/') + demoBucket());
    options.insert(QStringLiteral("avatarEndpoint"), QUrl(baseUrl).authority());
    // Pictures are fetched over TLS: the web address is the HTTPS server's.
    const QString webBase = m_state.httpsBaseUrl().isEmpty() ? baseUrl : m_state.httpsBaseUrl();
    options.insert(QStringLiteral("avatarWebUrl"), webBase + publicPath() + QLatin1Char('/') + demoBucket());
}

// Both halves change under one lock and checkOssSignature copies both under one lock, so no
// request is checked against a new id with an old secret. An empty id makes each signed object
// request fail.
void DevSchoolStorage::setAccessKey(const QString &id, const QString &secret)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyId = id;
    m_keySecret = secret;
}

// Works as setAccessKey does, for the REST upload: name and password change together, and an empty
// name refuses each request.
void DevSchoolStorage::setOperator(const QString &name, const QString &password)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_operator = name;
    m_password = password;
}

// The handlers capture this object, so it must live as long as the server can call them.
void DevSchoolStorage::installRoutes(httplib::Server &server)
{
    const std::string oss = objectEndpointPath().toStdString();
    const std::string rest = restBasePath().toStdString();
    const std::string pub = publicPath().toStdString();

    auto ossObject = [this](const httplib::Request &req, httplib::Response &res) {
        handleOss(req, res, fromUtf8(req.matches[1]), fromUtf8(req.matches[2]));
    };
    auto ossBucket = [this](const httplib::Request &req, httplib::Response &res) {
        handleOss(req, res, fromUtf8(req.matches[1]), QString());
    };
    // The object pattern needs at least one character after the bucket's slash, so "/oss/b" and
    // "/oss/b/" both land here and reach handleOss with an empty key. httplib also sends HEAD
    // requests to the Get handlers, which is how handleOss comes to see them.
    server.Get(oss + "/([^/]+)/?", ossBucket);
    server.Get(oss + "/([^/]+)/(.+)", ossObject);
    server.Put(oss + "/([^/]+)/(.+)", ossObject);
    server.Post(oss + "/([^/]+)/(.+)", ossObject);

    // The group keeps its leading slash because the signature covers it: "/upyun/b/x.log" is
    // passed on as "/b/x.log".
    server.Put(rest + "(/.+)", [this](const httplib::Request &req, httplib::Response &res) {
        handleRest(req, res, fromUtf8(req.matches[1]));
    });
    server.Get(pub + "/([^/]+)/(.+)", [this](const httplib::Request &req, httplib::Response &res) {
        handlePublic(req, res, fromUtf8(req.matches[1]), fromUtf8(req.matches[2]));
    });
}

// After this no request is held any more: m_stopping stays set and maybeHold returns at once.
void DevSchoolStorage::stop()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
    m_held.clear();
    ++m_holdGeneration;
    m_holdCond.notify_all();
}

// Joins the names unchecked. Callers must have passed both through validBucket and validKey first.
QString DevSchoolStorage::objectFile(const QString &bucket, const QString &key) const
{
    return m_root + QLatin1Char('/') + bucket + QLatin1Char('/') + key;
}

// Holds one file per uploaded part, named by its number, until the upload completes.
QString DevSchoolStorage::uploadDir(const QString &id) const
{
    return m_root + QStringLiteral("/.uploads/") + id;
}

// A folder is no object: with only "a/b.txt" stored, asking for "a" gives false.
bool DevSchoolStorage::hasObject(const QString &bucket, const QString &key) const
{
    return validBucket(bucket) && validKey(key) && QFileInfo(objectFile(bucket, key)).isFile();
}

// A missing object and an empty one both give an empty array; hasObject tells them apart.
QByteArray DevSchoolStorage::object(const QString &bucket, const QString &key) const
{
    if (!hasObject(bucket, key))
        return QByteArray();
    QFile f(objectFile(bucket, key));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QStringList DevSchoolStorage::objectKeys(const QString &bucket) const
{
    QStringList keys;
    if (!validBucket(bucket))
        return keys;
    const QString base = m_root + QLatin1Char('/') + bucket;
    QDirIterator it(base, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        keys << QDir(base).relativeFilePath(it.next());
    // The directory walk promises no order, so sorting gives callers a stable list.
    keys.sort();
    return keys;
}

// Replaces an object already stored under the key. It must not take m_mutex: both "complete" steps
// call it with that mutex held, and a second lock by the same thread would hang.
bool DevSchoolStorage::putObject(const QString &bucket, const QString &key, const QByteArray &data)
{
    if (!validBucket(bucket) || !validKey(key))
        return false;
    const QString path = objectFile(bucket, key);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// An upload counts from its initiation until a successful completion; a failed completion leaves
// it counted.
int DevSchoolStorage::unfinishedUploads() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return int(m_uploads.size() + m_restUploads.size());
}

QList<DevSchoolStorage::RequestRecord> DevSchoolStorage::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void DevSchoolStorage::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

// The failure stays on until another number is set. 0 switches it off because handleOss refuses
// part numbers below 1 before it compares.
void DevSchoolStorage::failPart(int partNumber)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failPart = partNumber;
}

void DevSchoolStorage::failRestStage(const QString &stage, int block)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_failStage = stage;
    m_failBlock = block;
}

void DevSchoolStorage::setRestOmitNextPart(bool omit)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_omitNextPart = omit;
}

// Each upload copies the order when it is initiated, so a change here does not touch uploads
// already running.
void DevSchoolStorage::setRestBlockOrder(const QList<int> &order)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_blockOrder = order;
}

// Turning a hold off lets later requests through but does not wake those already waiting;
// releaseHeld does that. The names are shared by both signed faces, so "initiate" and "complete"
// hold requests of either.
void DevSchoolStorage::holdRequests(const QString &operation, bool hold)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.removeAll(operation);
    if (hold)
        m_held << operation;
}

int DevSchoolStorage::heldRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_heldCount;
}

void DevSchoolStorage::releaseHeld()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held.clear();
    ++m_holdGeneration;
    m_holdCond.notify_all();
}

// Must be called without m_mutex. The wait gives the mutex up while it sleeps, so other requests
// and the test controls go on working.
void DevSchoolStorage::maybeHold(const QString &operation)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (!m_held.contains(operation) || m_stopping)
        return;
    // Remembers which release this request waits for. If it starts at generation 4 and a test
    // releases and at once holds again, it still sees 5 and leaves; looking at m_held alone would
    // keep it asleep.
    const quint64 generation = m_holdGeneration;
    ++m_heldCount;
    // The condition is tested again at each wake-up, so a stray one does not end the hold. After
    // 20 seconds the request simply goes on.
    m_holdCond.wait_for(lock, std::chrono::seconds(20),
                        [&] { return m_stopping || m_holdGeneration != generation; });
    --m_heldCount;
}

// Takes m_mutex itself, so callers must have released it.
void DevSchoolStorage::record(const QString &api, const QString &operation, const QString &bucket,
                              const QString &key, int part, int status)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.append({api, operation, bucket, key, part, status, QString()});
}

// Rebuilds the text the client signed and compares the whole Authorization header. On failure it
// has already written the error answer, so the caller only has to record and return.
bool DevSchoolStorage::checkOssSignature(const httplib::Request &req, const QString &bucket, const QString &key,
                                         httplib::Response &res) const
{
    const std::string date = header(req, "Date");
    if (!dateIsFresh(date)) {
        sendError(res, 403, QStringLiteral("RequestTimeTooSkewed"), QStringLiteral("missing or stale Date"));
        return false;
    }
    // Sub-resources in name order, as the client signed them.
    QStringList subs;
    // "uploads" is signed as a bare name, the others with their values. Part 3 of upload "ab" for
    // key "k" in bucket "b" gives "/b/k?partNumber=3&uploadId=ab", and listing uploads gives
    // "/b/?uploads".
    for (const char *name : {"partNumber", "uploadId", "uploads"}) {
        if (!req.has_param(name))
            continue;
        const std::string v = req.get_param_value(name);
        subs << (std::string(name) == "uploads" ? QString::fromLatin1(name)
                                                 : QString::fromLatin1(name) + QLatin1Char('=') + fromUtf8(v));
    }
    QString resource = QLatin1Char('/') + bucket + QLatin1Char('/') + key;
    if (!subs.isEmpty())
        resource += QLatin1Char('?') + subs.join(QLatin1Char('&'));
    // Method, Content-MD5, Content-Type and Date each end with a newline, even when empty; the
    // resource follows without one.
    const QByteArray text = QByteArray::fromStdString(req.method + "\n" + header(req, "Content-MD5") + "\n" +
                                                      header(req, "Content-Type") + "\n" + date + "\n") +
                            resource.toUtf8();
    // Copied out so that the hash below runs without the lock.
    QString keyId, secret;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        keyId = m_keyId;
        secret = m_keySecret;
    }
    const QByteArray expected = "OSS " + keyId.toUtf8() + ':' +
                                QMessageAuthenticationCode::hash(text, secret.toUtf8(), QCryptographicHash::Sha1).toBase64();
    if (keyId.isEmpty() || QByteArray::fromStdString(header(req, "Authorization")) != expected) {
        sendError(res, 403, QStringLiteral("SignatureDoesNotMatch"), QStringLiteral("the request signature does not match"));
        return false;
    }
    return true;
}

// Names the operation first, so that refused requests are logged under it as well. Object reads
// and plain puts then run without the mutex, while multipart steps run under it.
void DevSchoolStorage::handleOss(const httplib::Request &req, httplib::Response &res, const QString &bucket,
                                 const QString &key)
{
    quint64 requestId;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        requestId = ++m_requestCounter;
    }
    res.set_header("x-oss-request-id", "devschool-" + std::to_string(requestId));

    QString op;
    int part = -1;
    // The order of the tests matters: an empty key decides first, and a GET without "uploadId"
    // counts as "head" even though it returns the content. A part number that is no number becomes
    // 0 and fails the range check later.
    if (key.isEmpty())
        op = QStringLiteral("listUploads");
    else if (req.method == "HEAD" || (req.method == "GET" && !req.has_param("uploadId")))
        op = QStringLiteral("head");
    else if (req.method == "GET")
        op = QStringLiteral("listParts");
    else if (req.method == "POST" && req.has_param("uploads"))
        op = QStringLiteral("initiate");
    else if (req.method == "POST")
        op = QStringLiteral("complete");
    else if (req.has_param("partNumber"))
        op = QStringLiteral("uploadPart"), part = std::atoi(req.get_param_value("partNumber").c_str());
    else
        op = QStringLiteral("put");

    // Reads the status when it is called, so the answer must be set by then and the mutex
    // released.
    auto finish = [&]() { record(QStringLiteral("oss"), op, bucket, key, part, res.status); };

    // An empty key is valid only for listing uploads, which needs the "uploads" parameter; any
    // other request on a bare bucket gets 400.
    if (!validBucket(bucket) || (!key.isEmpty() && !validKey(key)) || (key.isEmpty() && !req.has_param("uploads"))) {
        sendError(res, 400, QStringLiteral("InvalidArgument"), QStringLiteral("bad bucket or key"));
        return finish();
    }
    if (!checkOssSignature(req, bucket, key, res))
        return finish();
    // Stands after the signature check, so refused requests never wait, and before the mutex is
    // taken, since maybeHold locks it.
    maybeHold(op);

    const QString uploadId = fromUtf8(req.has_param("uploadId") ? req.get_param_value("uploadId") : std::string());

    if (op == QLatin1String("head")) {
        const QString path = objectFile(bucket, key);
        QFile f(path);
        if (!QFileInfo(path).isFile() || !f.open(QIODevice::ReadOnly)) {
            sendError(res, 404, QStringLiteral("NoSuchKey"), QStringLiteral("no such object"));
            return finish();
        }
        // A HEAD request reads the whole file too, because the ETag is the MD5 of the content.
        const QByteArray data = f.readAll();
        res.status = 200;
        res.set_header("x-oss-object-size", std::to_string(data.size()));
        res.set_header("ETag", md5Hex(data).toStdString());
        if (req.method == "GET")
            res.set_content(data.toStdString(), "application/octet-stream");
        return finish();
    }
    if (op == QLatin1String("put")) {
        const QByteArray data = QByteArray::fromStdString(req.body);
        if (!putObject(bucket, key, data)) {
            sendError(res, 500, QStringLiteral("InternalError"), QStringLiteral("cannot store the object"));
            return finish();
        }
        res.status = 200;
        res.set_header("ETag", md5Hex(data).toStdString());
        return finish();
    }

    // Held through the rest of the multipart work: the iterator found below points into m_uploads,
    // and another request's initiation could move the vector's elements.
    std::unique_lock<std::mutex> lock(m_mutex);
    if (op == QLatin1String("listUploads")) {
        QJsonArray uploads;
        for (const OssUpload &u : m_uploads)
            if (u.bucket == bucket)
                uploads.append(QJsonObject{{QStringLiteral("key"), u.key}, {QStringLiteral("uploadId"), u.id}});
        sendJson(res, QJsonObject{{QStringLiteral("uploads"), uploads}});
        lock.unlock();
        return finish();
    }
    // Initiating the same key twice opens two separate uploads, told apart by their ids.
    if (op == QLatin1String("initiate")) {
        OssUpload u;
        // This form is 32 hex digits without braces or hyphens, fit for both a folder name and a
        // query value.
        u.id = QUuid::createUuid().toString(QUuid::Id128);
        u.bucket = bucket;
        u.key = key;
        m_uploads.push_back(u);
        QDir().mkpath(uploadDir(u.id));
        sendJson(res, QJsonObject{{QStringLiteral("uploadId"), u.id}});
        lock.unlock();
        return finish();
    }

    // The id alone is not enough: an upload answers only under the bucket and key it was initiated
    // for.
    auto it = std::find_if(m_uploads.begin(), m_uploads.end(), [&](const OssUpload &u) {
        return u.id == uploadId && u.bucket == bucket && u.key == key;
    });
    if (it == m_uploads.end()) {
        sendError(res, 404, QStringLiteral("NoSuchUpload"), QStringLiteral("no such upload"));
        lock.unlock();
        return finish();
    }

    if (op == QLatin1String("listParts")) {
        QJsonArray parts;
        for (const auto &p : it->parts)
            parts.append(QJsonObject{{QStringLiteral("partNumber"), p.first},
                                     {QStringLiteral("size"), double(p.second.first)},
                                     {QStringLiteral("etag"), p.second.second}});
        sendJson(res, QJsonObject{{QStringLiteral("parts"), parts}});
    } else if (op == QLatin1String("uploadPart")) {
        if (part < 1 || part > 10000) {
            sendError(res, 400, QStringLiteral("InvalidArgument"), QStringLiteral("bad part number"));
        } else if (part == m_failPart) {
            sendError(res, 500, QStringLiteral("InternalError"), QStringLiteral("the part could not be stored"));
        } else {
            const QByteArray data = QByteArray::fromStdString(req.body);
            QFile f(uploadDir(it->id) + QLatin1Char('/') + QString::number(part));
            if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size()) {
                sendError(res, 500, QStringLiteral("InternalError"), QStringLiteral("cannot store the part"));
            } else {
                const QString etag = md5Hex(data);
                // Sending a part number again replaces its file and this entry, so the last
                // successful one counts.
                it->parts[part] = {data.size(), etag};
                res.status = 200;
                res.set_header("ETag", etag.toStdString());
            }
        }
    } else { // complete
        // Joins the parts the client lists, not those it uploaded. Numbers must rise but may skip,
        // so 1 then 3 is accepted. A body that is not the expected JSON gives an empty list and
        // ends as "no parts".
        const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(req.body))
                                    .object()
                                    .value(QStringLiteral("parts"))
                                    .toArray();
        QByteArray data;
        // Starting at 0 also refuses an entry without a number, which reads as 0.
        int last = 0;
        QString problem = list.isEmpty() ? QStringLiteral("no parts") : QString();
        for (const QJsonValue &v : list) {
            if (!problem.isEmpty())
                break;
            const int n = v.toObject().value(QStringLiteral("partNumber")).toInt();
            const QString etag = v.toObject().value(QStringLiteral("etag")).toString();
            const auto p = it->parts.find(n);
            if (n <= last)
                problem = QStringLiteral("parts out of order");
            else if (p == it->parts.end() || p->second.second != etag)
                problem = QStringLiteral("part %1 is missing or differs").arg(n);
            else {
                QFile f(uploadDir(it->id) + QLatin1Char('/') + QString::number(n));
                if (!f.open(QIODevice::ReadOnly))
                    problem = QStringLiteral("part %1 cannot be read").arg(n);
                data += f.readAll();
            }
            last = n;
        }
        // On a problem the upload and its parts stay, so the client can send a missing part and
        // complete again.
        if (!problem.isEmpty()) {
            sendError(res, 400, QStringLiteral("InvalidPart"), problem);
        } else if (!putObject(bucket, key, data)) {
            sendError(res, 500, QStringLiteral("InternalError"), QStringLiteral("cannot store the object"));
        } else {
            // The folder goes first because erasing the entry makes the iterator, and the id read
            // through it, invalid.
            QDir(uploadDir(it->id)).removeRecursively();
            m_uploads.erase(it);
            sendJson(res, QJsonObject{{QStringLiteral("etag"), md5Hex(data)}});
        }
    }
    // finish locks the mutex again through record, so it would hang if the lock were still held
    // here. The early returns above unlock for the same reason.
    lock.unlock();
    finish();
}

// The signed message is method, path and date joined by '&'. As with checkOssSignature, a refusal
// has already been answered when this returns false.
bool DevSchoolStorage::checkRestSignature(const httplib::Request &req, const QString &path,
                                          httplib::Response &res) const
{
    const std::string date = header(req, "Date");
    if (!dateIsFresh(date)) {
        sendError(res, 403, QStringLiteral("40300011"), QStringLiteral("missing or stale Date"));
        return false;
    }
    QString name, password;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        name = m_operator;
        password = m_password;
    }
    // The HMAC key is the 32-character hex text of the password's MD5, not its 16 raw bytes.
    const QByteArray key = QCryptographicHash::hash(password.toLatin1(), QCryptographicHash::Md5).toHex();
    // The client signs the path as it wrote it: plain text, or already
    // percent-encoded (then it is the raw request target below the base).
    QByteArray rawPath = QByteArray::fromStdString(req.target);
    rawPath = rawPath.left(rawPath.indexOf('?') < 0 ? rawPath.size() : rawPath.indexOf('?'));
    // Drops the base path: the target "/upyun/b/a%20b.log" leaves "/b/a%20b.log", while path holds
    // the decoded "/b/a b.log".
    rawPath = rawPath.mid(restBasePath().size());
    const QByteArray authorization = QByteArray::fromStdString(header(req, "Authorization"));
    bool matches = false;
    // Either spelling may match; for a path without escapes the two are the same.
    for (const QByteArray &signedPath : {path.toUtf8(), rawPath}) {
        const QByteArray message = QByteArray::fromStdString(req.method) + '&' + signedPath + '&' + QByteArray::fromStdString(date);
        const QByteArray expected = "UpYun " + name.toLatin1() + ':' +
                                    QMessageAuthenticationCode::hash(message, key, QCryptographicHash::Sha1).toBase64();
        matches = matches || authorization == expected;
    }
    if (name.isEmpty() || !matches) {
        sendError(res, 401, QStringLiteral("40100005"), QStringLiteral("signature error"));
        return false;
    }
    return true;
}

// The stage header picks the step, and the server leads: each good "initiate" or "upload" answer
// names the block to send next. Blocks wait in memory and reach the disk only on completion.
void DevSchoolStorage::handleRest(const httplib::Request &req, httplib::Response &res, const QString &path)
{
    const QString stage = fromUtf8(header(req, "x-upyun-multi-stage"));
    const QString uuid = fromUtf8(header(req, "x-upyun-multi-uuid"));
    // The search skips the leading slash: in "/b/logs/x.txt" it finds index 2, giving bucket "b"
    // and key "logs/x.txt". A path with no second slash leaves both empty and is refused below.
    const int slash = path.indexOf(QLatin1Char('/'), 1);
    const QString bucket = slash > 0 ? path.mid(1, slash - 1) : QString();
    const QString key = slash > 0 ? path.mid(slash + 1) : QString();
    int block = -1;
    // -1 marks a stage without a block, -2 an upload whose block id is missing or no number; the
    // upload step refuses it as negative.
    if (stage == QLatin1String("upload")) {
        bool ok = false;
        block = fromUtf8(header(req, "x-upyun-part-id")).toInt(&ok);
        if (!ok)
            block = -2;
    }
    auto finish = [&]() {
        record(QStringLiteral("upyun"), stage, bucket, key, block, res.status);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.last().type = fromUtf8(header(req, "x-upyun-multi-type"));
    };

    if (!validBucket(bucket) || !validKey(key)) {
        sendError(res, 400, QStringLiteral("40000001"), QStringLiteral("bad path"));
        return finish();
    }
    if (!checkRestSignature(req, path, res))
        return finish();
    maybeHold(stage);

    std::unique_lock<std::mutex> lock(m_mutex);
    // A negative m_failBlock matches any block, while 2 matches only block 2. An injected failure
    // comes before the stages change anything, so the client can retry the same step.
    const bool injected = m_failStage == stage && (m_failBlock < 0 || m_failBlock == block);
    if (injected) {
        sendError(res, 500, QStringLiteral("50000000"), QStringLiteral("stage failed"));
        lock.unlock();
        return finish();
    }
    // A next id of -1 means that nothing is left to ask for. Only replies to "upload" can lack the
    // header; "initiate" names its first block even when omission is switched on.
    auto answerNext = [&](const RestUpload &u, int next) {
        res.status = 204;
        res.set_header("x-upyun-multi-uuid", u.uuid.toStdString());
        if (!m_omitNextPart || stage != QLatin1String("upload"))
            res.set_header("x-upyun-next-part-id", std::to_string(next));
    };

    if (stage == QLatin1String("initiate")) {
        bool ok = false;
        const qint64 length = fromUtf8(header(req, "x-upyun-multi-length")).toLongLong(&ok);
        if (!ok || length < 0 || !req.has_header("x-upyun-multi-type")) {
            sendError(res, 400, QStringLiteral("40011059"), QStringLiteral("bad initiate headers"));
        } else {
            RestUpload u;
            u.uuid = QUuid::createUuid().toString(QUuid::Id128);
            u.bucket = bucket;
            u.path = key;
            u.length = length;
            if (!m_blockOrder.isEmpty()) {
                u.order = m_blockOrder;
            } else {
                // For 2500000 bytes this lists 0, 1 and 2, as block 3 would start at 3145728.
                // Length 0 lists nothing, so the first id is -1 and completing at once stores an
                // empty object.
                for (qint64 i = 0; i * kRestBlockSize < length; ++i)
                    u.order << int(i);
            }
            // Taken off before the upload is stored, so the kept order holds only blocks still to
            // be asked for.
            const int first = u.order.isEmpty() ? -1 : u.order.takeFirst();
            m_restUploads[u.uuid] = u;
            answerNext(m_restUploads[u.uuid], first);
        }
    } else if (stage == QLatin1String("upload") || stage == QLatin1String("complete")) {
        auto it = m_restUploads.find(uuid);
        if (it == m_restUploads.end() || it->second.bucket != bucket || it->second.path != key) {
            sendError(res, 404, QStringLiteral("40011063"), QStringLiteral("no such upload"));
        } else if (stage == QLatin1String("upload")) {
            const QByteArray data = QByteArray::fromStdString(req.body);
            if (block < 0 || data.isEmpty() || data.size() > kRestBlockSize) {
                sendError(res, 400, QStringLiteral("40011061"), QStringLiteral("bad block"));
            } else {
                // Keyed by block id, so a block sent again replaces the earlier one, and blocks
                // asked for as 2, 0, 1 are still joined as 0, 1, 2.
                it->second.blocks[block] = data;
                const int next = it->second.order.isEmpty() ? -1 : it->second.order.takeFirst();
                answerNext(it->second, next);
            }
        } else {
            QByteArray data;
            for (const auto &b : it->second.blocks)
                data += b.second;
            // Only the total is compared with the announced length. On a mismatch the upload stays
            // open and can take further blocks.
            if (data.size() != it->second.length) {
                sendError(res, 400, QStringLiteral("40011060"), QStringLiteral("the blocks do not fill the file"));
            } else if (!putObject(bucket, key, data)) {
                sendError(res, 500, QStringLiteral("50000001"), QStringLiteral("cannot store the object"));
            } else {
                m_restUploads.erase(it);
                res.status = 204;
            }
        }
    } else {
        sendError(res, 400, QStringLiteral("40011058"), QStringLiteral("unknown stage"));
    }
    lock.unlock();
    finish();
}

// Needs no signature, and these reads are neither logged nor held. hasObject checks the names
// before the disk is touched.
void DevSchoolStorage::handlePublic(const httplib::Request &, httplib::Response &res, const QString &bucket,
                                    const QString &key)
{
    if (!hasObject(bucket, key)) {
        res.status = 404;
        return;
    }
    res.status = 200;
    res.set_content(object(bucket, key).toStdString(), "application/octet-stream");
}

// The caller owns the module, and the state passed in must outlive it.
std::unique_ptr<DevSchoolModule> makeDevSchoolStorage(DevSchoolState &state)
{
    return std::make_unique<DevSchoolStorage>(state);
}
