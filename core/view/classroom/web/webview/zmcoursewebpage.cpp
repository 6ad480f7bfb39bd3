#include "zmcoursewebpage.h"

#include "qceflinkpolicy.h"
#include "zmcoursewarescheme.h"
#include "zmwebviewlog.h"

#include <QFileInfo>
#include <QWebChannel>
#include <QWebEngineSettings>

namespace {

const QUrl kBlank(QStringLiteral("about:blank"));

// Only HTML documents of the package are shown as pages or frames: other
// kinds (SVG, XML) could run script without the page policy.
bool isDocument(const QUrl &url)
{
    const QString path = url.path().toLower();
    return path.endsWith(QLatin1String(".html")) || path.endsWith(QLatin1String(".htm"));
}

} // namespace

ZmCourseWebPage::ZmCourseWebPage(QObject *parent)
    : QWebEnginePage(ZmCoursewareScheme::profile(), parent)
    , m_refusals(20, 10000)
{
    if (auto *view = qobject_cast<QWidget *>(parent))
        m_clicks = new QCefUserClicks(view);
    QWebEngineSettings *s = settings();
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::HyperlinkAuditingEnabled, false);
    s->setAttribute(QWebEngineSettings::DnsPrefetchEnabled, false);
    // Pupils' pages play and pause media at the teacher's command, not by a click of their own.
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    // Some loads (the blank page) come without a navigation request: the
    // shown address decides as well.
    connect(this, &QWebEnginePage::urlChanged, this,
            [this](const QUrl &url) { offerBridge(ZmCoursewareScheme::isCoursewareUrl(url)); });
}

QString ZmCourseWebPage::coursewareUrl(const QString &templatePath)
{
    QString path = templatePath;
    if (path.startsWith(QLatin1String("file:"), Qt::CaseInsensitive))
        path = QUrl(path).toLocalFile();
    if (path.isEmpty())
        return kBlank.toString();
    const QFileInfo page(path);
    return ZmCoursewareScheme::urlFor(page.absolutePath(), page.fileName()).toString(QUrl::FullyEncoded);
}

bool ZmCourseWebPage::allowsNavigation(const QUrl &url, NavigationType type, bool isMainFrame) const
{
    const bool courseware = ZmCoursewareScheme::isCoursewareUrl(url);
    // The program's own load: a material's page or the blank page.
    if (isMainFrame && type == NavigationTypeTyped)
        return (courseware && !ZmCoursewareScheme::rootFolder(url).isEmpty()) || url == kBlank;
    if (isMainFrame && type == NavigationTypeReload && url == this->url())
        return true;
    // The page's own moves (script, history, frames) stay among the
    // documents of its material folder; forms and redirects go nowhere.
    const QUrl current = this->url();
    if (type != NavigationTypeOther && type != NavigationTypeReload && type != NavigationTypeBackForward)
        return false;
    return courseware && isDocument(url) && ZmCoursewareScheme::isCoursewareUrl(current)
           && url.host() == current.host();
}

bool ZmCourseWebPage::acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame)
{
    if (qcefDivertClickedLink(url, type, m_clicks))
        return false;
    if (!allowsNavigation(url, type, isMainFrame)) {
        int heldBack = 0;
        if (m_refusals.admit(&heldBack)) {
            if (heldBack > 0)
                qCWarning(lcWebView).noquote() << QStringLiteral("%1 refused page navigations not logged").arg(heldBack);
            qCWarning(lcWebView).noquote() << "courseware navigation refused:" << int(type)
                                           << zmEscapedLogText(url.toString(), 256);
        }
        return false;
    }
    if (isMainFrame)
        offerBridge(ZmCoursewareScheme::isCoursewareUrl(url));
    return true;
}

void ZmCourseWebPage::offerBridge(bool courseware)
{
    // The owner sets its channel on the page; the page keeps it and hands
    // it only to courseware documents.
    if (QWebChannel *current = webChannel())
        m_bridge = current;
    QWebChannel *wanted = courseware ? m_bridge.data() : nullptr;
    if (webChannel() != wanted)
        setWebChannel(wanted);
}

QWebEnginePage *ZmCourseWebPage::createWindow(WebWindowType type)
{
    Q_UNUSED(type)
    return nullptr;
}

void ZmCourseWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString &message,
                                               int lineNumber, const QString &sourceId)
{
    const ZmPageConsoleLog::Level kind = level == InfoMessageLevel      ? ZmPageConsoleLog::Info
                                         : level == WarningMessageLevel ? ZmPageConsoleLog::Warning
                                                                        : ZmPageConsoleLog::Error;
    m_console.log(kind, message, lineNumber, sourceId);
}

void ZmCourseWebPage::refuseDialog(const char *kind)
{
    int heldBack = 0;
    if (m_dialogs.admit(&heldBack))
        qCWarning(lcWebView).nospace() << "courseware page dialog refused: " << kind << " (" << heldBack
                                       << " more not logged)";
}

void ZmCourseWebPage::javaScriptAlert(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    refuseDialog("alert");
}

bool ZmCourseWebPage::javaScriptConfirm(const QUrl &securityOrigin, const QString &msg)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    refuseDialog("confirm");
    return false;
}

bool ZmCourseWebPage::javaScriptPrompt(const QUrl &securityOrigin, const QString &msg, const QString &defaultValue,
                                       QString *result)
{
    Q_UNUSED(securityOrigin)
    Q_UNUSED(msg)
    Q_UNUSED(defaultValue)
    Q_UNUSED(result)
    refuseDialog("prompt");
    return false;
}
