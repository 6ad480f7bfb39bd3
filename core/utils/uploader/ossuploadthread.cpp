/*
 * Runs one upload at a time by handing it to an uploader chosen at start(). The setters store the
 * parameters, start() copies them into the new uploader, and the uploader's signals come back
 * through the private handlers, which pass them on. m_current ties this together: while set, it
 * marks an upload in progress and makes a second start() do nothing, and the success and failure
 * handlers clear it.
 */
#include "ossuploadthread.h"

#include "ossaliuploader.h"
#include "ossmutipartuploader.h"
#include "osssdk.h"
#include "osssigleobjectuploader.h"
#include "upyunuploader.h"

#include <QFileInfo>

OssUploadThread::OssUploadThread(QObject *parent) : QObject(parent) {}

OssUploadThread::~OssUploadThread() = default;

void OssUploadThread::setNodeName(const QString &nodeName) { m_nodeName = nodeName; }
void OssUploadThread::setFileName(const QString &fileName) { m_fileName = fileName.toLocal8Bit(); }
void OssUploadThread::setRemoteName(const QString &remoteName) { m_remoteName = remoteName.toUtf8(); }
void OssUploadThread::setEndpoint(const QString &endpoint) { m_endpoint = endpoint.toLocal8Bit(); }
void OssUploadThread::setBucketName(const QString &bucketName) { m_bucketName = bucketName.toLocal8Bit(); }
void OssUploadThread::setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }

void OssUploadThread::start()
{
    if (m_current)
        return;
    if (m_nodeName == QLatin1String("upyun")) {
        m_current = new UpyunUploader;
    } else {
        // The bytes are decoded the way setFileName() encoded them. A missing file or a folder
        // counts as size 0 and goes to the single-object uploader. At the limit, 1,024,000 bytes
        // go multipart and 1,023,999 do not.
        const QFileInfo info(QString::fromLocal8Bit(m_fileName));
        const qint64 size = info.isFile() ? info.size() : 0;
        if (size >= MultipartThreshold)
            m_current = new OssMutipartUploader;
        else
            m_current = new OssSigleObjectUploader;
    }
    m_current->setEndpoint(m_endpoint);
    m_current->setRemoteName(m_remoteName);
    m_current->setFileName(m_fileName);
    m_current->setBucketName(m_bucketName);
    m_current->setTransferTimeout(m_transferTimeoutMs);
    OssSignalObject *signal = m_current->signalObject();
    connect(signal, &OssSignalObject::onUploadSuccess, this, &OssUploadThread::onUploaderSuccess);
    connect(signal, &OssSignalObject::onUploadProgress, this, &OssUploadThread::onUploaderProgress);
    connect(signal, &OssSignalObject::onUploadFailed, this, &OssUploadThread::onUploaderFailed);
    // Kept last: a failure may be reported before this returns, and m_current is then already
    // null.
    m_current->start();
}

void OssUploadThread::stop()
{
    if (m_current)
        m_current->stop();
}

void OssUploadThread::onUploaderSuccess(QString fileName, QString remoteName)
{
    // Let go of the uploader before emitting, so that a slot sees isRunning() as false and can
    // start the next upload.
    if (m_current) {
        m_current->release();
        m_current = nullptr;
    }
    emit onUploadSuccess(fileName, remoteName, m_nodeName);
}

void OssUploadThread::onUploaderProgress(QString fileName, float progress)
{
    emit onUploadProgress(fileName, progress);
}

void OssUploadThread::onUploaderFailed(QString fileName)
{
    if (m_current) {
        m_current->release();
        m_current = nullptr;
    }
    emit onUploadFailed(fileName);
}

void initOssSdk()
{
    AlibabaCloud::OSS::InitializeSdk();
}

void shutdownOssSdk()
{
    AlibabaCloud::OSS::ShutdownSdk();
}
