/*
 * Sends a video block by block from a worker thread, waiting for each reply in a local event loop.
 * readyToLoad() leads the way: it resumes from the state file or initiates a new upload, then
 * processUpload() sends blocks and completeUpload() closes the upload. The service steers the
 * transfer, since each accepted block is answered with the id of the next one, kept in m_partId.
 * m_path and m_url must name the same object, because the signature covers m_path while the
 * request goes to m_url.
 */
#include "uploadthread.h"

#include "upyunrest.h"
#include "zmuploadsettings.h"
#include "utils/zmcommon.h"

#include <QDate>
#include <QDateTime>
#include <QDebug>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>
#include <QUrl>
#include <QUuid>

#include <exception>

using namespace UpyunRest;

namespace {
// Ten seconds for the initiate request; one hour for a single block and for the complete request.
constexpr int kInitTimeoutMs = 10000;
constexpr int kBlockTimeoutMs = 3600000;
constexpr int kMaxResends = 3;
} // namespace

UploadThread::UploadThread(const QString &filePath, QObject *parent)
    : QThread(parent), m_filePath(filePath), m_statePath(filePath.left(filePath.size() - 4) + QStringLiteral(".ini"))
{
    m_bucket = QString::fromLatin1(Bucket);
    m_restBase = ZmUploadSettings::restBaseUrl();
    m_operator = ZmUploadSettings::operatorName();
    m_password = ZmUploadSettings::operatorPassword();
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

UploadThread::~UploadThread() = default;

void UploadThread::setClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

qint64 UploadThread::now() const
{
    return m_clock ? m_clock() : QDateTime::currentSecsSinceEpoch();
}

void UploadThread::stopUpload()
{
    // The flag comes first, for a wait that has not begun yet; the signal then wakes one that is
    // already running. With the signal alone, a stop between two requests would be lost.
    requestInterruption();
    emit signal_QuitTimer();
}

void UploadThread::run()
{
    bool ok = false;
    try {
        ok = readyToLoad();
    } catch (const std::exception &e) { // never out of the thread
        qWarning().noquote() << QStringLiteral("upload ended by an error: ") + logSafe(QString::fromLocal8Bit(e.what()));
    }
    m_file.close();
    if (ok) {
        emit signal_statusChange(QStringLiteral("saved"));
        emit signal_uploadProcess(1.0f);
        // Listeners get the path below the bucket: with bucket "b", "/b/tolm/x.mp4" becomes
        // "tolm/x.mp4".
        const QString prefix = QLatin1Char('/') + m_bucket + QLatin1Char('/');
        emit signal_finishUpload(m_filePath, m_path.startsWith(prefix) ? m_path.mid(prefix.size()) : m_path);
    } else {
        emit signal_statusChange(QStringLiteral("failed"));
        emit signal_speed(QStringLiteral("0k/s"));
    }
}

bool UploadThread::readyToLoad()
{
    m_file.setFileName(m_filePath);
    if (!m_file.exists())
        return false;
    QString name = QFileInfo(m_filePath).fileName();
    name.remove(QLatin1Char(' '));

    // With a usable state file the initiate request is skipped and sending goes on at the stored
    // block. Otherwise a new id and path are made: "Unit 1.mp4" loses its space and suffix and
    // gives "upload_Unit1_<id>.mp4".
    if (!loadState()) {
        m_uuid = QUuid::createUuid().toString(QUuid::Id128);
        m_partId = 0;
        const QString stem = QString(name).remove(QStringLiteral(".mp4"));
        // The stem is percent-encoded because the path becomes part of the URL. One arg() call
        // with four values fills the places in a single pass; chained calls could take an encoded
        // "%80" in the stem for a place marker.
        m_path = QStringLiteral("/%1/tolm/%2/upload_%3_%4.mp4")
                     .arg(m_bucket, QDate::currentDate().toString(QStringLiteral("yyyy/MM/dd")),
                          QString::fromLatin1(QUrl::toPercentEncoding(stem)), m_uuid);
        m_url = m_restBase + m_path;
        if (!initUpload()) {
            qDebug() << "initupload failed !!!";
            return false;
        }
    }
    if (!processUpload()) {
        // A failed or interrupted transfer drops its state, so the next run begins a new upload.
        QFile::remove(m_statePath);
        qDebug() << "processupload failed!!!";
        return false;
    }
    return completeUpload();
}

bool UploadThread::loadState()
{
    if (!QFileInfo::exists(m_statePath))
        return false;
    QSettings state(m_statePath, QSettings::IniFormat);
    const qint64 lastTime = state.value(QStringLiteral("lastTime")).toLongLong();
    const QString uuid = state.value(QStringLiteral("uuid")).toString();
    const QString path = state.value(QStringLiteral("path")).toString();
    // An age of 86,099 seconds is still accepted, 86,100 is not. A missing lastTime reads as 0 and
    // so counts as far too old by the system clock. The members are set only after this check, so
    // a rejected file leaves them untouched.
    if (now() - lastTime > StateMaxAgeSecs || uuid.isEmpty() || path.isEmpty()) {
        QFile::remove(m_statePath);
        return false;
    }
    m_partId = state.value(QStringLiteral("partId")).toInt();
    m_uuid = uuid;
    m_path = path;
    m_url = m_restBase + m_path;
    return true;
}

void UploadThread::saveState(float pos)
{
    // partId is the block to send next, not the one just stored. lastTime is renewed with each
    // save, so the age limit runs from the last stored block and not from the start of the upload.
    QSettings state(m_statePath, QSettings::IniFormat);
    state.setValue(QStringLiteral("lastTime"), now());
    state.setValue(QStringLiteral("partId"), m_partId);
    state.setValue(QStringLiteral("uuid"), m_uuid);
    state.setValue(QStringLiteral("path"), m_path);
    state.setValue(QStringLiteral("pos"), pos);
    state.sync();
}

void UploadThread::signRequest(QNetworkRequest &request)
{
    UpyunRest::sign(request, m_operator, m_password, QStringLiteral("PUT"), m_path);
}

QNetworkReply *UploadThread::waitForReply(QNetworkAccessManager &manager, QNetworkReply *reply, int timeoutMs)
{
    // Turns the asynchronous reply into a blocking call: the loop ends on a finished reply, the
    // timeout or stopUpload(). Null means that the reply was not finished; it has then been
    // aborted and handed over for deletion. A returned reply is finished but may still carry an
    // error, which the caller has to check.
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    connect(&manager, &QNetworkAccessManager::finished, &loop, &QEventLoop::quit);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    connect(this, &UploadThread::signal_QuitTimer, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    // A reply that has already finished would not signal again, and the loop would then sit until
    // the timeout.
    if (!reply->isFinished() && !isInterruptionRequested())
        loop.exec();
    if (!reply->isFinished()) {
        reply->abort();
        reply->deleteLater();
        return nullptr;
    }
    return reply;
}

bool UploadThread::initUpload()
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(m_url)};
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setRawHeader("mkdir", "true");
    request.setRawHeader(kStage, "initiate");
    request.setRawHeader(kType, "video/mp4");
    request.setRawHeader(kLength, QByteArray::number(m_file.size()));
    signRequest(request);
    QNetworkReply *reply = waitForReply(manager, manager.put(request, QByteArray()), kInitTimeoutMs);
    if (!reply || reply->error() != QNetworkReply::NoError)
        return false;
    // An id from the service replaces the one made in readyToLoad(); without one, the local id
    // stays in use.
    if (reply->hasRawHeader(kUuid))
        m_uuid = QString::fromLatin1(reply->rawHeader(kUuid));
    bool ok = false;
    // A missing or non-numeric header leaves ok false and fails the upload, as there is no block
    // to begin with.
    m_partId = reply->rawHeader(kNextPartId).toInt(&ok);
    return ok;
}

