/*
 * Sends one file as a chain of signed requests, in which each finished reply triggers the next
 * step. m_stage tells onReplyFinished() how to read the reply: 0 for initiate, 1 for a block, 2
 * for complete. The service names the next block in its replies, and -1 leads to the complete
 * request. m_ended makes sure that the end is reported once. An object serves a single upload,
 * since m_file stays set and a later start() returns at once.
 */
#include "upyunmutipartuploader.h"

#include "upyunrest.h"
#include "zmuploadsettings.h"
#include "utils/zmcommon.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QFileInfo>
#include <QLocale>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>
#include <QUuid>

using namespace UpyunRest;

UpyunMutipartUploader::UpyunMutipartUploader(QObject *parent) : QObject(parent)
{
    connect(&m_manager, &QNetworkAccessManager::finished, this, &UpyunMutipartUploader::onReplyFinished);
}

UpyunMutipartUploader::~UpyunMutipartUploader()
{
    if (m_file) {
        m_file->close();
        m_file->deleteLater();
    }
}

QString UpyunMutipartUploader::httpDate(const QDateTime &utc)
{
    // The locale is fixed because day and month names must be English whatever the language of the
    // system.
    return QLocale(QLocale::English, QLocale::UnitedStates)
               .toString(utc.toUTC(), QStringLiteral("ddd, dd MMM yyyy HH:mm:ss")) +
           QStringLiteral(" GMT");
}

QByteArray UpyunMutipartUploader::hmacSha1(const QByteArray &key, const QByteArray &message)
{
    constexpr int blockSize = 64;
    // A key longer than a block is replaced by its 20-byte hash, then padded with zero bytes to
    // 64. The keys from authorization() are 32 characters long, so they are only padded.
    QByteArray k = key.size() > blockSize ? QCryptographicHash::hash(key, QCryptographicHash::Sha1) : key;
    k = k.leftJustified(blockSize, '\0');
    QByteArray inner(blockSize, char(0x36));
    QByteArray outer(blockSize, char(0x5c));
    for (int i = 0; i < blockSize; ++i) {
        inner[i] = char(inner[i] ^ k[i]);
        outer[i] = char(outer[i] ^ k[i]);
    }
    // The hash of the inner pad and message is hashed again behind the outer pad; swapping the two
    // pads would give a different signature.
    const QByteArray innerHash = QCryptographicHash::hash(inner + message, QCryptographicHash::Sha1);
    return QCryptographicHash::hash(outer + innerHash, QCryptographicHash::Sha1);
}

QByteArray UpyunMutipartUploader::authorization(const QString &operatorName, const QString &operatorPassword,
                                                const QString &method, const QString &path, const QString &date)
{
    // The key is the lowercase hex text of the MD5 digest, 32 characters, not the 16 raw bytes.
    const QByteArray key = QCryptographicHash::hash(operatorPassword.toLatin1(), QCryptographicHash::Md5).toHex();
    // For example "PUT&/b/tolm/c/x.mp4&<date>". The date must be the exact text of the request's
    // Date header, and the path the one being requested.
    const QByteArray message = QStringLiteral("%1&%2&%3").arg(method.toUpper(), path, date).toUtf8();
    return "UpYun " + operatorName.toLatin1() + ':' + hmacSha1(key, message).toBase64();
}

