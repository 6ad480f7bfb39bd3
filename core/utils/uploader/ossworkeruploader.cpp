/*
 * Wraps runUpload() in a worker thread: start() prepares the settings and the client in the
 * caller's thread before the thread begins, and run() turns an escaped exception into a failure
 * report.
 */
#include "ossworkeruploader.h"

#include <exception>

OssWorkerUploader::OssWorkerUploader(bool withDefaults) : QThread(nullptr), m_withDefaults(withDefaults)
{
    // This frees the object after its thread has ended, which is why release() has nothing to do.
    // An uploader that is never started does not get here and is not freed by it.
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

OssWorkerUploader::~OssWorkerUploader() = default;

void OssWorkerUploader::start()
{
    // Settings are read here, in the front's thread.
    if (m_withDefaults)
        applyOssDefaults(m_bucketName, m_endpoint);
    m_client.captureKeys();
    QThread::start(QThread::InheritPriority);
}

void OssWorkerUploader::stop()
{
    m_client.cancel();
}

void OssWorkerUploader::release()
{
}

void OssWorkerUploader::run()
{
    try {
        runUpload();
    } catch (const std::exception &e) {
        qWarning().noquote() << QStringLiteral("upload ended by an error: ") + logSafe(QString::fromLocal8Bit(e.what()));
        reportFailure();
    } catch (...) {
        qWarning() << "upload ended by an unknown error";
        reportFailure();
    }
}

void OssWorkerUploader::reportFailure()
{
    emit m_signalObject.onUploadFailed(fileNameText());
}

void OssWorkerUploader::reportSuccess()
{
    emit m_signalObject.onUploadProgress(fileNameText(), 1.0f);
    emit m_signalObject.onUploadSuccess(fileNameText(), remoteNameText());
}
