/*
 * Builds the block request and signs requests for both REST uploaders. partRequest() only fills in
 * the headers; the caller then passes the request to sign() with the method and path it will
 * really be sent with.
 */
#include "upyunrest.h"

#include "upyunmutipartuploader.h"

#include <QDateTime>
#include <QNetworkRequest>
#include <QUrl>

void UpyunRest::sign(QNetworkRequest &request, const QString &operatorName, const QString &operatorPassword,
                     const QString &method, const QString &path)
{
    // The clock is read once, so the Date header and the signed text agree even when the second
    // changes.
    const QString date = UpyunMutipartUploader::httpDate(QDateTime::currentDateTimeUtc());
    request.setRawHeader("Date", date.toLatin1());
    request.setRawHeader("Authorization",
                         UpyunMutipartUploader::authorization(operatorName, operatorPassword, method, path, date));
}

QNetworkRequest UpyunRest::partRequest(const QString &url, const QString &uuid, int partId, qint64 size)
{
    QNetworkRequest request{QUrl(url)};
    request.setHeader(QNetworkRequest::ContentLengthHeader, size);
    request.setRawHeader("mkdir", "true");
    request.setRawHeader(kStage, "upload");
    request.setRawHeader(kUuid, uuid.toLatin1());
    request.setRawHeader(kPartId, QByteArray::number(partId));
    return request;
}
