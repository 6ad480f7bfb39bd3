#include "ossappenduploader.h"

#include <QDebug>
#include <QFileInfo>

using namespace AlibabaCloud::OSS;

OssAppendUploader::OssAppendUploader() : QThread(nullptr)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

OssAppendUploader::~OssAppendUploader() = default;

void OssAppendUploader::start()
{
    m_client.captureKeys();
    QThread::start(QThread::InheritPriority);
}

void OssAppendUploader::stop()
{
    m_client.cancel();
}

void OssAppendUploader::release()
{
}

void OssAppendUploader::run()
{
    OssClient *client = m_client.create(m_endpoint.toStdString());
    const std::string bucket = m_bucketName.toStdString();
    const std::string key = m_remoteName.toStdString();
    const QFileInfo local(QString::fromLocal8Bit(m_fileName));

    // A stored object counts only when it has this file's size.
    const auto meta = client->GetObjectMeta(bucket, key);
    if (meta.isSuccess() && local.isFile() && meta.result().ContentLength() == local.size()) {
        emit m_signalObject.onUploadProgress(fileNameText(), 1.0f);
        emit m_signalObject.onUploadSuccess(fileNameText(), remoteNameText());
        return;
    }

    UploadObjectRequest request(bucket, key, m_fileName.toStdString(), local.absolutePath().toLocal8Bit().toStdString(),
                                PartSize, Threads);
    TransferProgress progress;
    progress.Handler = [](size_t, int64_t transferred, int64_t total, void *userData) {
        auto *self = static_cast<OssAppendUploader *>(userData);
        if (total > 0 && transferred <= total)
            emit self->m_signalObject.onUploadProgress(self->fileNameText(), float(double(transferred) / double(total)));
    };
    progress.UserData = this;
    request.setTransferProgress(progress);
    const auto outcome = client->ResumableUploadObject(request);
    if (outcome.isSuccess()) {
        qInfo().noquote() << fileNameText() + QStringLiteral(" upload success !");
        emit m_signalObject.onUploadProgress(fileNameText(), 1.0f);
        emit m_signalObject.onUploadSuccess(fileNameText(), remoteNameText());
    } else {
        qInfo().noquote() << QString::fromStdString(outcome.error().Message());
        emit m_signalObject.onUploadFailed(fileNameText());
    }
}
