/*
 * Hosts a web page in a widget and carries calls both ways. Scripts go in through runJs, which
 * holds them until a load has succeeded; the page's calls arrive at the bridge's slots over the
 * web channel and go to pageCall, which turns them into signals of the view or of the shared
 * QCefWebInstance. In fake mode there is no engine view: URLs and scripts are only recorded, while
 * page calls work as usual.
 */
#include "qcefwebview.h"

#include "qcefwebbridge.h"
#include "qceflinkpolicy.h"
#include "qcefwebinstance.h"

#include <QHash>
#include <QLoggingCategory>
#include <QResizeEvent>
#include <QUrl>
#include <QWebChannel>
#include <QWebEnginePage>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <utility>

Q_DECLARE_LOGGING_CATEGORY(lcCefView)

namespace {

bool g_fakeMode = false;
const int kMaxWaitingScripts = 200;
// Counts up across all views, fake ones included, so a receiver of the shared instance's signal
// can tell which view it came from.
int g_nextBrowserId = 1;

// A courseware page: see qceflinkpolicy.h.
class QCefWebPage : public QWebEnginePage
{
public:
    explicit QCefWebPage(QWidget *view) : QWebEnginePage(view), m_clicks(new QCefUserClicks(view)) {}

protected:
    bool acceptNavigationRequest(const QUrl &url, NavigationType type, bool isMainFrame) override
    {
        // A diverted link gives false and the page stays; other navigations, such as loads and
        // reloads, are left to the base class.
        return !qcefDivertClickedLink(url, type, m_clicks) && QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame);
    }
    // The page's dialogs never show (see qceflinkpolicy.h).
    void javaScriptAlert(const QUrl &, const QString &) override { refused("alert"); }
    // Answers the script as if the user had cancelled, so it goes on without waiting.
    bool javaScriptConfirm(const QUrl &, const QString &) override
    {
        refused("confirm");
        return false;
    }
    bool javaScriptPrompt(const QUrl &, const QString &, const QString &, QString *) override
    {
        refused("prompt");
        return false;
    }

private:
    void refused(const char *kind)
    {
        // admit sets the count only when it returns true. One m_dialogs serves the three kinds, so
        // the number mixes them.
        int heldBack = 0;
        if (m_dialogs.admit(&heldBack))
            qCWarning(lcCefView).nospace() << "page dialog refused: " << kind << " (" << heldBack << " more not logged)";
    }

    // The watcher is a child of the view, not of the page; the guarded pointer reads null once it
    // is deleted.
    QPointer<QCefUserClicks> m_clicks;
    QCefDialogRefusals m_dialogs;
};

// Text that is not a whole decimal number, such as "3.5" or an empty one, gives 0.
int toInt(const QString &text)
{
    return text.toInt(nullptr, 10);
}

QString toText(double value)
{
    // 15 significant digits hide binary rounding: 0.1 becomes "0.1" and 0.1 + 0.2 becomes "0.3".
    return QString::number(value, 'g', 15);
}

} // namespace

QCefWebBridge::QCefWebBridge(QCefWebView *view) : QObject(view), m_view(view) {}

void QCefWebBridge::onPageInfo(QString strPage, QString strFrame)
{
    m_view->pageCall(QStringLiteral("onPageInfo"), {strPage, strFrame});
}

void QCefWebBridge::onPptInfo(QString strWidth, QString strHeight, QString strTotalPage)
{
    m_view->pageCall(QStringLiteral("onPptInfo"), {strWidth, strHeight, strTotalPage});
}

void QCefWebBridge::onPlayMedia(QString name, QString mediaType, QString isPaused)
{
    m_view->pageCall(QStringLiteral("onPlayMedia"), {name, mediaType, isPaused});
}

void QCefWebBridge::onVideoPlay(QString name, double x, double y, double w, double h)
{
    m_view->pageCall(QStringLiteral("onVideoPlay"), {name, toText(x), toText(y), toText(w), toText(h)});
}

void QCefWebBridge::onAudioPlay(QString name)
{
    m_view->pageCall(QStringLiteral("onAudioPlay"), {name});
}

void QCefWebView::setFakeMode(bool fake)
{
    // The constructor reads this once, so a change reaches only views built afterwards.
    g_fakeMode = fake;
}

bool QCefWebView::isFakeMode()
{
    return g_fakeMode;
}

