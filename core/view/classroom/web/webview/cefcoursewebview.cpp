/*
 * Wraps a QCefWebView child as a courseware view: navigation is turned into scripts for it, and
 * its page, slide and media signals are passed on unchanged. Video and audio requests come from
 * the shared QCefWebInstance instead and are sorted by browser id. A teacher's join or leave in
 * the live channel sets m_masked, which outlasts a single page load, so the mask can be put on
 * each newly loaded page.
 */
#include "cefcoursewebview.h"

#include "qcefwebinstance.h"
#include "qcefwebview.h"
#include "agora/zmagoralivenotify.h"
#include "utils/zmappconfig.h"
#include "zmcoursewebpage.h"
#include "zmwebviewlog.h"

#include <QResizeEvent>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QTimer>

CefCourseWebView::CefCourseWebView(QWidget *parent, Content content, const QCefCrashReload::Options &crash)
    : ZmWebViewBase(parent)
{
    if (content == Content::Courseware) {
        m_browser = new QCefWebView(this, [](QObject *parent) { return new ZmCourseWebPage(parent); }, crash);
    } else {
        m_browser = new QCefWebView(this, QCefWebView::PageFactory(), crash);
        // A web page gets no bridge into the program.
        if (QWebEngineView *view = m_browser->engineView())
            view->page()->setWebChannel(nullptr);
    }
    m_browser->resize(size());
    connect(m_browser, &QCefWebView::onWebPptInfo, this, &ZmWebViewBase::onPptInfo);
    connect(m_browser, &QCefWebView::onWebPageInfo, this, &ZmWebViewBase::onPageInfo);
    connect(m_browser, &QCefWebView::onWebPlayMedia, this, &ZmWebViewBase::onPlayMedia);
    // A mask script changes only the document it runs in, so a join that came before or during a
    // load is made good here from m_masked.
    connect(m_browser, &QCefWebView::pageLoaded, this, [this] {
        if (m_masked)
            runJs(maskScript(true));
    });
    connect(QCefWebInstance::instance(), &QCefWebInstance::onCefWebJsHandle, this, &CefCourseWebView::onCefWebJsHandle);
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveUserJoin, this, &CefCourseWebView::onUserJoin);
    connect(&ZmAgoraLiveNotify::instance(), &ZmAgoraLiveNotify::onAgoraLiveUserLeave, this, &CefCourseWebView::onUserLeave);
}

CefCourseWebView::~CefCourseWebView() = default;

void CefCourseWebView::loadUrl(const QString &url)
{
    m_url = url;
    m_browser->loadUrl(url);
}

void CefCourseWebView::reload() {}

void CefCourseWebView::prev()
{
    runJs(prevScript());
}

void CefCourseWebView::next()
{
    runJs(nextScript());
}

void CefCourseWebView::jumpToAnim(int page, int frame)
{
    runJs(jumpToAnimScript(page, frame));
}

void CefCourseWebView::runJs(const QString &js)
{
    m_browser->runJs(js);
}

int CefCourseWebView::getCurPage()
{
    return m_browser->getCurPage();
}

int CefCourseWebView::getCurFrame()
{
    return m_browser->getCurFrame();
}

int CefCourseWebView::getTotalPage()
{
    return m_browser->getTotalPage();
}

QString CefCourseWebView::getUrl()
{
    return m_url;
}

void CefCourseWebView::onCefWebJsHandle(int browserId, const QString &name, const QStringList &args)
{
    // Every browser's calls come through the one library signal: only this
    // view's own page may play media in it.
    if (browserId != m_browser->browserId())
        return;
    if (name == QLatin1String("onVideoPlay")) {
        qCDebug(lcWebView) << name << args;
        // at() needs an index inside the list, so the length is checked first; arguments after the
        // fifth are ignored, and text that is no number reads as 0.
        if (args.size() < 5)
            return;
        const QString id = args.at(0);
        const double x = args.at(1).toDouble();
        const double y = args.at(2).toDouble();
        const double w = args.at(3).toDouble();
        const double h = args.at(4).toDouble();
        // The values are copied into the lambda because args may be gone when the timer fires;
        // with this as context, nothing is emitted once the view is destroyed.
        QTimer::singleShot(100, this, [this, id, x, y, w, h] { emit onVideoPlay(id, x, y, w, h); });
    } else if (name == QLatin1String("onAudioPlay")) {
        if (args.isEmpty())
            return;
        const QString id = args.at(0);
        QTimer::singleShot(100, this, [this, id] { emit onAudioPlay(id); });
    }
}

void CefCourseWebView::onUserJoin(int userId)
{
    ZmAppConfig &config = ZmAppConfig::instance();
    // With teacher uid 7, the join of 7 masks the page on a client of type 1 but not on one of
    // type 0; the join of 8 changes nothing.
    if (userId == config.teacherInfo().uid && config.userInfo().type != 0) {
        m_masked = true;
        runJs(maskScript(true));
    }
}

void CefCourseWebView::onUserLeave(int userId)
{
    // The user type is not checked here: the unmask script also goes to pages that were never
    // masked.
    if (userId == ZmAppConfig::instance().teacherInfo().uid) {
        m_masked = false;
        runJs(maskScript(false));
    }
}

void CefCourseWebView::resizeEvent(QResizeEvent *event)
{
    ZmWebViewBase::resizeEvent(event);
    m_browser->resize(event->size());
}
