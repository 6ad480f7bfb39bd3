#pragma once

#include "ossaliuploader.h"

#include <QDateTime>
#include <QFile>
#include <QNetworkAccessManager>
#include <QPointer>

class QNetworkReply;
class QNetworkRequest;

// The second vendor's signed REST multipart upload: initiate, then blocks of
// 1,048,576 bytes in the order the service asks for them, then complete. Runs
// in the caller's thread, driven by the network replies.
class UpyunMutipartUploader : public QObject, public OssAliUploader
{
    Q_OBJECT
public:
    static constexpr qint64 BlockSize = 1048576;
    // A request that moves no byte for this long fails (and with it the
    // upload), unless setTransferTimeout gives another time.
    static constexpr int TransferTimeoutMs = 60000;

    explicit UpyunMutipartUploader(QObject *parent = nullptr);
    ~UpyunMutipartUploader() override;

    void start() override;
    void stop() override;
    void release() override;

    // The request date: "ddd, dd MMM yyyy HH:mm:ss GMT" in English.
    static QString httpDate(const QDateTime &utc);
    // HMAC-SHA1 (RFC 2104), 20 raw bytes.
    static QByteArray hmacSha1(const QByteArray &key, const QByteArray &message);
    // The "Authorization" value for one request.
    static QByteArray authorization(const QString &operatorName, const QString &operatorPassword,
                                    const QString &method, const QString &path, const QString &date);

private:
    void onReplyFinished(QNetworkReply *reply);
    void parseInitReply(QNetworkReply *reply);
    void parseUploadReply(QNetworkReply *reply);
    void parseCompleteReply(QNetworkReply *reply);
    void initiateUpload();
    void uploadCurrentPart();
    void requestComplete();
    QByteArray readBlock(int index);
    void signRequest(QNetworkRequest &request, const QString &method);
    void send(QNetworkRequest &request, const QByteArray &body);
    void finishFailed();

    QNetworkAccessManager m_manager;
    QString m_path;
    QString m_url;
    QPointer<QNetworkReply> m_reply;
    int m_stage = 0;
    QString m_uuid;
    int m_partId = 0;
    QFile *m_file = nullptr;
    QString m_operator;
    QString m_password;
    bool m_ended = false;
};
