/*
 * Works through a queue of log folders one at a time. uploadNext() takes the oldest folder and
 * starts a thread to zip it; that thread's finished signal leads to onPacked(), which starts the
 * upload, and either result slot drops the upload and calls uploadNext() again. A set m_packing or
 * m_current blocks a second start, while m_busy decides whether a finished step goes on to the
 * next. The user name and id must be set before onPacked() runs, since the object key is built
 * there.
 */
#include "zmloguploader.h"

#include "ossuploadthread.h"
#include "zmuploadsettings.h"
#include "utils/zmzipwriter.h"

#include <QDebug>
#include <QFileInfo>
#include <QThread>

#include <atomic>
#include <memory>

ZmLogUploader::ZmLogUploader(QObject *parent, Packer packer)
    : QObject(parent), m_packer(packer ? std::move(packer) : Packer(&zmZipFolder))
{
    initOssSdk();
}

ZmLogUploader::~ZmLogUploader()
{
    // A folder being packed is finished first: its thread must not outlive it.
    if (m_packing) {
        m_packing->wait();
        delete m_packing;
    }
    shutdownOssSdk();
}

void ZmLogUploader::setUserName(const QString &name)
{
    m_userName = name;
}

void ZmLogUploader::setUserId(const QString &id)
{
    m_userId = id;
}

void ZmLogUploader::addFolder(const QString &folder)
{
    m_queue.append(folder);
}

QString ZmLogUploader::objectKey(const QString &zipFileName) const
{
    // The three-argument arg() substitutes in one pass, so a "%3" inside a user name stays
    // literal. Name Ann, id 7 and /logs/a.zip give zemiko-log/Ann-7/a.zip.
    return QStringLiteral("zemiko-log/%1-%2/%3").arg(m_userName, m_userId, QFileInfo(zipFileName).fileName());
}

QString ZmLogUploader::publicUrl(const QString &remoteName)
{
    return ZmUploadSettings::logPublicUrl() + QLatin1Char('/') + remoteName;
}

void ZmLogUploader::uploadNext()
{
    // Set even when the next line returns: after stop(), a call made while a zip or upload is
    // still finishing lets its completion carry on with the queue.
    m_busy = true;
    if (m_current || m_packing || m_queue.isEmpty())
        return;
    const QString folder = m_queue.takeFirst();
    const QString zip = folder + QStringLiteral(".zip");
    // Held by both lambdas, so the result outlives whichever of them is destroyed first.
    auto packed = std::make_shared<std::atomic<bool>>(false);
    m_packing = QThread::create([pack = m_packer, zip, folder, packed] { packed->store(pack(zip, folder)); });
    connect(m_packing, &QThread::finished, this, [this, zip, packed] {
        m_packing->deleteLater();
        // Cleared before onPacked(): a failed pack calls uploadNext(), which would return at once
        // while m_packing is set.
        m_packing = nullptr;
        onPacked(zip, packed->load());
    });
    m_packing->start();
}

void ZmLogUploader::onPacked(const QString &zip, bool packed)
{
    if (!m_busy)
        return; // stopped meanwhile
    if (!packed) {
        uploadNext();
        return;
    }
    auto *upload = new OssUploadThread;
    connect(upload, &OssUploadThread::onUploadSuccess, this, &ZmLogUploader::onUploadSuccess);
    connect(upload, &OssUploadThread::onUploadFailed, this, &ZmLogUploader::onUploadFailed);
    upload->setFileName(zip);
    upload->setRemoteName(objectKey(zip));
    m_current = upload;
    upload->start();
}

void ZmLogUploader::stop()
{
    m_busy = false;
    if (m_current)
        m_current->stop();
}

// The finished upload is reported (its zip deleted) before the next one
// makes its own zip: a request for the same folder again gets a zip of its
// own that nothing deletes under it.
void ZmLogUploader::onUploadSuccess(QString fileName, QString remoteName)
{
    qDebug().noquote() << fileName + QStringLiteral(" upload success !");
    if (m_current) {
        m_current->deleteLater();
        m_current = nullptr;
    }
    emit onLogUploaded(fileName, publicUrl(remoteName));
    if (m_busy && !m_current)
        uploadNext();
}

void ZmLogUploader::onUploadFailed(QString fileName)
{
    qDebug().noquote() << fileName + QStringLiteral(" upload failed !");
    if (m_current) {
        m_current->deleteLater();
        m_current = nullptr;
    }
    if (m_busy)
        uploadNext();
}
