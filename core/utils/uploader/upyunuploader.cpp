/*
 * Passes an upload on to an uploader obtained from the network module and relays its signals as
 * its own. Although the class is a QThread, start() launches no thread here. The inner object is
 * created on the first successful start() and lives until this wrapper is destroyed.
 */
#include "upyunuploader.h"

#include "http/zmnet.h"

#include <QDebug>
#include <QTimer>

UpyunUploader::UpyunUploader() : QThread(nullptr) {}

UpyunUploader::~UpyunUploader()
{
    delete m_innerObject;
}

void UpyunUploader::start()
{
    if (m_inner)
        return;
    const ZmNetApi *net = ZmNet::api();
    if (!net) {
        qCritical() << "upload failed, the network module is missing :" << fileNameText();
        // Like the uploader would: from the event loop, after the caller connected.
        QTimer::singleShot(0, this, [this] { emit m_signalObject.onUploadFailed(fileNameText()); });
        return;
    }
    m_inner = net->makeUpyunUploader(&m_innerObject);
    // Connections and parameters come before the inner start(), so that a failure reported from
    // within it is not lost.
    OssSignalObject *inner = m_inner->signalObject();
    connect(inner, &OssSignalObject::onUploadFailed, this, &UpyunUploader::onInnerFailed);
    connect(inner, &OssSignalObject::onUploadSuccess, this, &UpyunUploader::onInnerSuccess);
    connect(inner, &OssSignalObject::onUploadProgress, this, &UpyunUploader::onInnerProgress);
    m_inner->setBucketName(m_bucketName);
    m_inner->setEndpoint(m_endpoint);
    m_inner->setFileName(m_fileName);
    m_inner->setRemoteName(m_remoteName);
    m_inner->setTransferTimeout(m_transferTimeoutMs);
    m_inner->start();
}

void UpyunUploader::stop()
{
    if (m_inner)
        m_inner->stop();
}

void UpyunUploader::release()
{
    // The deletion is deferred because release() can be called from a slot while the inner
    // uploader is still emitting; deleting at once would destroy the sender under its own signal.
    deleteLater();
}

void UpyunUploader::onInnerFailed(QString fileName)
{
    emit m_signalObject.onUploadFailed(fileName);
}

void UpyunUploader::onInnerSuccess(QString fileName, QString remoteName)
{
    emit m_signalObject.onUploadSuccess(fileName, remoteName);
}

void UpyunUploader::onInnerProgress(QString fileName, float progress)
{
    emit m_signalObject.onUploadProgress(fileName, progress);
}
