#pragma once

#include "ossworkeruploader.h"

// Sends a file with the SDK's resumable upload (checkpoints beside the file)
// on its own thread, then deletes itself.
class OssAppendUploader : public OssWorkerUploader
{
    Q_OBJECT
public:
    static constexpr quint64 PartSize = 1048576000;
    static constexpr quint32 Threads = 3;

    OssAppendUploader();
    ~OssAppendUploader() override;

protected:
    void runUpload() override;
};
