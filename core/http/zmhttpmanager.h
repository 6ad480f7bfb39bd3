#pragma once

#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>

class QNetworkAccessManager;
class QNetworkRequest;
class ZmHttpRequest;
class ZmHttpFileRequest;

// The one HTTP client of the process (GUI thread). Every API request carries
// the same headers; each request is followed by a self-deleting
// ZmHttpRequest, each download by a ZmHttpFileRequest (whose transfer runs on
// a worker thread of its own).
class ZmHttpManager
{
public:
    static ZmHttpManager *instance();

    ZmHttpRequest *get(const QString &url, int timeoutMs);
    ZmHttpRequest *post(const QString &url, const QString &body, int timeoutMs);
    ZmHttpFileRequest *download(const QString &url, const QString &localPath, int timeoutMs);

    QString token() const;
    void setToken(const QString &token);

    // Deletes the network manager and every reply still open, and stops the
    // transfer of every download still open (its worker thread ends; the
    // stall check then ends the download). Requests made afterwards fail at
    // once with a network error.
    void stop();

    // The TLS configuration of every request: the system's trusted
    // certificates plus those of the PEM file that the start-up option
    // "caCertificates" names. Verification is never switched off.
    static QSslConfiguration sslConfiguration();

    // An address as it may be written to the log: scheme, host, port and path,
    // without user information, query or fragment (they can carry secrets).
    static QString logUrl(const QString &url);

private:
    ZmHttpManager();
    QNetworkRequest apiRequest(const QString &url) const;
    void checkAccessible();

    QNetworkAccessManager *m_manager = nullptr;
    QString m_token;
    QList<QPointer<ZmHttpFileRequest>> m_downloads; // those made, while they live
};
