#pragma once

#include <QByteArray>
#include <QString>

class QNetworkRequest;

// Pieces of the signed REST multipart protocol shared by its two uploaders.
namespace UpyunRest {

inline const QByteArray kStage("x-upyun-multi-stage");
inline const QByteArray kType("x-upyun-multi-type");
inline const QByteArray kLength("x-upyun-multi-length");
inline const QByteArray kUuid("x-upyun-multi-uuid");
inline const QByteArray kPartId("x-upyun-part-id");
inline const QByteArray kNextPartId("x-upyun-next-part-id");

// The request that stores block partId (of size bytes) of the upload uuid at url; unsigned.
QNetworkRequest partRequest(const QString &url, const QString &uuid, int partId, qint64 size);

// Sets the "Date" (now) and "Authorization" headers of one request to path.
void sign(QNetworkRequest &request, const QString &operatorName, const QString &operatorPassword,
          const QString &method, const QString &path);

} // namespace UpyunRest
