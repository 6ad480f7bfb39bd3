#pragma once

#include "devschool.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace httplib {
struct Request;
struct Response;
} // namespace httplib

class DevSchoolState;

// Object storage of the local school services. Objects lie on disk below
// <data>/storage/<bucket>/<key>. Three faces:
//  - "/oss/<bucket>/<key>": the object-storage REST interface of the SDK
//    stand-in (put, head, multipart initiate/part/list/complete), every request
//    signed with the access key pair (HMAC-SHA1) and dated;
//  - "/upyun/<bucket>/<path>": the second vendor's signed REST multipart
//    upload (initiate, upload blocks as the service directs, complete);
//  - "/oss-public/<bucket>/<key>": stored objects, unsigned, for anybody.
// Test controls make chosen parts or stages fail, hold requests, or steer the
// blocks that the REST upload is asked for.
class DevSchoolStorage : public DevSchoolModule
{
public:
    // One request as the storage saw it.
    struct RequestRecord
    {
        QString api;       // "oss" or "upyun"
        QString operation; // oss: put, head, listUploads, listParts, initiate, uploadPart, complete;
                           // upyun: initiate, upload, complete
        QString bucket;
        QString key;       // object key (oss) or path below the bucket (upyun)
        int part = -1;     // part number (oss) or block id (upyun)
        int status = 0;
        QString type;      // upyun initiate: "x-upyun-multi-type"
    };

    explicit DevSchoolStorage(DevSchoolState &state);
    ~DevSchoolStorage() override;

    void installRoutes(httplib::Server &server) override;
    void stop() override;

    // Demo credentials of the local services (what the run script hands the client).
    static QString demoAccessKeyId();
    static QString demoAccessKeySecret();
    static QString demoOperatorName();
    static QString demoOperatorPassword();
    static QString demoBucket();

    // Paths below the services' base address.
    static QString objectEndpointPath() { return QStringLiteral("/oss"); }
    static QString restBasePath() { return QStringLiteral("/upyun"); }
    static QString publicPath() { return QStringLiteral("/oss-public"); }

    // Adds the storage settings of a client of these services to its start-up
    // options (key pair, buckets and addresses below baseUrl; the web address
    // of stored pictures below the HTTPS server's).
    void addClientOptions(QJsonObject &options, const QString &baseUrl) const;

    void setAccessKey(const QString &id, const QString &secret);
    void setOperator(const QString &name, const QString &password);

    // Stored objects.
    bool hasObject(const QString &bucket, const QString &key) const;
    QByteArray object(const QString &bucket, const QString &key) const;
    QStringList objectKeys(const QString &bucket) const;
    bool putObject(const QString &bucket, const QString &key, const QByteArray &data);
    int unfinishedUploads() const;

    QList<RequestRecord> requests() const;
    void clearRequests();

    // Test controls.
    void failPart(int partNumber);                            // oss: this part number fails; 0: none
    void failRestStage(const QString &stage, int block = -1); // upyun: "initiate", "upload" (one block or all), "complete"; empty: none
    void setRestOmitNextPart(bool omit);                      // upyun: block replies lack "x-upyun-next-part-id"
    void setRestBlockOrder(const QList<int> &order);          // upyun: blocks asked for, in order, then -1; empty: 0, 1, ...
    void holdRequests(const QString &operation, bool hold);   // matching requests wait until released (or 20 s)
    int heldRequests() const;
    void releaseHeld();

private:
    struct OssUpload
    {
        QString id;
        QString bucket;
        QString key;
        std::map<int, std::pair<qint64, QString>> parts; // number -> size, etag
    };
    struct RestUpload
    {
        QString uuid;
        QString bucket;
        QString path; // below the bucket
        qint64 length = 0;
        QList<int> order; // blocks still to ask for
        std::map<int, QByteArray> blocks;
    };

    bool checkOssSignature(const httplib::Request &req, const QString &bucket, const QString &key,
                           httplib::Response &res) const;
    bool checkRestSignature(const httplib::Request &req, const QString &path, httplib::Response &res) const;
    void handleOss(const httplib::Request &req, httplib::Response &res, const QString &bucket, const QString &key);
    void handleRest(const httplib::Request &req, httplib::Response &res, const QString &path);
    void handlePublic(const httplib::Request &req, httplib::Response &res, const QString &bucket, const QString &key);
    void record(const QString &api, const QString &operation, const QString &bucket, const QString &key, int part,
                int status);
    void maybeHold(const QString &operation);
    QString objectFile(const QString &bucket, const QString &key) const;
    QString uploadDir(const QString &id) const;

    DevSchoolState &m_state;
    const QString m_root;
    mutable std::mutex m_mutex;
    std::condition_variable m_holdCond;
    QString m_keyId, m_keySecret, m_operator, m_password;
    std::vector<OssUpload> m_uploads; // in order of initiation
    std::map<QString, RestUpload> m_restUploads;
    QList<RequestRecord> m_requests;
    int m_failPart = 0;
    QString m_failStage;
    int m_failBlock = -1;
    bool m_omitNextPart = false;
    QList<int> m_blockOrder;
    QStringList m_held;
    int m_heldCount = 0;
    quint64 m_holdGeneration = 0;
    bool m_stopping = false;
    quint64 m_requestCounter = 0;
};
