#pragma once

#include "osssdk.h"

#include <QByteArray>

#include <memory>
#include <mutex>
#include <string>

// The SDK client of one object-storage upload run. The worker thread makes it
// at the start of its run; stop() may come from the front's thread at any
// moment, also before the client exists: a stop that comes first is kept and
// disables the client as soon as it is made.
class OssClientSlot
{
public:
    OssClientSlot() = default;
    ~OssClientSlot();
    OssClientSlot(const OssClientSlot &) = delete;
    OssClientSlot &operator=(const OssClientSlot &) = delete;

    // Takes the key pair from the settings (call in the front's thread).
    void captureKeys();
    // Makes the client (deleting any previous one) on the worker thread.
    AlibabaCloud::OSS::OssClient *create(const std::string &endpoint);
    // Any thread: the running request and every later one fail.
    void cancel();
    bool isCancelled() const;

private:
    mutable std::mutex m_mutex;
    std::unique_ptr<AlibabaCloud::OSS::OssClient> m_client;
    bool m_cancelled = false;
    QByteArray m_keyId;
    QByteArray m_keySecret;
};

// Defaults of the single-object upload (settings): used when bucket or
// endpoint is empty; one empty value replaces both.
void applyOssDefaults(QByteArray &bucket, QByteArray &endpoint);
