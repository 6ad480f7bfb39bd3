#pragma once

#include "ossaliuploader.h"
#include "ossclientslot.h"

#include <QThread>

// Sends a file in one request on its own thread, then deletes itself.
class OssSigleObjectUploader : public QThread, public OssAliUploader
{
    Q_OBJECT
public:
    OssSigleObjectUploader();
    ~OssSigleObjectUploader() override;

    void start() override;
    void stop() override;
    void release() override;

protected:
    void run() override;

private:
    OssClientSlot m_client;
};
