#include "upyunrest.h"

#include "upyunmutipartuploader.h"

#include <QDateTime>
#include <QNetworkRequest>

void UpyunRest::sign(QNetworkRequest &request, const QString &operatorName, const QString &operatorPassword,
                     const QString &method, const QString &path)
{
    const QString date = UpyunMutipartUploader::httpDate(QDateTime::currentDateTimeUtc());
    request.setRawHeader("Date", date.toLatin1());
    request.setRawHeader("Authorization",
                         UpyunMutipartUploader::authorization(operatorName, operatorPassword, method, path, date));
}
