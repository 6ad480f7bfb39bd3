/*
 * Carries one recording through two asynchronous steps: a transfer by an OssUploadThread, then a
 * registration request whose reply decides whether the local file is deleted. The setters have to
 * be called before start(), which hands their values to the transfer. m_front and m_report mark
 * the step under way, and each is cleared before a result is emitted, so a receiver of the signal
 * finds the uploader idle.
 */
#include "zmvideorecorduploader.h"

#include "http/zmhttpapi.h"
#include "http/zmhttprequest.h"
#include "utils/uploader/ossuploadthread.h"
#include "utils/zmcommon.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

Q_LOGGING_CATEGORY(lcRecordUpload, "zm.material.record")

ZmVideoRecordUploader::ZmVideoRecordUploader(QObject *parent) : QObject(parent) {}

ZmVideoRecordUploader::~ZmVideoRecordUploader()
{
    // The QPointer is null once the request has deleted itself, so only a live request is cut off.
    // Disconnecting first keeps a late answer from reaching an object that is being destroyed.
    if (m_report) {
        m_report->disconnect(this);
        m_report->quit(); // it deletes itself
    }
    if (m_front) {
        m_front->disconnect(this);
        m_front->stop(); // the worker ends its transfer and deletes itself
        delete m_front;
        m_front = nullptr;
    }
}

void ZmVideoRecordUploader::setFile(const QString &path)
{
    const QFileInfo info(path);
    m_filePath = path;
    m_fileDir = info.absolutePath();
    m_baseName = info.baseName();
    m_folderName = info.absoluteDir().dirName();
}

QString ZmVideoRecordUploader::remoteName() const
{
    // The two-argument arg() fills both places in one pass, so a "%2" inside the directory stays
    // as it is. Directory "rec/5" and file "/a/b.mp4" give "rec/5/b.mp4".
    return QStringLiteral("%1/%2").arg(m_objectDir, QFileInfo(m_filePath).fileName());
}

void ZmVideoRecordUploader::start()
{
    // A second start during either step is ignored; it would otherwise overwrite m_front and lose
    // hold of the running transfer.
    if (m_front || m_report)
        return;
    m_front = new OssUploadThread;
    connect(m_front, &OssUploadThread::onUploadSuccess, this, &ZmVideoRecordUploader::onUploadSuccess);
    connect(m_front, &OssUploadThread::onUploadFailed, this, &ZmVideoRecordUploader::onUploadFailed);
    connect(m_front, &OssUploadThread::onUploadProgress, this, &ZmVideoRecordUploader::onUploadProgress);
    m_front->setNodeName(m_nodeName);
    m_front->setFileName(m_filePath);
    m_front->setEndpoint(m_endPoint);
    m_front->setBucketName(m_bucketName);
    m_front->setRemoteName(remoteName());
    m_front->start();
}

void ZmVideoRecordUploader::stop()
{
    // Only the transfer can be stopped here: once the registration is pending, m_front is null and
    // the call does nothing.
    if (m_front)
        m_front->stop();
}

// The front reports from within its own call: it is released later.
void ZmVideoRecordUploader::releaseFront()
{
    if (!m_front)
        return;
    m_front->disconnect(this);
    m_front->deleteLater();
    m_front = nullptr;
}

void ZmVideoRecordUploader::onUploadSuccess(QString, QString, QString)
{
    releaseFront();
    const QFileInfo info(m_filePath);
    // The registered path is the remote name with a leading slash. The size is read from the local
    // file, which is why the file must still exist at this point.
    m_report = apiServeCourseVideoUpload(QStringLiteral("/%1/%2").arg(m_objectDir, info.fileName()), info.fileName(),
                                         m_host, m_folderName, info.size());
    connect(m_report.data(), &ZmHttpRequest::onSuccess, this, &ZmVideoRecordUploader::onReportSuccess);
    connect(m_report.data(), &ZmHttpRequest::onFail, this, &ZmVideoRecordUploader::onReportFailed);
}

void ZmVideoRecordUploader::onUploadFailed(QString)
{
    releaseFront();
    qCDebug(lcRecordUpload) << "upload failed";
    emit onRecordUploadFailed(m_filePath);
}

void ZmVideoRecordUploader::onUploadProgress(QString, float progress)
{
    emit onRecordUploadProgress(m_filePath, progress);
}

bool ZmVideoRecordUploader::isAccepted(const QString &reply)
{
    // Text that is not a JSON object yields an empty object and an undefined status, so it counts
    // as refused, as does a status of true or "01".
    const QJsonValue status = QJsonDocument::fromJson(reply.toUtf8()).object().value(QStringLiteral("status"));
    return status.toString() == QLatin1String("1") || (status.isDouble() && status.toDouble() == 1.0);
}

void ZmVideoRecordUploader::onReportSuccess(const QString &reply)
{
    m_report = nullptr;
    if (!isAccepted(reply)) {
        // The school did not take it: the recording stays for a later attempt.
        qCWarning(lcRecordUpload).noquote() << "recording not registered, kept: " + QFileInfo(m_filePath).fileName()
                                                   + " : " + logSafe(reply, 200);
        emit onRecordUploadFailed(m_filePath);
        return;
    }
    // A failed deletion is only logged: the recording is already stored and registered, so the
    // result is still a success.
    if (!QFile::remove(m_filePath))
        qCWarning(lcRecordUpload).noquote() << "uploaded recording not deleted: " + QFileInfo(m_filePath).fileName();
    if (isDirEmpty(m_fileDir))
        removeDir(m_fileDir);
    qCInfo(lcRecordUpload).noquote() << "recording uploaded and registered: " + QFileInfo(m_filePath).fileName();
    emit onRecordUploadSuccess(m_filePath);
}

void ZmVideoRecordUploader::onReportFailed(int errType, int errCode, const QString &err)
{
    m_report = nullptr;
    qCWarning(lcRecordUpload).noquote() << QStringLiteral("recording registration failed (%1, %2): ").arg(errType).arg(errCode)
                                               + logSafe(err, 200);
    emit onRecordUploadFailed(m_filePath);
}
