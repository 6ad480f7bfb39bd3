// The Qt WebEngine courseware view and the browser widget's engine mode, on
// small local pages.
#include "zmtestmain.h"

#include "view/classroom/web/webview/cefcoursewebview.h"
#include "qcefwebview.h"
#include "view/classroom/web/webview/qtcoursewebview.h"
#include "view/classroom/web/webview/qtcoursewebviewhandler.h"
#include "view/classroom/web/webview/zmcoursewebpage.h"
#include "utils/zmcommon.h"
#include "webviewtestutil.h"

#include <QDesktopServices>
#include <QPointer>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineSettings>
#include <QWebEngineView>

#include <cmath>

namespace {

// Catches the addresses that the program hands to the system browser.
class UrlCatcher : public QObject
{
    Q_OBJECT
public:
    // The link test empties this list before each engine's run and expects it to be still empty
    // after the clicks.
    QList<QUrl> urls;
public slots:
    // QDesktopServices calls this by its name, "open", so it has to stay a slot that takes one
    // QUrl.
    void open(const QUrl &url) { urls.append(url); }
};

// While loading, the page's script reports a size of 800 by 600 with 5 pages, then page 1 at frame
// 0. JumpToAnim takes the frame first and the page second and reports them back the other way
// round, so a jump to page 4, frame 2 answers pageInfo(4, 2).
const char kPage[] =
    "<!DOCTYPE html><html><head><meta charset=\"utf-8\">\n"
    "<script src=\"qwebchannel.js\"></script><script src=\"zmcourseware.js\"></script></head>\n"
    "<body><a id=\"web\" href=\"https://example.invalid/x\">web</a><a id=\"local\" href=\"other.html\">local</a>\n"
    "<div id=\"bg_mask\" style=\"display:none\"></div>\n"
    "<script>\n"
    "var Presentation = { Next: function () { ZmCourseware.pageInfo(1, 1); },\n"
    "                     Prev: function () { ZmCourseware.pageInfo(1, 0); },\n"
    "                     JumpToAnim: function (s, p) { ZmCourseware.pageInfo(p, s); } };\n"
    "ZmCourseware.pptInfo(800, 600, 5);\n"
    "ZmCourseware.pageInfo(1, 0);\n"
    "</script></body></html>\n";

// Fills dir with the page, a second page that its local link leads to, and the two scripts, which
// the page names by relative paths and so needs beside it. The files are closed on return, so
// their text is on disk before a caller loads the address.
QString writePage(const QTemporaryDir &dir)
{
    const QString html = QString::fromLocal8Bit(qgetenv("ZM_HTML_DIR"));
    for (const char *name : {"qwebchannel.js", "zmcourseware.js"})
        QFile::copy(html + QLatin1Char('/') + QLatin1String(name), dir.filePath(QLatin1String(name)));
    QFile f(dir.filePath(QStringLiteral("template.html")));
    f.open(QIODevice::WriteOnly);
    f.write(kPage);
    QFile other(dir.filePath(QStringLiteral("other.html")));
    other.open(QIODevice::WriteOnly);
    other.write("<html><body>other</body></html>");
    return ZmCourseWebPage::coursewareUrl(dir.filePath(QStringLiteral("template.html")));
}

} // namespace

