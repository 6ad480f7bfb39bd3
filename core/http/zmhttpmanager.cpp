#include "zmhttpmanager.h"

#include "zmhttpfilerequest.h"
#include "zmhttplog.h"
#include "zmhttprequest.h"
#include "zmresumerecords.h"
#include "utils/zmappconfig.h"

#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QUrl>

Q_LOGGING_CATEGORY(lcZmHttp, "zm.http")

namespace {

const char kContentType[] = "application/json";

QNetworkRequest baseRequest(const QString &url)
{
    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setSslConfiguration(ZmHttpManager::sslConfiguration());
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

ZmHttpManager::ZmHttpManager() : m_manager(new QNetworkAccessManager) {}

ZmHttpManager *ZmHttpManager::instance()
{
    static ZmHttpManager manager;
    return &manager;
}

QString ZmHttpManager::token() const
{
    return m_token;
}

void ZmHttpManager::setToken(const QString &token)
{
    m_token = token;
}

void ZmHttpManager::stop()
{
    // The resume records written so far reach the disk before the program ends.
    for (const QPointer<ZmHttpFileRequest> &download : qAsConst(m_downloads))
        if (download)
            download->stopTransfer();
    m_downloads.clear();
    ZmResumeRecords::flush();
    delete m_manager;
    m_manager = nullptr;
}

QSslConfiguration ZmHttpManager::sslConfiguration()
{
    // Certificates of the configured file, loaded once per path.
    static QHash<QString, QList<QSslCertificate>> loaded;
    QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
    const QString path = ZmAppConfig::instance().startupOption(QStringLiteral("caCertificates"));
    if (path.isEmpty())
        return conf;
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
    conf.addCaCertificates(it.value());
    return conf;
}

QString ZmHttpManager::logUrl(const QString &url)
{
    return QUrl(url, QUrl::TolerantMode)
        .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

void ZmHttpManager::checkAccessible()
{
    if (!m_manager)
        return;
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    if (m_manager->networkAccessible() == QNetworkAccessManager::NotAccessible) {
        qInfo() << "networkaccess change !";
        m_manager->setNetworkAccessible(QNetworkAccessManager::Accessible);
    }
    QT_WARNING_POP
}

QNetworkRequest ZmHttpManager::apiRequest(const QString &url) const
{
    QNetworkRequest request = baseRequest(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray(kContentType));
    if (!m_token.isEmpty())
        request.setRawHeader("Auth-Token", m_token.toUtf8());
    request.setRawHeader("Client-Version", QByteArray::number(1000));
    // Read at every call: the role is known only after start-up.
    const bool teacher = ZmAppConfig::instance().userInfo().type == 0;
    request.setRawHeader("language", teacher ? "en-us" : "zh-cn");
    return request;
}

ZmHttpRequest *ZmHttpManager::get(const QString &url, int timeoutMs)
{
    if (!m_manager)
        return new ZmHttpRequest(nullptr, url, timeoutMs);
    const QNetworkRequest request = apiRequest(url);
    checkAccessible();
    return new ZmHttpRequest(m_manager->get(request), url, timeoutMs);
}

ZmHttpRequest *ZmHttpManager::post(const QString &url, const QString &body, int timeoutMs)
{
    if (!m_manager)
        return new ZmHttpRequest(nullptr, url, timeoutMs);
    const QNetworkRequest request = apiRequest(url);
    checkAccessible();
    return new ZmHttpRequest(m_manager->post(request, body.toUtf8()), url, timeoutMs);
}

ZmHttpFileRequest *ZmHttpManager::download(const QString &url, const QString &localPath, int timeoutMs)
{
    // Only the scheme is upgraded: the address itself stays as given.
    QUrl target(url, QUrl::TolerantMode);
    if (target.scheme() == QLatin1String("http"))
        target.setScheme(QStringLiteral("https"));
    const QString fetchUrl = target.toString();
    const QString tempPath = localPath + QStringLiteral(".temp");
    // Anything but http(s) - a local file, say - is never fetched.
    const bool allowed = m_manager && ZmHttpFileRequest::isAllowedScheme(target) && !target.host().isEmpty();
    auto *request = new ZmHttpFileRequest(fetchUrl, localPath, tempPath, timeoutMs, allowed);
    if (allowed) {
        m_downloads.removeAll(QPointer<ZmHttpFileRequest>());
        m_downloads.append(request);
    }
    return request;
}
