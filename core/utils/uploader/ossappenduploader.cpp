/*
 * Uploads one file through the SDK's resumable upload, unless the bucket already holds an object
 * of the same size under the key. The run makes its client, asks for the object's metadata and
 * then blocks in the SDK until the transfer ends, with progress going out through the signal
 * object. Each path ends in one report of the outcome.
 */
#include "ossappenduploader.h"

#include <QDebug>
#include <QFileInfo>

using namespace AlibabaCloud::OSS;

OssAppendUploader::OssAppendUploader() : OssWorkerUploader(false)
{
}

OssAppendUploader::~OssAppendUploader() = default;

void OssAppendUploader::runUpload()
{
    OssClient *client = m_client.create(m_endpoint.toStdString());
    const std::string bucket = m_bucketName.toStdString();
    const std::string key = m_remoteName.toStdString();
    const QFileInfo local(QString::fromLocal8Bit(m_fileName));

    // A stored object counts only when it has this file's size.
    const auto meta = client->GetObjectMeta(bucket, key);
    if (meta.isSuccess() && local.isFile() && meta.result().ContentLength() == local.size()) {
        reportSuccess();
        return;
    }

    UploadObjectRequest request(bucket, key, m_fileName.toStdString(), local.absolutePath().toLocal8Bit().toStdString(),
                                PartSize, Threads);
    TransferProgress progress;
    progress.Handler = [](size_t, int64_t transferred, int64_t total, void *userData) {
        auto *self = static_cast<OssAppendUploader *>(userData);
        // A total of 0 would divide by zero, and a count above the total would give a progress
        // over 1; both are left out.
        if (total > 0 && transferred <= total)
            emit self->m_signalObject.onUploadProgress(self->fileNameText(), float(double(transferred) / double(total)));
    };
    // The raw pointer stays valid because the upload call below returns only when the transfer is
    // over.
    progress.UserData = this;
    request.setTransferProgress(progress);
    const auto outcome = client->ResumableUploadObject(request);
    reportOutcome(outcome);
}
