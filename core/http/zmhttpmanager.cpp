/*
 * Builds API calls with a shared set of headers and sends them over a transport created on first
 * use; downloads become separate objects that bypass that transport. get and post both go through
 * apiCall and transport(), and pass on a null transport so that the request object reports the
 * failure itself. stop() ends the transfers, deletes the transport and sets m_stopped, which
 * transport() and download() consult before they start anything new.
 */
#include "zmhttpmanager.h"

#include "zmhttpfilerequest.h"
#include "zmhttplog.h"
#include "zmhttprequest.h"
#include "zmhttptransport.h"
#include "zmnet.h"
#include "zmresumerecords.h"
#include "utils/zmappconfig.h"

#include <QUrl>

Q_LOGGING_CATEGORY(lcZmHttp, "zm.http")

namespace {

const char kContentType[] = "application/json";

} // namespace

ZmHttpManager::ZmHttpManager(std::function<const ZmNetApi *()> net, const Options &options)
    : m_net(std::move(net)), m_options(options)
{
}

ZmHttpManager::~ZmHttpManager() = default;

ZmHttpManager *ZmHttpManager::instance()
{
    // Built on the first call; passing the function rather than its result leaves the network
    // module untouched until transport() needs it.
    static ZmHttpManager manager(&ZmNet::api);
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
    // Flushed only after the loop has stopped the transfers, so records they wrote up to their end
    // are included.
    ZmResumeRecords::flush();
    delete m_transport;
    m_transport = nullptr;
    // From here on transport() returns null instead of making a second client.
    m_stopped = true;
}

QString ZmHttpManager::logUrl(const QString &url)
{
    return QUrl(url, QUrl::TolerantMode)
        .toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery | QUrl::RemoveFragment);
}

ZmHttpTransport *ZmHttpManager::transport()
{
    if (m_stopped)
        return nullptr;
    if (!m_transport) {
        // An empty m_net counts as a missing module.
        const ZmNetApi *net = m_net ? m_net() : nullptr;
        if (net)
            m_transport = net->makeHttpTransport();
        // m_transport stays null here, so a later call tries the module again; only the log line
        // is limited to once.
        if (!m_transport && !m_missingLogged) {
            m_missingLogged = true;
            qCCritical(lcZmHttp) << "no request can be sent: the network module is missing";
        }
    }
    return m_transport;
}

ZmHttpCall ZmHttpManager::apiCall(const QString &url) const
{
    ZmHttpCall call;
    call.url = url;
    call.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray(kContentType)));
    // Read for each call: a changed token affects later requests, not those already sent, and an
    // empty one sends no header.
    if (!m_token.isEmpty())
        call.headers.append(qMakePair(QByteArray("Auth-Token"), m_token.toUtf8()));
    call.headers.append(qMakePair(QByteArray("Client-Version"), QByteArray::number(1000)));
    // Read at every call: the role is known only after start-up.
    const bool teacher = ZmAppConfig::instance().userInfo().type == 0;
    call.headers.append(qMakePair(QByteArray("language"), QByteArray(teacher ? "en-us" : "zh-cn")));
    return call;
}

ZmHttpRequest *ZmHttpManager::get(const QString &url, int timeoutMs)
{
    return new ZmHttpRequest(transport(), apiCall(url), timeoutMs, m_options.api);
}

ZmHttpRequest *ZmHttpManager::post(const QString &url, const QString &body, int timeoutMs)
{
    ZmHttpCall call = apiCall(url);
    call.post = true;
    call.body = body.toUtf8();
    return new ZmHttpRequest(transport(), call, timeoutMs, m_options.api);
}

ZmHttpFileRequest *ZmHttpManager::download(const QString &url, const QString &localPath, int timeoutMs,
                                           qint64 maxBytes)
{
    // Only the scheme is upgraded: the address itself stays as given.
    QUrl target(url, QUrl::TolerantMode);
    // QUrl gives the scheme in lower case, so an upper-case spelling is upgraded too.
    if (target.scheme() == QLatin1String("http"))
        target.setScheme(QStringLiteral("https"));
    const QString fetchUrl = target.toString();
    const QString tempPath = localPath + QStringLiteral(".temp");
    // Anything but http(s) - a local file, say - is never fetched.
    const bool allowed = !m_stopped && ZmHttpFileRequest::isAllowedScheme(target) && !target.host().isEmpty();
    // A refused address still yields an object, so the caller has signals to connect to in either
    // case.
    auto *request =
        new ZmHttpFileRequest(fetchUrl, localPath, tempPath, timeoutMs, allowed, maxBytes, m_options.downloads);
    if (allowed) {
        // A QPointer turns null when its download is deleted; dropping those here keeps the list
        // from growing with finished downloads.
        m_downloads.removeAll(QPointer<ZmHttpFileRequest>());
        m_downloads.append(request);
    }
    return request;
}
