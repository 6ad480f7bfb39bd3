#pragma once

#include "ossaliuploader.h"

#include <QThread>

// The front's handle of a signed REST multipart upload. It works in the
// caller's thread (the thread base is never started) and is deleted by release().
// The upload itself is the network module's (zmnet.h); without the module it
// fails at start.
class UpyunUploader : public QThread, public OssAliUploader
{
    Q_OBJECT
public:
    UpyunUploader();
    ~UpyunUploader() override;

    void start() override;
    void stop() override;
    void release() override;

private:
    void onInnerFailed(QString fileName);
    void onInnerSuccess(QString fileName, QString remoteName);
    void onInnerProgress(QString fileName, float progress);

    OssAliUploader *m_inner = nullptr;
    QObject *m_innerObject = nullptr; // the same, which owns it
};
