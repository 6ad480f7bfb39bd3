#pragma once

#include "ossworkeruploader.h"

// Sends a file in parts of 1,024,000 bytes on its own thread, resuming an
// unfinished upload of the same key, then deletes itself.
class OssMutipartUploader : public OssWorkerUploader
{
    Q_OBJECT
public:
    static constexpr qint64 PartSize = 1024000;

    OssMutipartUploader();
    ~OssMutipartUploader() override;

protected:
    void runUpload() override;

private:
    void resumeOrInitiate();
    std::string uploadPart(qint64 offset, qint64 length, int partNumber);
    void completeUpload();
    void onPartProgress(int partNumber, int64_t transferred);
    qint64 partLength(int partNumber) const;
    void fail();
    bool partMatchesFile(const AlibabaCloud::OSS::Part &part) const;

    AlibabaCloud::OSS::OssClient *m_sdk = nullptr; // owned by m_client
    AlibabaCloud::OSS::PartList m_parts;
    std::string m_uploadId;
    qint64 m_fileSize = 0;
    int m_partCount = 0;
};
