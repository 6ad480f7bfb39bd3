/*
 * Shows the courseware in a QWebEngineView child and hears back from it through a web channel
 * handler, which also keeps the page numbers the getters return. Scripts pass through one gate,
 * runJs: they run at once while m_ready is set and otherwise wait in m_waiting until a load
 * succeeds. A teacher's join or leave in the live channel switches the widget's input off or on.
 */
#include "qtcoursewebview.h"

#include "qtcoursewebviewhandler.h"
#include "agora/zmagoralivenotify.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"
#include "zmcoursewebpage.h"
#include "zmwebviewlog.h"

#include <QResizeEvent>
#include <QTimer>
#include <QUrl>
#include <QWebChannel>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>
#include <utility>

QtCourseWebView::QtCourseWebView(QWidget *parent, const QCefCrashReload::Options &crash) : ZmWebViewBase(parent)
{
    m_webView = new QWebEngineView(this);
    // The page is set before the channel and the load connections below, which attach to whatever
    // page() returns at that moment; a page set later would have neither.
    m_webView->setPage(new ZmCourseWebPage(m_webView));
    m_crashReload = new QCefCrashReload(m_webView, crash);
    m_handler = new QtCourseWebViewHandler(this);
    m_channel = new QWebChannel(this);
    m_channel->registerObject(QStringLiteral("QtCourseWebViewHandler"), m_handler);
    m_webView->page()->setWebChannel(m_channel);
    m_webView->resize(400, 300);
    m_webView->settings()->setAttribute(QWebEngineSettings::PluginsEnabled, true);
    connect(m_webView->page(), &QWebEnginePage::loadStarted, this, [this] { m_ready = false; });
    connect(m_webView->page(), &QWebEnginePage::loadFinished, this, [this](bool ok) {
        if (!ok)
            return; // the scripts wait for a load that works
        m_ready = true;
        // The list is emptied before it is run, so each script is sent once, in the order it came.
        const QStringList waiting = std::exchange(m_waiting, QStringList());
        for (const QString &js : waiting)
            m_webView->page()->runJavaScript(js);
    });
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveUserJoin, this, &QtCourseWebView::onUserJoin);
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveUserLeave, this, &QtCourseWebView::onUserLeave);
}

QtCourseWebView::~QtCourseWebView()
{
    // The page goes before the channel and the handler it uses.
    delete m_webView;
    m_webView = nullptr;
}

void QtCourseWebView::loadUrl(const QString &url)
{
    m_url = url;
    // The lambda reads m_url when it fires, not when it is made: a call with A at 0 ms and one
    // with B at 200 ms load B at 500 ms and again at 700 ms.
    QTimer::singleShot(500, this, [this] {
        m_crashReload->reset();
        m_webView->load(QUrl(m_url, QUrl::TolerantMode));
    });
}

void QtCourseWebView::reload()
{
    m_webView->reload();
}

void QtCourseWebView::prev()
{
    runJs(prevScript());
}

void QtCourseWebView::next()
{
    runJs(nextScript());
}

void QtCourseWebView::jumpToAnim(int page, int frame)
{
    runJs(jumpToAnimScript(page, frame));
}

void QtCourseWebView::runJs(const QString &js)
{
    // A script sent before the page has loaded would run in no page.
    if (!m_ready) {
        // The 201st waiting script pushes out the first, so the list stays at 200 and keeps the
        // newest.
        if (m_waiting.size() >= 200) {
            qCWarning(lcWebView) << "page not loaded: oldest waiting script dropped";
            m_waiting.removeFirst();
        }
        m_waiting.append(js);
        return;
    }
    m_webView->page()->runJavaScript(js);
}

int QtCourseWebView::getCurPage()
{
    return m_handler->page();
}

int QtCourseWebView::getCurFrame()
{
    return m_handler->frame();
}

int QtCourseWebView::getTotalPage()
{
    return m_handler->totalPage();
}

QString QtCourseWebView::getUrl()
{
    return m_url;
}

void QtCourseWebView::onWebEngineViewCrash(QWebEnginePage::RenderProcessTerminationStatus status, int exitCode)
{
    m_crashReload->onTerminated(status, exitCode);
}

void QtCourseWebView::onUserJoin(int userId)
{
    ZmAppConfig &config = ZmAppConfig::instance();
    // Disabling the widget stops mouse and keyboard input, but scripts from runJs still reach the
    // page.
    if (userId == config.teacherInfo().uid && config.userInfo().type != 0)
        m_webView->setEnabled(false);
}

void QtCourseWebView::onUserLeave(int userId)
{
    if (userId == ZmAppConfig::instance().teacherInfo().uid)
        m_webView->setEnabled(true);
}

void QtCourseWebView::resizeEvent(QResizeEvent *event)
{
    ZmWebViewBase::resizeEvent(event);
    // A size of 1000 by 600 at ratio 1.5 becomes 667 by 400; a plain cast would cut the width to
    // 666.
    const double ratio = getDevicePixelRatio();
    m_webView->resize(int(std::lround(event->size().width() / ratio)), int(std::lround(event->size().height() / ratio)));
}