class TestQtCourseWebView : public QObject
{
    Q_OBJECT

private slots:
    // A failure here makes Qt Test skip the test functions. The file scheme is caught too, so a
    // local link handed to the desktop would be recorded instead of opening a program.
    void initTestCase()
    {
        QVERIFY2(QFile::exists(QString::fromLocal8Bit(qgetenv("ZM_HTML_DIR")) + QStringLiteral("/qwebchannel.js")),
                 "the program's html folder is missing");
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &m_catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("http"), &m_catcher, "open");
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_catcher, "open");
    }

    // The handlers point at m_catcher, which goes away with the test object, so they are taken out
    // first.
    void cleanupTestCase()
    {
        for (const char *scheme : {"https", "http", "file"})
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void construction()
    {
        QtCourseWebView view;
        QCOMPARE(view.webView()->size(), QSize(400, 300));
        QCOMPARE(view.handler()->parent(), &view);
        QVERIFY(view.webView()->page()->webChannel());
        // Qt WebEngine has plugins off by default, and file access for local pages and windows
        // opened by scripts on. These checks therefore fail if the view leaves the settings alone.
        QVERIFY(view.webView()->settings()->testAttribute(QWebEngineSettings::PluginsEnabled));
        QVERIFY(!view.webView()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls));
        QVERIFY(!view.webView()->settings()->testAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls));
        QVERIFY(!view.webView()->settings()->testAttribute(QWebEngineSettings::JavascriptCanOpenWindows));
        QCOMPARE(view.getUrl(), QString());
        QCOMPARE(view.getTotalPage(), 0);
    }

    // The inner page view gets the view's size divided by the device pixel
    // ratio, rounded; the browser widget of the CEF view gets it unchanged.
    // Run once more with QT_SCALE_FACTOR=2 (see CMakeLists.txt).
    void resizeByRatio()
    {
        const double ratio = getDevicePixelRatio();
        // Without this check a run whose scale factor had no effect would have a ratio of 1 and
        // pass without any division being tested.
        if (qEnvironmentVariableIsSet("QT_SCALE_FACTOR"))
            QCOMPARE(ratio, qEnvironmentVariable("QT_SCALE_FACTOR").toDouble());
        QtCourseWebView view;
        CefCourseWebView cef;
        view.resize(801, 451);
        cef.resize(801, 451);
        view.show();
        cef.show();
        // With a ratio of 2, 801 by 451 gives 400.5 by 225.5, which lround takes up to 401 by 226.
        // Cutting off the fraction would give 400 by 225, so the odd sizes tell the two apart.
        QTRY_COMPARE(view.webView()->size(), QSize(int(std::lround(801 / ratio)), int(std::lround(451 / ratio))));
        QTRY_COMPARE(cef.browser()->size(), QSize(801, 451));
    }

    // The page reports through the bridge script; scripts drive it.
    void pageBridge()
    {
        QTemporaryDir dir;
        const QString url = writePage(dir);
        QtCourseWebView view;
        view.resize(640, 480);
        view.show();
        QSignalSpy ppt(&view, &ZmWebViewBase::onPptInfo);
        QSignalSpy page(&view, &ZmWebViewBase::onPageInfo);
        QSignalSpy loaded(view.webView(), &QWebEngineView::loadFinished);
        view.loadUrl(url);
        QCOMPARE(view.getUrl(), url);
        QCOMPARE(loaded.size(), 0); // not before 500 ms
        // The page sends its size before its page number, so once a page report is in, the size
        // report is read without a wait of its own.
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty(), 60000);
        QCOMPARE(ppt.first(), QVariantList({800, 600}));
        // The values are total pages, page and frame; the page sent only the last two, and the 5
        // comes from its earlier size report. Taking the entry out empties the spy, so the next
        // wait ends only on the jump's report.
        QCOMPARE(page.takeFirst(), QVariantList({5, 1, 0}));
        view.jumpToAnim(4, 2);
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty(), 30000);
        QCOMPARE(page.takeFirst(), QVariantList({5, 4, 2}));
        QCOMPARE(view.getCurPage(), 4);
        QCOMPARE(view.getCurFrame(), 2);
        QCOMPARE(view.getTotalPage(), 5);
    }

    void loadThenDestroy()
    {
        auto *view = new QtCourseWebView;
        view->loadUrl(QStringLiteral("file:///nowhere/template.html"));
        // This is shorter than the 500 ms load delay, so the view is deleted while its load is
        // still pending.
        QTest::qWait(100);
        delete view;
        // The load timer's time passes without the view.
        QtCourseWebView later;
        // The first load was asked for about 100 ms before this one, so its delay runs out first.
        // A timer that still reached for the deleted view would fire during the wait below.
        QSignalSpy started(later.webView(), &QWebEngineView::loadStarted);
        later.loadUrl(QStringLiteral("about:blank"));
        QVERIFY(started.wait(60000));
    }

    // Only a crashed or killed render process makes the view load again. The status travels as an
    // int and is cast back in crash().
    void crash_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("reloads");
        QTest::newRow("normal") << int(QWebEnginePage::NormalTerminationStatus) << false;
        QTest::newRow("abnormal") << int(QWebEnginePage::AbnormalTerminationStatus) << false;
        QTest::newRow("crashed") << int(QWebEnginePage::CrashedTerminationStatus) << true;
        QTest::newRow("killed") << int(QWebEnginePage::KilledTerminationStatus) << true;
    }

    void crash()
    {
        QFETCH(int, status);
        QFETCH(bool, reloads);
        QTemporaryDir dir;
        QtCourseWebView view;
        QSignalSpy loaded(view.webView(), &QWebEngineView::loadFinished);
        view.loadUrl(writePage(dir));
        QVERIFY(loaded.wait(60000));
        // Created after the first load has finished, so it counts only loads that the crash
        // handler starts.
        QSignalSpy started(view.webView(), &QWebEngineView::loadStarted);
        // The handler is called directly and no process dies, so the page stays loaded in the rows
        // without a reload.
        view.onWebEngineViewCrash(QWebEnginePage::RenderProcessTerminationStatus(status), 1);
        QCOMPARE(started.size(), 0); // 100 ms later at the earliest
        if (reloads) {
            QVERIFY(started.wait(60000));
            QCOMPARE(view.webView()->url().toString(), view.getUrl());
        } else {
            // Ten times the 100 ms reload delay, so a wrongly started reload would show up by
            // then.
            QTest::qWait(1000);
            QCOMPARE(started.size(), 0);
        }
    }

    // 200 is the teacher's live id in the class that zmSetClass() makes, and 217 belongs to none
    // of its members. In the "teacher, teacher" row the joining id is the user's own.
    void teacherPresence_data()
    {
        QTest::addColumn<int>("ownType");
        QTest::addColumn<int>("userId");
        QTest::addColumn<bool>("enabledAfterJoin");
        QTest::newRow("student, teacher") << 1 << 200 << false;
        QTest::newRow("supervisor, teacher") << 3 << 200 << false;
        QTest::newRow("teacher, teacher") << 0 << 200 << true;
        QTest::newRow("student, other") << 1 << 217 << true;
    }

    void teacherPresence()
    {
        QFETCH(int, ownType);
        QFETCH(int, userId);
        QFETCH(bool, enabledAfterJoin);
        zmSetClass(ownType);
        QtCourseWebView view;
        view.onUserJoin(userId);
        QCOMPARE(view.webView()->isEnabled(), enabledAfterJoin);
        view.onUserLeave(userId);
        // Holds for each row, so a leave must not disable a view that the join had left enabled.
        QVERIFY(view.webView()->isEnabled());
    }

    // Courseware is local content: links never replace it, and a script's
    // clicks open nothing, not even a web address (only the user's clicks
    // reach the system browser). Both engines' pages.
    void linkClicks()
    {
        QTemporaryDir dir;
        const QString url = writePage(dir);
        QtCourseWebView qtView;
        CefCourseWebView cefCourse;
        QCefWebView &cefView = *cefCourse.browser();
        // Each view loads through its own loadUrl(), while the checks work on the Qt WebEngine
        // view inside it.
        struct Case { QWebEngineView *view; std::function<void()> load; };
        const Case cases[] = {
            {qtView.webView(), [&] { qtView.loadUrl(url); }},
            {cefView.engineView(), [&] { cefView.loadUrl(url); }},
        };
        for (const Case &c : cases) {
            m_catcher.urls.clear();
            QSignalSpy loaded(c.view, &QWebEngineView::loadFinished);
            c.load();
            QVERIFY(loaded.wait(60000));
            // The local link is clicked first. Its target exists in the folder, so following it
            // would load and change the view's address, which the last check would notice.
            c.view->page()->runJavaScript(QStringLiteral("document.getElementById('local').click();"
                                                         "document.getElementById('web').click();"));
            QTest::qWait(1000); // leeway for the clicks' navigations
            QCOMPARE(m_catcher.urls.size(), 0);
            QCOMPARE(c.view->url(), QUrl(url));
        }
    }

private:
    UrlCatcher m_catcher;
};

// The moc file is included below because the classes with Q_OBJECT are declared in this source
// file and not in a header.
ZM_WEBENGINE_TEST_MAIN(TestQtCourseWebView)
#include "tst_qtcoursewebview.moc"
