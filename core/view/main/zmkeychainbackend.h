#pragma once
// The desktop key store (QtKeychain) behind ZmKeychainCredentialStore, in the
// module "zemiko-keychain.so" beside the program: the key store library is
// loaded by the first read or write of a password, not at start.
#include <zmsidemodule.h>

#include <QString>

#include <functional>

class QObject;

class ZmKeychainBackend
{
public:
    enum Outcome { Done, NotFound, Failed };
    // Called on the caller's thread once the store answered, unless context
    // was destroyed first; text is the password read, error the store's reason.
    using Reply = std::function<void(Outcome outcome, const QString &text, const QString &error)>;

    virtual ~ZmKeychainBackend() = default;
    virtual void read(const QString &service, const QString &key, QObject *context, Reply reply) = 0;
    virtual void write(const QString &service, const QString &key, const QString &text, QObject *context,
                       Reply reply) = 0;
    // No report.
    virtual void remove(const QString &service, const QString &key) = 0;
};

#define ZM_KEYCHAIN_MODULE "zemiko-keychain.so"
#define ZM_KEYCHAIN_ENTRY "zmKeychainBackend"
// The module's one backend; it lives until the process ends.
ZM_SIDE_MODULE_ENTRY ZmKeychainBackend *zmKeychainBackend();
using ZmKeychainBackendEntry = ZmKeychainBackend *(*)();