QByteArray UploadThread::readBlockByIndex(int index)
{
    qDebug() << "index=" << index;
    if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly))
        return QByteArray();
    // In a file of 2,500,000 bytes, block 2 starts at 2,097,152 and holds the remaining 402,848
    // bytes. An index past the end gives an empty array, just like a failed open or seek, and
    // processUpload() ends on it.
    if (!m_file.seek(qint64(index) * BlockSize))
        return QByteArray();
    return m_file.read(BlockSize);
}

bool UploadThread::processUpload()
{
    QNetworkAccessManager manager;
    int resends = 0;
    for (;;) {
        if (isInterruptionRequested() || m_partId < 0)
            return false;
        const QByteArray block = readBlockByIndex(m_partId);
        if (block.isEmpty()) {
            emit signal_speed(QStringLiteral("0k/s"));
            qDebug() << "read file failed !!!";
            return false;
        }
        QNetworkRequest request = partRequest(m_url, m_uuid, m_partId, block.size());
        signRequest(request);
        QElapsedTimer elapsed;
        elapsed.start();
        QNetworkReply *reply = waitForReply(manager, manager.put(request, block), kBlockTimeoutMs);
        if (!reply)
            return false;
        // Deletion is deferred until an event loop runs again, so the reply can still be read for
        // the rest of this round.
        reply->deleteLater();
        const QByteArray body = reply->readAll();
        if (reply->error() == QNetworkReply::ProtocolInvalidOperationError) {
            // toVariant().toString() accepts the code both as a JSON number and as a JSON string.
            const QString code = QJsonDocument::fromJson(body).object().value(QStringLiteral("code")).toVariant().toString();
            if (code == QLatin1String("40011061") || code == QLatin1String("40011062")) {
                qDebug().noquote() << QStringLiteral("upload partid error : ") + logSafe(QString::fromUtf8(body));
                emit signal_statusChange(QStringLiteral("restoring"));
                // On these two codes the loop tries the following block instead of failing. It
                // cannot go on forever: once m_partId passes the end of the file, the empty read
                // above ends the upload.
                ++m_partId;
                continue;
            }
        }
        if (reply->error() != QNetworkReply::NoError) {
            qDebug().noquote() << QStringLiteral("http-replay error:%1,%2").arg(int(reply->error())).arg(logSafe(QString::fromUtf8(body)));
            emit signal_statusChange(QStringLiteral("failed"));
            emit signal_speed(QStringLiteral("0k/s"));
            return false;
        }
        if (!reply->hasRawHeader(kUuid)) {
            // The service did not take the block: send it again, a few times.
            if (++resends > kMaxResends)
                return false;
            continue;
        }
        resends = 0;
        bool ok = false;
        const int next = reply->rawHeader(kNextPartId).toInt(&ok);
        if (!ok)
            return false; // no direction from the service
        // The service wants no more blocks; readyToLoad() goes on to completeUpload().
        if (next == -1)
            return true;
        // The share of the file before the next block: with next 2 and 2,500,000 bytes it is
        // 2,097,152 / 2,500,000, about 0.84. The cap is for a next block that would start past the
        // end.
        const float progress = float(std::min(1.0, double(qint64(next) * BlockSize) / double(m_file.size())));
        emit signal_uploadProcess(progress);
        emit signal_statusChange(QStringLiteral("uploading"));
        const qint64 ms = elapsed.elapsed();
        // Guards the division. A full block in 2,000 ms gives 1024 / 2 = "512.00k/s".
        if (ms > 0) {
            const QString speed = QString::number(double(BlockSize) / 1024.0 / (double(ms) / 1000.0), 'f', 2) +
                                  QStringLiteral("k/s");
            emit signal_speed(speed);
            qDebug().noquote() << QStringLiteral("%1, speed: %2, partId:%3")
                                      .arg(m_filePath.mid(m_filePath.lastIndexOf(QLatin1Char('/')) + 1), speed)
                                      .arg(m_partId);
        }
        // Must come before saveState(), which stores m_partId as the place to resume.
        m_partId = next;
        saveState(progress);
    }
}

bool UploadThread::completeUpload()
{
    QNetworkAccessManager manager;
    QNetworkRequest request{QUrl(m_url)};
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
    request.setRawHeader(kStage, "complete");
    request.setRawHeader(kUuid, m_uuid.toLatin1());
    signRequest(request);
    QNetworkReply *reply = waitForReply(manager, manager.put(request, QByteArray()), kBlockTimeoutMs);
    if (!reply) {
        qDebug() << "QNetworkReply nullptr !!!";
        emit signal_statusChange(QStringLiteral("failed"));
        emit signal_speed(QStringLiteral("0k/s"));
        return false;
    }
    if (reply->error() != QNetworkReply::NoError) {
        emit signal_statusChange(QStringLiteral("failed"));
        emit signal_speed(QStringLiteral("0k/s"));
        return false;
    }
    // The state is removed only once the service has confirmed the upload.
    QFile::remove(m_statePath);
    return true;
}
