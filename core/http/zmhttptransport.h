#pragma once
// The HTTP client under the API requests, with Qt Network behind it in the
// module "zemiko-net.so" beside the program (zmnet.h): the program starts
// without Qt Network and its TLS and Kerberos libraries. Both sides are built
// together with one compiler and the same Qt. GUI thread only.
#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// What a reply tells its request, from the event loop.
class ZmHttpReplyEvents
{
public:
    virtual void replyReadyRead() = 0;
    virtual void replyFinished() = 0;
    // code: the transport's error (QNetworkReply::NetworkError); status: the
    // HTTP status, 0 when none came.
    virtual void replyError(int code, int status) = 0;
    // The reasons of a failed TLS handshake; the reply then fails by itself.
    virtual void replySslErrors(const QStringList &errors) = 0;

protected:
    ~ZmHttpReplyEvents() = default;
};

// One request in flight. Deleting it disconnects it, aborts the transfer and
// deletes the underlying reply from the event loop.
class ZmHttpReply
{
public:
    virtual ~ZmHttpReply() = default;
    // False once the transport was stopped (which deletes every reply): the
    // other calls then do nothing.
    virtual bool isOpen() const = 0;
    virtual bool isFinished() const = 0;
    // Ends the transfer: the reply finishes (replyFinished) at once.
    virtual void abort() = 0;
    virtual qint64 bytesAvailable() const = 0;
    virtual QByteArray readAll() = 0;
    virtual QString contentType() const = 0;
};

struct ZmHttpCall
{
    QString url;                                 // tolerant form, as given
    QList<QPair<QByteArray, QByteArray>> headers; // in this order
    bool post = false;
    QByteArray body; // of a POST
};

class ZmHttpTransport
{
public:
    virtual ~ZmHttpTransport() = default;
    // Starts the request; events go to the given receiver until the reply
    // is deleted. Redirects are not followed; TLS trusts the system's
    // certificates plus those of the start-up option "caCertificates".
    virtual ZmHttpReply *send(const ZmHttpCall &call, ZmHttpReplyEvents *events) = 0;
};
