#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QMap>
#include <QString>

#include <mutex>

// One request as a module of the services saw it (kept for tests).
struct DevSchoolRequest
{
    QString method;
    QString path;                   // without the query
    QMap<QString, QString> headers; // names in lower case
    QByteArray body;
};

// A signed-in session of the API.
struct DevSchoolSession
{
    QString userType; // "teacher", "student", "employee", or "anonymous"
    int id = 0;       // the user's server id (0 for an anonymous session)
    int uid = 0;      // id * 8 + type
    bool isValid() const { return !userType.isEmpty(); }
};

// State shared by the modules of the local school services (any thread).
class DevSchoolState
{
public:
    explicit DevSchoolState(const QString &dataDir) : m_dataDir(dataDir) {}

    QString dataDir() const { return m_dataDir; }

    // Seed the demo school (accounts, lessons, courseware) at start.
    bool seedDemo = true;
    // Folder of the demo courseware package that the seed copies.
    QString coursewareDir;

    // Addresses of the two servers, set when they listen.
    void setBaseUrls(const QString &http, const QString &https);
    QString baseUrl() const;      // "http://127.0.0.1:<port>"
    QString httpsBaseUrl() const; // "https://127.0.0.1:<port>"

    // Signalling tokens: issued by the API to one signalling account, checked
    // by the relay at log-in.
    QString issueSignalToken(const QString &signalAccount);
    bool checkSignalToken(const QString &signalAccount, const QString &token) const;

    // Channel keys: issued by the API to one account for one lesson channel.
    QString issueChannelKey(const QString &channel, const QString &account);
    bool checkChannelKey(const QString &channel, const QString &account, const QString &key) const;

    // API sessions by their "Auth-Token".
    QString openSession(const DevSchoolSession &session);
    DevSchoolSession session(const QString &token) const;

    // Request log (the last few hundred requests).
    void recordRequest(const DevSchoolRequest &request);
    QList<DevSchoolRequest> requests(const QString &path = QString()) const;
    void clearRequests();

private:
    const QString m_dataDir;
    mutable std::mutex m_mutex;
    QString m_baseUrl;
    QString m_httpsBaseUrl;
    QHash<QString, QString> m_signalTokens; // account -> token
    QHash<QString, QString> m_channelKeys;  // channel + '\n' + account -> key
    QHash<QString, DevSchoolSession> m_sessions;
    QList<DevSchoolRequest> m_requests;
};
