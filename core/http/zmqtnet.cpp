// The network module (zmnet.h) on Qt Network: the client of the API requests
// (with the certificates they trust) and the signed REST multipart uploader. Built
// into the module "zemiko-net.so" for the program and linked into the tests.
#include "zmhttplog.h"
#include "zmhttptransport.h"
#include "zmnet.h"
#include "utils/uploader/upyunmutipartuploader.h"
#include "utils/zmappconfig.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QUrl>

#include <zmsidemodule.h>

namespace {

// The system's trusted certificates plus those of the PEM file that the
// start-up option "caCertificates" names. Verification is never switched off.
QSslConfiguration sslConfiguration()
{
    // Certificates of the configured file, loaded once per path.
    static QMutex lock;
    // Entries stay for the life of the process, an empty list included: a file that could not be
    // read is not tried again, and its warning is logged once per path.
    static QHash<QString, QList<QSslCertificate>> loaded;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    const QString path = ZmAppConfig::instance().startupOption(QStringLiteral("caCertificates"));
    if (path.isEmpty())
        return conf;
    // Held through lookup, loading and the use of the iterator, so that two callers neither read
    // the same file twice nor change the hash while the other reads from it.
    QMutexLocker locker(&lock);
    auto it = loaded.find(path);
    if (it == loaded.end()) {
        QList<QSslCertificate> certs;
        QFile f(path);
        if (f.open(QIODevice::ReadOnly))
            certs = QSslCertificate::fromData(f.readAll(), QSsl::Pem);
        if (certs.isEmpty())
            qCWarning(lcZmHttp) << "no certificate could be read from" << QFileInfo(path).fileName();
        it = loaded.insert(path, certs);
    }
    // This adds to a copy of the default configuration; the process-wide default stays as it was.
    conf.addCaCertificates(it.value());
    return conf;
}

// Turns the signals of one QNetworkReply into calls on the receiver. The connections use this
// object as their context, so they end with it; the receiver is held as a plain pointer and has to
// outlive this object. Every accessor checks m_reply first, because the manager owns the reply and
// may delete it earlier.
class QtHttpReply : public QObject, public ZmHttpReply
{
public:
    QtHttpReply(QNetworkReply *reply, ZmHttpReplyEvents *events) : m_reply(reply)
    {
        connect(reply, &QNetworkReply::readyRead, this, [events] { events->replyReadyRead(); });
        connect(reply, &QNetworkReply::finished, this, [events] { events->replyFinished(); });
        connect(reply, &QNetworkReply::errorOccurred, this, [this, events](QNetworkReply::NetworkError code) {
            // Without a response the attribute is an invalid QVariant and toInt() gives 0: a
            // refused connection reports status 0, a missing page 404.
            const int status = m_reply ? m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
            events->replyError(int(code), status);
        });
        // The errors are only passed on as texts. Nothing here calls ignoreSslErrors(), so Qt goes
        // on to fail the handshake.
        connect(reply, &QNetworkReply::sslErrors, this, [events](const QList<QSslError> &errors) {
            QStringList texts;
            for (const QSslError &e : errors)
                texts << e.errorString();
            events->replySslErrors(texts);
        });
    }
    ~QtHttpReply() override
    {
        if (m_reply) {
            // Disconnecting has to come first: abort() emits its signals at once, and they would
            // reach the receiver in the middle of this destruction.
            m_reply->disconnect(this);
            m_reply->abort();
            // Deletion is left to the event loop because this destructor may itself run inside a
            // handler of one of the reply's signals.
            m_reply->deleteLater();
        }
    }
    bool isOpen() const override { return !m_reply.isNull(); }
    bool isFinished() const override { return m_reply && m_reply->isFinished(); }
    void abort() override
    {
        if (m_reply)
            m_reply->abort();
    }
    qint64 bytesAvailable() const override { return m_reply ? m_reply->bytesAvailable() : 0; }
    QByteArray readAll() override { return m_reply ? m_reply->readAll() : QByteArray(); }
    QString contentType() const override
    {
        return m_reply ? m_reply->header(QNetworkRequest::ContentTypeHeader).toString() : QString();
    }

private:
    QPointer<QNetworkReply> m_reply; // cleared when the transport deletes it
};

class QtHttpTransport : public ZmHttpTransport
{
public:
    // The caller owns the returned wrapper, while the QNetworkReply in it belongs to m_manager.
    // The configuration is built anew for each request, so a change of the certificate option
    // applies from the next one on.
    ZmHttpReply *send(const ZmHttpCall &call, ZmHttpReplyEvents *events) override
    {
        QNetworkRequest request(QUrl(call.url, QUrl::TolerantMode));
        request.setSslConfiguration(sslConfiguration());
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
        for (const auto &field : call.headers)
            request.setRawHeader(field.first, field.second);
        // Has to run before the request is made, since a manager marked as not accessible fails
        // new requests without trying the network.
        checkAccessible();
        QNetworkReply *reply = call.post ? m_manager.post(request, call.body) : m_manager.get(request);
        return new QtHttpReply(reply, events);
    }

private:
    void checkAccessible()
    {
        QT_WARNING_PUSH
        QT_WARNING_DISABLE_DEPRECATED
        if (m_manager.networkAccessible() == QNetworkAccessManager::NotAccessible) {
            qInfo() << "networkaccess change !";
            m_manager.setNetworkAccessible(QNetworkAccessManager::Accessible);
        }
        QT_WARNING_POP
    }

    QNetworkAccessManager m_manager; // deletes every reply still open with it
};

ZmHttpTransport *makeHttpTransport()
{
    return new QtHttpTransport;
}

OssAliUploader *makeUpyunUploader(QObject **object)
{
    // The object is handed out through both of its bases: OssAliUploader has a protected
    // destructor and is no QObject, so the caller needs the second pointer to manage its lifetime.
    // The two addresses may differ; convert neither with a plain reinterpreting cast.
    auto *uploader = new UpyunMutipartUploader;
    *object = uploader;
    return uploader;
}

// The order of the initialisers has to follow the fields of ZmNetApi.
const ZmNetApi g_api{&makeHttpTransport, &makeUpyunUploader};

} // namespace

// The exported name has to stay equal to ZM_NET_ENTRY. The table is static, so callers must not
// delete it.
ZM_SIDE_MODULE_ENTRY const ZmNetApi *zmNetApi()
{
    return &g_api;
}
