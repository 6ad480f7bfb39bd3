/*
 * Creates the password store and implements it on a key store module that is loaded at first use.
 * Each operation fetches the module through keychain() and passes it the service name and one
 * fixed key. Answers return as passwordRead or passwordWritten, and a missing module is reported
 * through the same signals.
 */
#include "zmcredentialstore.h"

#include "zmloginlog.h"

#include "zmkeychainbackend.h"

#include <QCoreApplication>

#include <string>

namespace {
const QString kPasswordKey = QStringLiteral("password");

// The static inside the function is built on first use, so the hook is ready whenever setFactory()
// or create() is called.
ZmCredentialStore::Factory &factoryHook()
{
    static ZmCredentialStore::Factory factory;
    return factory;
}
} // namespace

ZmCredentialStore::~ZmCredentialStore() = default;

ZmCredentialStore *ZmCredentialStore::create(QObject *parent)
{
    if (factoryHook())
        return factoryHook()(parent);
    return new ZmKeychainCredentialStore(parent);
}

void ZmCredentialStore::setFactory(Factory factory)
{
    factoryHook() = std::move(factory);
}

ZmKeychainCredentialStore::ZmKeychainCredentialStore(QObject *parent) : ZmCredentialStore(parent) {}

QString ZmKeychainCredentialStore::serviceName()
{
    // The names are read at each call, so the application must have set them before the first
    // password operation.
    return QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName();
}

namespace {
// The key store module, loaded by the first call; null when it cannot be.
ZmKeychainBackend *keychain()
{
    static std::string error;
    // The loader runs once and its result is kept, so a failed load is not tried again. The error
    // text is static too, because later calls still log it.
    static ZmKeychainBackend *const backend = [] {
        const auto entry = zmSideModuleEntry<ZmKeychainBackendEntry>(ZM_KEYCHAIN_MODULE, ZM_KEYCHAIN_ENTRY, &error);
        return entry ? entry() : nullptr;
    }();
    if (!backend)
        qCWarning(zmLoginLog).noquote() << "no key store:" << QString::fromStdString(error);
    return backend;
}
} // namespace

// A store destroyed before the answer only loses the report. Without the key
// store module the answer is "no store", as from a desktop without one.
void ZmKeychainCredentialStore::readPassword()
{
    ZmKeychainBackend *store = keychain();
    if (!store) {
        // The queued call lets readPassword() return before the signal is emitted, so the caller
        // can still connect after asking.
        QMetaObject::invokeMethod(this, [this] { emit passwordRead(QString(), false); }, Qt::QueuedConnection);
        return;
    }
    store->read(serviceName(), kPasswordKey, this,
                [this](ZmKeychainBackend::Outcome outcome, const QString &text, const QString &error) {
                    const bool found = outcome == ZmKeychainBackend::Done;
                    // An outcome that is neither Done nor Failed is reported as not found, without
                    // a warning.
                    if (outcome == ZmKeychainBackend::Failed)
                        qCWarning(zmLoginLog) << "key store not readable:" << error;
                    emit passwordRead(found ? text : QString(), found);
                });
}

void ZmKeychainCredentialStore::writePassword(const QString &password)
{
    ZmKeychainBackend *store = keychain();
    if (!store) {
        QMetaObject::invokeMethod(this, [this] { emit passwordWritten(false); }, Qt::QueuedConnection);
        return;
    }
    store->write(serviceName(), kPasswordKey, password, this,
                 [this](ZmKeychainBackend::Outcome outcome, const QString &, const QString &error) {
                     // Unlike in reading, any outcome other than Done counts as a failure and is
                     // logged.
                     const bool ok = outcome == ZmKeychainBackend::Done;
                     if (!ok)
                         qCWarning(zmLoginLog) << "key store not writable, the account alone is remembered:"
                                               << error;
                     emit passwordWritten(ok);
                 });
}

void ZmKeychainCredentialStore::removePassword()
{
    // Without the module there is nothing to forget, so the call ends silently.
    if (ZmKeychainBackend *store = keychain())
        store->remove(serviceName(), kPasswordKey);
}
