#pragma once

#include "ossaliuploader.h"
#include "ossclientslot.h"

#include <QThread>

// Sends a file with the SDK's resumable upload (checkpoints beside the file)
// on its own thread, then deletes itself.
class OssAppendUploader : public QThread, public OssAliUploader
{
    Q_OBJECT
public:
    static constexpr quint64 PartSize = 1048576000;
    static constexpr quint32 Threads = 3;

    OssAppendUploader();
    ~OssAppendUploader() override;

    void start() override;
    void stop() override;
    void release() override;

protected:
    void run() override;

private:
    OssClientSlot m_client;
};