QCefWebView::QCefWebView(QWidget *parent, const PageFactory &pageFactory, const QCefCrashReload::Options &crash)
    : QWidget(parent)
    , m_browserId(g_nextBrowserId++)
{
    m_bridge = new QCefWebBridge(this);
    if (g_fakeMode)
        return;
    m_view = new QWebEngineView(this);
    // An empty factory, or a null page from it, falls back to QCefWebPage. A page from the factory
    // gets the settings and channel below but keeps its own rules for links and dialogs.
    QWebEnginePage *page = pageFactory ? pageFactory(m_view) : nullptr;
    if (!page)
        page = new QCefWebPage(m_view);
    m_view->setPage(page);
    m_crashReload = new QCefCrashReload(m_view, crash);
    QWebEngineSettings *settings = page->settings();
    settings->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    settings->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    settings->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    settings->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    auto *channel = new QWebChannel(this);
    // The page's script looks the bridge up under this exact name.
    channel->registerObject(QStringLiteral("QtCourseWebViewHandler"), m_bridge);
    page->setWebChannel(channel);
    // The view is in no layout: it is sized here once and by resizeEvent from then on.
    m_view->resize(size());
    // Also fires for a reload after a crash, so scripts given meanwhile wait for the new document.
    connect(page, &QWebEnginePage::loadStarted, this, [this] { m_ready = false; });
    connect(page, &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok) {
            qCInfo(lcCefView) << "page did not load;" << m_waiting.size() << "scripts wait for the next load";
            return;
        }
        m_ready = true;
        // The queue is emptied before its scripts are run, in the order they were given.
        // pageLoaded comes last, so scripts its receivers add follow the waiting ones.
        const QStringList waiting = std::exchange(m_waiting, QStringList());
        for (const QString &js : waiting)
            m_view->page()->runJavaScript(js);
        emit pageLoaded();
    });
}

QCefWebView::~QCefWebView()
{
    // The page goes before the channel and the bridge it uses.
    delete m_view;
    m_view = nullptr;
}

void QCefWebView::loadUrl(const QString &url)
{
    if (!m_view) {
        m_loaded.append(url);
        return;
    }
    // Stops a pending crash reload, which would otherwise fire into the new page, and gives that
    // page the full number of tries.
    m_crashReload->reset();
    m_view->load(QUrl(url, QUrl::TolerantMode));
}

void QCefWebView::runJs(const QString &js)
{
    if (!m_view) {
        m_scripts.append(js);
        return;
    }
    if (!m_ready) {
        // Bounded: a page that never loads does not collect scripts without end.
        if (m_waiting.size() >= kMaxWaitingScripts) {
            // With 200 waiting, the next script pushes out the first and the queue stays at 200.
            qCWarning(lcCefView) << "page not loaded: oldest waiting script dropped";
            m_waiting.removeFirst();
        }
        m_waiting.append(js);
        return;
    }
    m_view->page()->runJavaScript(js);
}

void QCefWebView::pageCall(const QString &name, const QStringList &args)
{
    // The calls accepted and the least number of arguments of each; a name not listed is ignored
    // without a log line.
    static const QHash<QString, int> needed = {
        {QStringLiteral("onPageInfo"), 2}, {QStringLiteral("onPptInfo"), 3}, {QStringLiteral("onPlayMedia"), 3},
        {QStringLiteral("onVideoPlay"), 5}, {QStringLiteral("onAudioPlay"), 1}};
    const auto it = needed.constFind(name);
    if (it == needed.constEnd())
        return;
    // Keeps the at() calls below within range; surplus arguments are let through.
    if (args.size() < it.value()) {
        qCWarning(lcCefView) << "page call" << name << "with" << args.size() << "arguments dropped";
        return;
    }
    if (name == QLatin1String("onPageInfo")) {
        m_page = toInt(args.at(0));
        m_frame = toInt(args.at(1));
        // The total is the one the latest onPptInfo stored. That call does not emit it, so
        // receivers learn a new total with the next onPageInfo.
        emit onWebPageInfo(m_totalPage, m_page, m_frame);
    } else if (name == QLatin1String("onPptInfo")) {
        m_totalPage = toInt(args.at(2));
        emit onWebPptInfo(toInt(args.at(0)), toInt(args.at(1)));
    } else if (name == QLatin1String("onPlayMedia")) {
        // The flag is the opposite of isPaused: "false" in any letter case gives true, anything
        // else, even an empty text, gives false.
        emit onWebPlayMedia(args.at(0), args.at(2).toUpper() == QLatin1String("FALSE"));
    } else {
        // Only onVideoPlay and onAudioPlay get here, as the table has stopped unknown names.
        emit QCefWebInstance::instance()->onCefWebJsHandle(m_browserId, name, args);
    }
}

void QCefWebView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (m_view)
        m_view->resize(event->size());
}
