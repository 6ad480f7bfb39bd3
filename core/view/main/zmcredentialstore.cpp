#include "zmcredentialstore.h"

#include "zmloginlog.h"

#include <qt5keychain/keychain.h>

#include <QCoreApplication>

namespace {
const QString kPasswordKey = QStringLiteral("password");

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
    return QCoreApplication::organizationName() + QLatin1Char('/') + QCoreApplication::applicationName();
}

// The jobs have no parent and delete themselves; a store destroyed first only
// loses the report.
void ZmKeychainCredentialStore::readPassword()
{
    auto *job = new QKeychain::ReadPasswordJob(serviceName());
    job->setInsecureFallback(false);
    job->setKey(kPasswordKey);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        const bool found = job->error() == QKeychain::NoError;
        if (!found && job->error() != QKeychain::EntryNotFound)
            qCWarning(zmLoginLog) << "key store not readable:" << job->errorString();
        emit passwordRead(found ? job->textData() : QString(), found);
    });
    job->start();
}

void ZmKeychainCredentialStore::writePassword(const QString &password)
{
    auto *job = new QKeychain::WritePasswordJob(serviceName());
    job->setInsecureFallback(false);
    job->setKey(kPasswordKey);
    job->setTextData(password);
    connect(job, &QKeychain::Job::finished, this, [this, job] {
        const bool ok = job->error() == QKeychain::NoError;
        if (!ok)
            qCWarning(zmLoginLog) << "key store not writable, the account alone is remembered:"
                                  << job->errorString();
        emit passwordWritten(ok);
    });
    job->start();
}

void ZmKeychainCredentialStore::removePassword()
{
    auto *job = new QKeychain::DeletePasswordJob(serviceName());
    job->setInsecureFallback(false);
    job->setKey(kPasswordKey);
    job->start();
}
