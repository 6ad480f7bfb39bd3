#include "osssigleobjectuploader.h"

#include <QDebug>

OssSigleObjectUploader::OssSigleObjectUploader() : QThread(nullptr)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

OssSigleObjectUploader::~OssSigleObjectUploader() = default;

void OssSigleObjectUploader::start()
{
    // Settings are read here, in the front's thread.
    applyOssDefaults(m_bucketName, m_endpoint);
    m_client.captureKeys();
    QThread::start(QThread::InheritPriority);
}

void OssSigleObjectUploader::stop()
{
    m_client.cancel();
}

void OssSigleObjectUploader::release()
{
}

void OssSigleObjectUploader::run()
{
    auto *client = m_client.create(m_endpoint.toStdString());
    const auto outcome = client->PutObject(m_bucketName.toStdString(), m_remoteName.toStdString(), m_fileName.toStdString());
    if (outcome.isSuccess()) {
        qInfo().noquote() << fileNameText() + QStringLiteral(" upload success !");
        emit m_signalObject.onUploadProgress(fileNameText(), 1.0f);
        emit m_signalObject.onUploadSuccess(fileNameText(), remoteNameText());
    } else {
        qInfo().noquote() << QString::fromStdString(outcome.error().Message());
        emit m_signalObject.onUploadFailed(fileNameText());
    }
}
