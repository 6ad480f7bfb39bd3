#include "upyunuploader.h"

#include "upyunmutipartuploader.h"

UpyunUploader::UpyunUploader() : QThread(nullptr) {}

UpyunUploader::~UpyunUploader()
{
    delete m_inner;
}

void UpyunUploader::start()
{
    if (m_inner)
        return;
    m_inner = new UpyunMutipartUploader;
    OssSignalObject *inner = m_inner->signalObject();
    connect(inner, &OssSignalObject::onUploadFailed, this, &UpyunUploader::onInnerFailed);
    connect(inner, &OssSignalObject::onUploadSuccess, this, &UpyunUploader::onInnerSuccess);
    connect(inner, &OssSignalObject::onUploadProgress, this, &UpyunUploader::onInnerProgress);
    m_inner->setBucketName(m_bucketName);
    m_inner->setEndpoint(m_endpoint);
    m_inner->setFileName(m_fileName);
    m_inner->setRemoteName(m_remoteName);
    m_inner->start();
}

void UpyunUploader::stop()
{
    if (m_inner)
        m_inner->stop();
}

void UpyunUploader::release()
{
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
