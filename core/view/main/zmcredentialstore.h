#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Where the login window keeps the remembered password: a secret store of the
// desktop, never a file in clear. Operations are asynchronous and report on the
// GUI thread. One store holds one password per role (the application name
// scopes it, like the per-user settings).
class ZmCredentialStore : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;
    ~ZmCredentialStore() override;

    // Reports passwordRead; found is false when nothing is stored or no store
    // is available.
    virtual void readPassword() = 0;
    // Reports passwordWritten; ok is false when no store is available.
    virtual void writePassword(const QString &password) = 0;
    // Forgets the stored password (no report).
    virtual void removePassword() = 0;

    // The store of this desktop (QtKeychain) or what the factory hook makes.
    using Factory = std::function<ZmCredentialStore *(QObject *parent)>;
    static ZmCredentialStore *create(QObject *parent);
    // Tests put a fake store in; an empty factory restores the desktop store.
    static void setFactory(Factory factory);

signals:
    void passwordRead(const QString &password, bool found);
    void passwordWritten(bool ok);
};

// The desktop key store through QtKeychain; no insecure fallback.
class ZmKeychainCredentialStore : public ZmCredentialStore
{
    Q_OBJECT
public:
    explicit ZmKeychainCredentialStore(QObject *parent = nullptr);

    void readPassword() override;
    void writePassword(const QString &password) override;
    void removePassword() override;

    // "<organisation>/<application>": one entry per role.
    static QString serviceName();
};
