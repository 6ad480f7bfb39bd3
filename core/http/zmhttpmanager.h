#pragma once

#include "zmhttpoptions.h"

#include <QList>
#include <QPointer>
#include <QString>

#include <functional>

struct ZmHttpCall;
struct ZmNetApi;
class ZmHttpRequest;
class ZmHttpFileRequest;
class ZmHttpTransport;

// The one HTTP client of the process (GUI thread). Every API request carries
// the same headers; each request is followed by a self-deleting
// ZmHttpRequest, each download by a ZmHttpFileRequest (whose transfer runs on
// a worker thread of its own). The API requests go out through the network
// module (zmnet.h), taken at the first request.
class ZmHttpManager
{
public:
    static ZmHttpManager *instance();

    // What each request and download made by this client gets.
    struct Options
    {
        ZmHttpRequestOptions api;
        ZmHttpDownloadOptions downloads;
    };

    // A client whose network module comes from net (ZmNet::api for the
    // instance); net returns null when the module cannot be had.
    explicit ZmHttpManager(std::function<const ZmNetApi *()> net, const Options &options = Options());
    ~ZmHttpManager();

    // Requests and downloads made afterwards take these; those under way keep
    // their own.
    const Options &options() const { return m_options; }
    void setOptions(const Options &options) { m_options = options; }

    ZmHttpRequest *get(const QString &url, int timeoutMs);
    ZmHttpRequest *post(const QString &url, const QString &body, int timeoutMs);
    // maxBytes > 0: a whole-or-nothing download of at most that many bytes.
    ZmHttpFileRequest *download(const QString &url, const QString &localPath, int timeoutMs, qint64 maxBytes = 0);

    QString token() const;
    void setToken(const QString &token);

    // Deletes the network client and every reply still open, and stops the
    // transfer of every download still open (its worker thread ends; the
    // stall check then ends the download). Requests made afterwards fail at
    // once with a network error.
    void stop();

    // An address as it may be written to the log: scheme, host, port and path,
    // without user information, query or fragment (they can carry secrets).
    static QString logUrl(const QString &url);

private:
    ZmHttpCall apiCall(const QString &url) const;
    // The client, made at the first call; null when stopped or when the
    // network module is missing (logged once).
    ZmHttpTransport *transport();

    std::function<const ZmNetApi *()> m_net;
    Options m_options;
    ZmHttpTransport *m_transport = nullptr; // until stop(), as Qt Network lives until the end
    bool m_stopped = false;
    bool m_missingLogged = false;
    QString m_token;
    QList<QPointer<ZmHttpFileRequest>> m_downloads; // those made, while they live
};
