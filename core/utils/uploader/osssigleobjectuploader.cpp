/*
 * Uploads a file as one object with a single blocking PutObject call on a fresh client, then
 * reports its outcome; no check for an existing object comes first.
 */
#include "osssigleobjectuploader.h"

OssSigleObjectUploader::OssSigleObjectUploader() : OssWorkerUploader(true)
{
}

OssSigleObjectUploader::~OssSigleObjectUploader() = default;

void OssSigleObjectUploader::runUpload()
{
    auto *client = m_client.create(m_endpoint.toStdString());
    const auto outcome = client->PutObject(m_bucketName.toStdString(), m_remoteName.toStdString(), m_fileName.toStdString());
    reportOutcome(outcome);
}
