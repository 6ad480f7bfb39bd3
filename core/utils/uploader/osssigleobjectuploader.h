#pragma once

#include "ossworkeruploader.h"

// Sends a file in one request on its own thread, then deletes itself.
class OssSigleObjectUploader : public OssWorkerUploader
{
    Q_OBJECT
public:
    OssSigleObjectUploader();
    ~OssSigleObjectUploader() override;

protected:
    void runUpload() override;
};
