/*
 * Reads, writes and deletes passwords through QtKeychain, with one job on the heap for each call.
 * A call only starts its job and returns; for a read or a write the job's finished signal later
 * turns the outcome into a call of the reply. The entry function hands out one static backend.
 */
#include "zmkeychainbackend.h"

#include <qt5keychain/keychain.h>

#include <QObject>

namespace {

// A missing entry is kept apart from a failure, so a caller can tell an absent password from a
// store that gave no answer.
ZmKeychainBackend::Outcome outcomeOf(const QKeychain::Job *job)
{
    switch (job->error()) {
    case QKeychain::NoError: return ZmKeychainBackend::Done;
    case QKeychain::EntryNotFound: return ZmKeychainBackend::NotFound;
    default: return ZmKeychainBackend::Failed;
    }
}

// The jobs have no parent and delete themselves.
class Backend : public ZmKeychainBackend
{
public:
    void read(const QString &service, const QString &key, QObject *context, Reply reply) override
    {
        auto *job = new QKeychain::ReadPasswordJob(service);
        // Without a usable key store the job fails instead of keeping the password in plain text
        // settings.
        job->setInsecureFallback(false);
        job->setKey(key);
        QObject::connect(job, &QKeychain::Job::finished, context, [job, reply] {
            reply(outcomeOf(job), job->textData(), job->errorString());
        });
        job->start();
    }

    void write(const QString &service, const QString &key, const QString &text, QObject *context,
               Reply reply) override
    {
        auto *job = new QKeychain::WritePasswordJob(service);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->setTextData(text);
        QObject::connect(job, &QKeychain::Job::finished, context,
                         [job, reply] { reply(outcomeOf(job), QString(), job->errorString()); });
        job->start();
    }

    void remove(const QString &service, const QString &key) override
    {
        auto *job = new QKeychain::DeletePasswordJob(service);
        job->setInsecureFallback(false);
        job->setKey(key);
        job->start();
    }
};

} // namespace

ZmKeychainBackend *zmKeychainBackend()
{
    static Backend backend;
    return &backend;
}