void UpyunMutipartUploader::start()
{
    if (m_file)
        return;
    m_operator = ZmUploadSettings::operatorName();
    m_password = ZmUploadSettings::operatorPassword();
    QString bucket = QString::fromLocal8Bit(m_bucketName);
    if (bucket.isEmpty())
        bucket = ZmUploadSettings::defaultBucket();

    const QString name = QUuid::createUuid().toString(QUuid::Id128);
    const QString remote = QString::fromUtf8(m_remoteName);
    // The suffix is looked for in the last component only, so a dot in a folder name does not
    // count. The remote name "a/c.mp4" gives the folder "a/c" and the path
    // "/<bucket>/tolm/a/c/<id>.mp4".
    const QString lastComponent = remote.mid(remote.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = lastComponent.lastIndexOf(QLatin1Char('.'));
    const QString suffix = dot < 0 ? QString() : lastComponent.mid(dot + 1);
    QString folder = remote;
    if (!suffix.isEmpty())
        folder.remove(QLatin1Char('.') + suffix);
    m_path = QStringLiteral("/%1/tolm/%2/%3.%4").arg(bucket, folder, name, suffix);
    m_url = ZmUploadSettings::restBaseUrl() + m_path;

    m_file = new QFile(QString::fromLocal8Bit(m_fileName));
    // This failure is emitted from inside start(), so listeners have to be connected beforehand.
    if (!m_file->exists()) {
        finishFailed();
        return;
    }
    initiateUpload();
}

void UpyunMutipartUploader::stop()
{
    // Aborting finishes the reply with an error, so a stop takes the normal way through
    // onReplyFinished() and is reported as a failed upload.
    if (m_reply && !m_ended)
        m_reply->abort();
}

void UpyunMutipartUploader::release()
{
}

void UpyunMutipartUploader::finishFailed()
{
    if (m_ended)
        return;
    m_ended = true;
    emit m_signalObject.onUploadFailed(fileNameText());
}

void UpyunMutipartUploader::signRequest(QNetworkRequest &request, const QString &method)
{
    UpyunRest::sign(request, m_operator, m_password, method, m_path);
}

void UpyunMutipartUploader::send(QNetworkRequest &request, const QByteArray &body)
{
    // A server that stops answering ends the request (and the upload).
    request.setTransferTimeout(m_transferTimeoutMs > 0 ? m_transferTimeoutMs : TransferTimeoutMs);
    // Every request of this class passes through here with its headers set. Remembering the reply
    // lets stop() abort it and onReplyFinished() recognise it.
    signRequest(request, QStringLiteral("PUT"));
    m_reply = m_manager.put(request, body);
}

void UpyunMutipartUploader::initiateUpload()
{
    m_stage = 0;
    const QString suffix = m_path.mid(m_path.lastIndexOf(QLatin1Char('.')) + 1);
    QNetworkRequest request{QUrl(m_url)};
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setRawHeader("mkdir", "true");
    request.setRawHeader(kStage, "initiate");
    request.setRawHeader(kType, suffix == QLatin1String("mp4") ? "video/mp4" : "image/jpeg");
    // The size announced is that of the whole file, although this request carries no body.
    request.setRawHeader(kLength, QByteArray::number(QFileInfo(*m_file).size()));
    send(request, QByteArray());
}

QByteArray UpyunMutipartUploader::readBlock(int index)
{
    if (!m_file->isOpen() && !m_file->open(QIODevice::ReadOnly))
        return QByteArray();
    // A negative index, a failed open or seek and a position past the end all give an empty array,
    // which uploadCurrentPart() treats as a failure. An empty file therefore fails as soon as a
    // block is asked for.
    if (index < 0 || !m_file->seek(qint64(index) * BlockSize))
        return QByteArray();
    return m_file->read(BlockSize);
}

void UpyunMutipartUploader::uploadCurrentPart()
{
    m_stage = 1;
    const QByteArray block = readBlock(m_partId);
    if (block.isEmpty()) {
        finishFailed();
        return;
    }
    QNetworkRequest request = partRequest(m_url, m_uuid, m_partId, block.size());
    send(request, block);
}

void UpyunMutipartUploader::requestComplete()
{
    m_stage = 2;
    QNetworkRequest request{QUrl(m_url)};
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setRawHeader(kStage, "complete");
    request.setRawHeader(kUuid, m_uuid.toLatin1());
    send(request, QByteArray());
}

void UpyunMutipartUploader::onReplyFinished(QNetworkReply *reply)
{
    // Only the reply of the last request counts; the manager deletes them all.
    if (reply != m_reply || m_ended)
        return;
    switch (m_stage) {
    case 0:
        parseInitReply(reply);
        break;
    case 1:
        parseUploadReply(reply);
        break;
    default:
        parseCompleteReply(reply);
        break;
    }
}

void UpyunMutipartUploader::parseInitReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        qDebug().noquote() << logSafe(reply->errorString());
        return finishFailed();
    }
    bool ok = false;
    const int next = reply->rawHeader(kNextPartId).toInt(&ok);
    // Unlike the block id, the uuid has no local substitute here, so a reply lacking either one
    // ends the upload.
    if (!reply->hasRawHeader(kUuid) || !ok)
        return finishFailed();
    m_uuid = QString::fromLatin1(reply->rawHeader(kUuid));
    m_partId = next;
    uploadCurrentPart();
}

void UpyunMutipartUploader::parseUploadReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError) {
        // The error text of the service is logged up to 4096 bytes. An aborted reply may already
        // be closed and could not be read.
        if (reply->isOpen())
            qInfo().noquote() << logSafe(QString::fromUtf8(reply->read(4096)));
        return finishFailed();
    }
    // Without a valid next block id the service gave no direction: stop
    // rather than guess.
    bool ok = false;
    const int next = reply->rawHeader(kNextPartId).toInt(&ok);
    if (!ok) {
        qInfo() << "upload reply without a next part id";
        return finishFailed();
    }
    if (next == -1)
        return requestComplete();
    const qint64 size = QFileInfo(*m_file).size();
    // An empty size would divide by zero. The cap holds the value at 1.0 when the next block would
    // start past the end: next 3 in a file of 2,500,000 bytes would give about 1.26.
    const double progress = size > 0 ? std::min(1.0, double(qint64(next) * BlockSize) / double(size)) : 0.0;
    emit m_signalObject.onUploadProgress(fileNameText(), float(progress));
    m_partId = next;
    uploadCurrentPart();
}

void UpyunMutipartUploader::parseCompleteReply(QNetworkReply *reply)
{
    if (reply->error() != QNetworkReply::NoError)
        return finishFailed();
    // Set before the signals, so that a slot calling stop() has no effect on the finished upload.
    m_ended = true;
    // The object's path below the bucket: drop only the leading "/<bucket>/".
    const int second = m_path.indexOf(QLatin1Char('/'), 1);
    // "/b/tolm/c/x.mp4" has its second slash at index 2 and becomes "tolm/c/x.mp4".
    const QString remote = second > 0 ? m_path.mid(second + 1) : m_path;
    emit m_signalObject.onUploadProgress(fileNameText(), 1.0f);
    emit m_signalObject.onUploadSuccess(fileNameText(), remote);
}
