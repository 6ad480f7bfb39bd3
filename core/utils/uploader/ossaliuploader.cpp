/*
 * Stores what an upload needs before its start (file, object key, endpoint and bucket) and hands
 * out the signal object, a member of the uploader that is valid only as long as the uploader
 * itself.
 */
#include "ossaliuploader.h"

void OssAliUploader::setFileName(const QByteArray &fileName)
{
    if (&fileName != &m_fileName)
        m_fileName = fileName;
}

void OssAliUploader::setRemoteName(const QByteArray &remoteName)
{
    if (&remoteName != &m_remoteName)
        m_remoteName = remoteName;
}

void OssAliUploader::setEndpoint(const QByteArray &endpoint)
{
    if (&endpoint != &m_endpoint)
        m_endpoint = endpoint;
}

void OssAliUploader::setBucketName(const QByteArray &bucketName)
{
    if (&bucketName != &m_bucketName)
        m_bucketName = bucketName;
}

OssSignalObject *OssAliUploader::signalObject()
{
    return &m_signalObject;
}
