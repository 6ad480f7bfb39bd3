#pragma once

#include <QHash>
#include <QString>

#include <mutex>

// State shared by the modules of the local school services (any thread).
class DevSchoolState
{
public:
    explicit DevSchoolState(const QString &dataDir) : m_dataDir(dataDir) {}

    QString dataDir() const { return m_dataDir; }

    // Signalling tokens: issued by the API to one signalling account, checked
    // by the relay at log-in.
    QString issueSignalToken(const QString &signalAccount);
    bool checkSignalToken(const QString &signalAccount, const QString &token) const;

private:
    const QString m_dataDir;
    mutable std::mutex m_mutex;
    QHash<QString, QString> m_signalTokens; // account -> token
};
