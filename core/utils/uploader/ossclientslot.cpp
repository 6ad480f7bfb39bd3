/*
 * Holds the key pair and the SDK client of one upload run, shared between the thread that starts
 * and stops the run and the worker that uses the client. Keys have to be captured before the
 * client is made. One mutex guards all the state, so a stop either finds the client or leaves a
 * flag that create() sees.
 */
#include "ossclientslot.h"

#include "zmuploadsettings.h"

OssClientSlot::~OssClientSlot() = default;

void OssClientSlot::captureKeys()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_keyId = ZmUploadSettings::accessKeyId().toLatin1();
    m_keySecret = ZmUploadSettings::accessKeySecret().toLatin1();
}

AlibabaCloud::OSS::OssClient *OssClientSlot::create(const std::string &endpoint)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_client.reset();
    m_client.reset(new AlibabaCloud::OSS::OssClient(endpoint, m_keyId.toStdString(), m_keySecret.toStdString(),
                                                    AlibabaCloud::OSS::ClientConfiguration()));
    if (m_cancelled)
        m_client->DisableRequest();
    // The slot keeps ownership: the pointer is valid until the next create() or the end of the
    // slot.
    return m_client.get();
}

void OssClientSlot::cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The flag is not cleared again, so a cancelled slot cannot serve another run.
    m_cancelled = true;
    if (m_client)
        m_client->DisableRequest();
}

bool OssClientSlot::isCancelled() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cancelled;
}

void applyOssDefaults(QByteArray &bucket, QByteArray &endpoint)
{
    if (bucket.isEmpty() || endpoint.isEmpty()) {
        bucket = ZmUploadSettings::defaultBucket().toLocal8Bit();
        endpoint = ZmUploadSettings::defaultEndpoint().toLocal8Bit();
    }
}
