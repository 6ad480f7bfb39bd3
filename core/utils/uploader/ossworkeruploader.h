#pragma once

#include "ossaliuploader.h"
#include "ossclientslot.h"
#include "utils/zmcommon.h"

#include <QDebug>
#include <QThread>

// An object-storage uploader that sends on a thread of its own and deletes
// itself when the thread ends. stop() may come from any thread: it cancels the
// SDK client, also before run() has made it.
class OssWorkerUploader : public QThread, public OssAliUploader
{
    Q_OBJECT
public:
    void start() override;
    void stop() override;
    void release() override;

protected:
    // withDefaults: an empty bucket or endpoint takes the settings' defaults at start().
    explicit OssWorkerUploader(bool withDefaults);
    ~OssWorkerUploader() override;

    // The upload itself, on the worker thread. An exception that escapes it
    // ends the upload as a failure; it never leaves the thread.
    virtual void runUpload() = 0;

    // Full progress, then success.
    void reportSuccess();
    void reportFailure();

    // Reports the outcome of the request that ends the upload.
    template<typename Outcome>
    void reportOutcome(const Outcome &outcome)
    {
        if (outcome.isSuccess()) {
            qInfo().noquote() << fileNameText() + QStringLiteral(" upload success !");
            reportSuccess();
        } else {
            qInfo().noquote() << logSafe(QString::fromStdString(outcome.error().Message()));
            reportFailure();
        }
    }

    OssClientSlot m_client;

private:
    void run() final;

    const bool m_withDefaults;
};
