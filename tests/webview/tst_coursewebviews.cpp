// Courseware web views without a browser engine: the CEF view over the
// browser widget's fake mode, and the Qt view's page bridge over a stub view.
#include "zmtestmain.h"

#include "view/classroom/web/webview/cefcoursewebview.h"
#include "qcefwebinstance.h"
#include "qcefwebview.h"
#include "view/classroom/web/webview/qtcoursewebviewhandler.h"
#include "webviewtestutil.h"
#include "view/classroom/web/webview/zmwebviewbase.h"

#include <QPointer>
#include <QSignalSpy>

namespace {

// A view that only carries the signals, for the bridge.
class StubView : public ZmWebViewBase
{
public:
    using ZmWebViewBase::ZmWebViewBase;
    // The overrides do nothing and the getters give zero or an empty string, so signals seen on
    // this view come from the handler under test.
    void loadUrl(const QString &) override {}
    void reload() override {}
    void prev() override {}
    void next() override {}
    void jumpToAnim(int, int) override {}
    void runJs(const QString &) override {}
    int getCurPage() override { return 0; }
    int getCurFrame() override { return 0; }
    int getTotalPage() override { return 0; }
    QString getUrl() override { return QString(); }
};

} // namespace

// Feeds page calls into the two web views and compares the signals and scripts that come out. A
// call enters through the Qt handler's methods, the fake browser's pageCall or the signal of the
// library's single instance, and leaves as a signal of ZmWebViewBase. Play requests for video and
// audio come out later, by timer, so those tests run the event loop and wait; the other calls are
// checked at once. initTestCase has to switch on the fake mode before the first browser is made.
class TestCourseWebViews : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // In this mode the browser records scripts and addresses in lists, which the tests read
        // back through scripts() and loadedUrls().
        QCefWebView::setFakeMode(true);
    }

    // The recorded scripts must appear in the order of the calls. jumpToAnim(3, 1) becomes
    // JumpToAnim(1,3,1): the two arguments change places and a fixed 1 follows.
    void scripts()
    {
        CefCourseWebView view;
        view.prev();
        view.next();
        view.jumpToAnim(3, 1);
        QCOMPARE(view.browser()->scripts(),
                 QStringList({"Presentation.Prev();", "Presentation.Next();", "Presentation.JumpToAnim(1,3,1);"}));
        // The script can be built without a view, and 12, 0 is turned round in the same way.
        QCOMPARE(ZmWebViewBase::jumpToAnimScript(12, 0), QStringLiteral("Presentation.JumpToAnim(0,12,1);"));
    }

    void loadAndReload()
    {
        CefCourseWebView view;
        QCOMPARE(view.getUrl(), QString());
        // The space stays unencoded on purpose: getUrl and the browser must both see the address
        // exactly as it was given.
        const QString url = QStringLiteral("file:///tmp/a b/template.html");
        view.loadUrl(url);
        QCOMPARE(view.getUrl(), url);
        QCOMPARE(view.browser()->loadedUrls(), QStringList{url}); // asked before loadUrl returned
        // A reload neither adds a second entry to the loaded addresses nor runs a script.
        view.reload();
        QCOMPARE(view.browser()->loadedUrls(), QStringList{url});
        QVERIFY(view.browser()->scripts().isEmpty());
    }

    void resizeKeepsSize()
    {
        CefCourseWebView view;
        view.resize(640, 360);
        view.show();
        // The view is resized before it is shown, and the inner browser may get its size only when
        // events are handled, hence the repeated comparison.
        QTRY_COMPARE(view.browser()->size(), QSize(640, 360));
    }

    // The page sends a text that says whether the media is paused, while the signal carries the
    // opposite, whether it plays. Only the word false, in upper or lower case, counts as playing;
    // an empty, unknown or space-padded text counts as paused.
    void playMedia_data()
    {
        QTest::addColumn<QString>("isPaused");
        QTest::addColumn<bool>("playing");
        QTest::newRow("false") << "false" << true;
        QTest::newRow("FALSE") << "FALSE" << true;
        QTest::newRow("False") << "False" << true;
        QTest::newRow("true") << "true" << false;
        QTest::newRow("empty") << "" << false;
        QTest::newRow("other") << "no" << false;
        QTest::newRow("spaced") << " false" << false;
    }

    // Both bridges: the Qt view's handler and the browser widget's page calls.
    void playMedia()
    {
        QFETCH(QString, isPaused);
        QFETCH(bool, playing);
        StubView stub;
        // Declared after the stub it points to, so it is destroyed before it.
        QtCourseWebViewHandler handler(&stub);
        QSignalSpy qtSpy(&stub, &ZmWebViewBase::onPlayMedia);
        handler.onPlayMedia(QStringLiteral("clip1"), QStringLiteral("video"), isPaused);
        // This signal is raised within the call, without the delay that onVideoPlay and
        // onAudioPlay have.
        QCOMPARE(qtSpy.size(), 1);
        QCOMPARE(qtSpy.at(0).at(0).toString(), QStringLiteral("clip1"));
        QCOMPARE(qtSpy.at(0).at(1).toBool(), playing);

        CefCourseWebView cef;
        QSignalSpy cefSpy(&cef, &ZmWebViewBase::onPlayMedia);
        // The same text goes through the browser widget, which has to read it just as the Qt
        // handler does.
        cef.browser()->pageCall(QStringLiteral("onPlayMedia"), {QStringLiteral("clip1"), QStringLiteral("video"), isPaused});
        QCOMPARE(cefSpy.size(), 1);
        QCOMPARE(cefSpy.at(0).at(1).toBool(), playing);
    }

    // onPageInfo carries the page and the frame but not the number of pages. That number arrives
    // with onPptInfo, is remembered, and is put in front of each later page signal. takeFirst
    // empties the spy, so each comparison sees the newest signal.
    void pageInfo()
    {
        StubView stub;
        auto *handler = new QtCourseWebViewHandler(&stub);
        QSignalSpy page(&stub, &ZmWebViewBase::onPageInfo);
        QSignalSpy ppt(&stub, &ZmWebViewBase::onPptInfo);
        handler->onPageInfo(QStringLiteral("3"), QStringLiteral("2"));
        // No onPptInfo has come yet, so the total is still 0.
        QCOMPARE(page.takeFirst(), QVariantList({0, 3, 2}));
        handler->onPptInfo(QStringLiteral("1024"), QStringLiteral("768"), QStringLiteral("12"));
        // The first two numbers are passed on; the third, 12, is kept as the total and shows up in
        // the next page signal.
        QCOMPARE(ppt.takeFirst(), QVariantList({1024, 768}));
        handler->onPageInfo(QStringLiteral("3"), QStringLiteral("2"));
        QCOMPARE(page.takeFirst(), QVariantList({12, 3, 2}));
        // Text that is no number counts as 0 and the signal is still sent. The page becomes 0, but
        // the remembered total of 12 stays.
        handler->onPageInfo(QStringLiteral("x"), QString());
        QCOMPARE(page.takeFirst(), QVariantList({12, 0, 0}));
        QCOMPARE(handler->page(), 0);
        QCOMPARE(handler->totalPage(), 12);

        // The browser widget keeps the same state, and the CEF view passes it on.
        CefCourseWebView cef;
        QSignalSpy cefPage(&cef, &ZmWebViewBase::onPageInfo);
        QSignalSpy cefPpt(&cef, &ZmWebViewBase::onPptInfo);
        cef.browser()->pageCall(QStringLiteral("onPageInfo"), {QStringLiteral("3"), QStringLiteral("2")});
        QCOMPARE(cefPage.takeFirst(), QVariantList({0, 3, 2}));
        cef.browser()->pageCall(QStringLiteral("onPptInfo"), {QStringLiteral("1024"), QStringLiteral("768"), QStringLiteral("12")});
        QCOMPARE(cefPpt.takeFirst(), QVariantList({1024, 768}));
        cef.browser()->pageCall(QStringLiteral("onPageInfo"), {QStringLiteral("4"), QStringLiteral("1")});
        QCOMPARE(cefPage.takeFirst(), QVariantList({12, 4, 1}));
        // The getters answer from the last page call, without asking the page.
        QCOMPARE(cef.getCurPage(), 4);
        QCOMPARE(cef.getCurFrame(), 1);
        QCOMPARE(cef.getTotalPage(), 12);
    }

    void mediaRequestsAfterDelay()
    {
        StubView stub;
        QtCourseWebViewHandler handler(&stub);
        QSignalSpy video(&stub, &ZmWebViewBase::onVideoPlay);
        QSignalSpy audio(&stub, &ZmWebViewBase::onAudioPlay);
        QElapsedTimer clock;
        // Started before the requests, so the time measured below can't be shorter than the real
        // delay.
        clock.start();
        handler.onVideoPlay(QStringLiteral("clip1"), 10.5, 20, 300, 200);
        handler.onAudioPlay(QStringLiteral("song1"));
        // No events have been handled since the calls, so a signal here would mean that it was
        // raised directly.
        QCOMPARE(video.size(), 0);
        QCOMPARE(audio.size(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(video.size(), 1, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(audio.size(), 1, 10000);
        // The lower bound is the point of the test: neither request may arrive before 100 ms. The
        // 10 s above are only a ceiling for slow machines.
        QVERIFY(clock.elapsed() >= 100);
        // The whole numbers 20, 300 and 200 were passed as integers but arrive as doubles, like
        // 10.5.
        QCOMPARE(video.at(0), QVariantList({QStringLiteral("clip1"), 10.5, 20.0, 300.0, 200.0}));
        QCOMPARE(audio.at(0), QVariantList({QStringLiteral("song1")}));
    }

    // The delayed signals go with the view (Qt bridge and CEF view alike).
    void mediaRequestsDroppedWithView()
    {
        int emitted = 0;
        // Receiver of the connections. It lives longer than both views, so a signal that is not
        // counted was not sent, rather than lost with its receiver.
        QObject watcher;
        auto *stub = new StubView;
        auto *handler = new QtCourseWebViewHandler(stub);
        auto *cef = new CefCourseWebView;
        // The casts give the list one element type; with two different pointer types the braces
        // would not form a list to loop over.
        for (ZmWebViewBase *view : {static_cast<ZmWebViewBase *>(stub), static_cast<ZmWebViewBase *>(cef)}) {
            connect(view, &ZmWebViewBase::onVideoPlay, &watcher, [&emitted] { ++emitted; });
            connect(view, &ZmWebViewBase::onAudioPlay, &watcher, [&emitted] { ++emitted; });
        }
        handler->onVideoPlay(QStringLiteral("clip1"), 1, 2, 3, 4);
        handler->onAudioPlay(QStringLiteral("song1"));
        cef->onCefWebJsHandle(cef->browser()->browserId(), QStringLiteral("onAudioPlay"), {QStringLiteral("song1")});
        // No events have run since the three requests, so their timers are still pending when the
        // views go.
        delete stub;
        delete cef;
        // A later view proves the timers' time has passed.
        CefCourseWebView later;
        QSignalSpy spy(&later, &ZmWebViewBase::onAudioPlay);
        later.onCefWebJsHandle(later.browser()->browserId(), QStringLiteral("onAudioPlay"), {QStringLiteral("x")});
        // This request was made last, so when it arrives the earlier ones are due as well.
        QVERIFY(spy.wait(10000));
        QTest::qWait(200); // leeway of coarse timers
        QCOMPARE(emitted, 0);
    }

    // An empty video or audio column means that no such signal may come. The columns hold the
    // arguments after conversion, so the numbers are doubles.
    void cefJsHandle_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QVariantList>("video");
        QTest::addColumn<QVariantList>("audio");
        QTest::newRow("video") << "onVideoPlay" << QStringList{"v1", "10.5", "20", "300", "200"}
                               << QVariantList{"v1", 10.5, 20.0, 300.0, 200.0} << QVariantList();
        // Surplus arguments are ignored: the first five are used and the sixth is dropped.
        QTest::newRow("video, extra") << "onVideoPlay" << QStringList{"v1", "1", "2", "3", "4", "5"}
                                      << QVariantList{"v1", 1.0, 2.0, 3.0, 4.0} << QVariantList();
        // A text that is no number, or is empty, becomes 0.0. The request is still passed on,
        // unlike one with too few arguments.
        QTest::newRow("video, not a number") << "onVideoPlay" << QStringList{"v1", "a", "2", "", "4"}
                                             << QVariantList{"v1", 0.0, 2.0, 0.0, 4.0} << QVariantList();
        QTest::newRow("audio") << "onAudioPlay" << QStringList{"a1"} << QVariantList() << QVariantList{"a1"};
        // Four arguments where five are needed: the request is dropped as a whole, not filled up
        // with zeros.
        QTest::newRow("video, short") << "onVideoPlay" << QStringList{"v1", "1", "2", "3"} << QVariantList() << QVariantList();
        QTest::newRow("video, none") << "onVideoPlay" << QStringList() << QVariantList() << QVariantList();
        QTest::newRow("audio, none") << "onAudioPlay" << QStringList() << QVariantList() << QVariantList();
        // This signal leads to video and audio requests only; the view does not turn a page call
        // that arrives here into onPageInfo.
        QTest::newRow("page info") << "onPageInfo" << QStringList{"1", "2"} << QVariantList() << QVariantList();
    }

    // Through the browser library's signal, as a page of any browser raises it.
    void cefJsHandle()
    {
        QFETCH(QString, name);
        QFETCH(QStringList, args);
        QFETCH(QVariantList, video);
        QFETCH(QVariantList, audio);
        CefCourseWebView view;
        QSignalSpy videoSpy(&view, &ZmWebViewBase::onVideoPlay);
        QSignalSpy audioSpy(&view, &ZmWebViewBase::onAudioPlay);
        QSignalSpy pageSpy(&view, &ZmWebViewBase::onPageInfo);
        // The library's signal is shared by all browsers, so it carries the number of the one that
        // was called. The view needs its own number here or it would ignore the call.
        const int id = view.browser()->browserId();
        emit QCefWebInstance::instance()->onCefWebJsHandle(id, name, args);
        // A marker request made after it arrives after it.
        QSignalSpy marker(&view, &ZmWebViewBase::onAudioPlay);
        emit QCefWebInstance::instance()->onCefWebJsHandle(id, QStringLiteral("onAudioPlay"), {QStringLiteral("marker")});
        QTRY_VERIFY_WITH_TIMEOUT(!marker.isEmpty(), 10000);
        QTest::qWait(200); // leeway of coarse timers
        // audioSpy was connected before the marker was sent and so recorded it too. Without it,
        // only the signals of the row itself are left to count.
        audioSpy.removeAll({QStringLiteral("marker")});
        QCOMPARE(videoSpy.size(), video.isEmpty() ? 0 : 1);
        if (!video.isEmpty())
            QCOMPARE(videoSpy.at(0), video);
        QCOMPARE(audioSpy.size(), audio.isEmpty() ? 0 : 1);
        if (!audio.isEmpty())
            QCOMPARE(audioSpy.at(0), audio);
        // Matters for the page info row, where a signal would mean that the call had been taken
        // from the wrong path.
        QVERIFY(pageSpy.isEmpty());
    }

    // Two views (a classroom and a preview, say): each acts only on the calls
    // of its own browser's page, whether they come from the page itself or
    // from the library's signal.
    void cefJsHandleOfOwnBrowserOnly()
    {
        CefCourseWebView first;
        CefCourseWebView second;
        QVERIFY(first.browser()->browserId() != second.browser()->browserId());
        QSignalSpy firstVideo(&first, &ZmWebViewBase::onVideoPlay);
        QSignalSpy firstAudio(&first, &ZmWebViewBase::onAudioPlay);
        QSignalSpy secondVideo(&second, &ZmWebViewBase::onVideoPlay);
        QSignalSpy secondAudio(&second, &ZmWebViewBase::onAudioPlay);
        // Larger than both numbers, so neither view can own it.
        const int unknown = qMax(first.browser()->browserId(), second.browser()->browserId()) + 1000;

        // Each view gets a request of a different kind, so one that reaches the wrong view lands
        // in a spy that should stay empty or hold nothing but the marker.
        second.browser()->pageCall(QStringLiteral("onVideoPlay"), {"v2", "1", "2", "3", "4"});
        first.browser()->pageCall(QStringLiteral("onAudioPlay"), {"a1"});
        // Calls for a browser number that neither view has, and for number 0, must be ignored by
        // both views.
        emit QCefWebInstance::instance()->onCefWebJsHandle(unknown, QStringLiteral("onAudioPlay"), {"stray"});
        emit QCefWebInstance::instance()->onCefWebJsHandle(0, QStringLiteral("onVideoPlay"), {"z", "1", "2", "3", "4"});
        // Markers of each view's own, sent last, arrive last.
        first.browser()->pageCall(QStringLiteral("onAudioPlay"), {"end1"});
        second.browser()->pageCall(QStringLiteral("onAudioPlay"), {"end2"});
        // The first view expects a1 and its marker, the second its marker alone.
        QTRY_COMPARE_WITH_TIMEOUT(firstAudio.size(), 2, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(secondAudio.size(), 1, 10000);
        QTest::qWait(200); // leeway of coarse timers

        // Requests of one view keep their order: a1 was sent before end1 and arrives before it.
        QCOMPARE(firstAudio.at(0), QVariantList{"a1"});
        QCOMPARE(firstAudio.at(1), QVariantList{"end1"});
        QVERIFY(firstVideo.isEmpty());
        // Counted again after the extra wait, since a call that strayed here could arrive behind
        // the marker.
        QCOMPARE(secondAudio.size(), 1);
        QCOMPARE(secondAudio.at(0), QVariantList{"end2"});
        QCOMPARE(secondVideo.size(), 1);
        QCOMPARE(secondVideo.at(0), (QVariantList{"v2", 1.0, 2.0, 3.0, 4.0}));
    }

    // A page's short call never reaches the views.
    void shortPageCalls()
    {
        QCefWebView browser;
        // Spies on the library and the browser directly, with no view in between, to show that
        // short calls stop inside the browser widget.
        QSignalSpy js(QCefWebInstance::instance(), &QCefWebInstance::onCefWebJsHandle);
        QSignalSpy page(&browser, &QCefWebView::onWebPageInfo);
        QSignalSpy ppt(&browser, &QCefWebView::onWebPptInfo);
        QSignalSpy media(&browser, &QCefWebView::onWebPlayMedia);
        // The calls have fewer arguments than their names need: two of five for a video, none of
        // one for audio, one of two for page info, two of three for the last two.
        browser.pageCall(QStringLiteral("onVideoPlay"), {QStringLiteral("v1"), QStringLiteral("1")});
        browser.pageCall(QStringLiteral("onAudioPlay"), {});
        browser.pageCall(QStringLiteral("onPageInfo"), {QStringLiteral("1")});
        browser.pageCall(QStringLiteral("onPptInfo"), {QStringLiteral("1"), QStringLiteral("2")});
        browser.pageCall(QStringLiteral("onPlayMedia"), {QStringLiteral("a"), QStringLiteral("audio")});
        // An unknown name is dropped without a signal.
        browser.pageCall(QStringLiteral("unknown"), {QStringLiteral("a")});
        QVERIFY(js.isEmpty() && page.isEmpty() && ppt.isEmpty() && media.isEmpty());
        // A complete call does get through, at once, which shows that the silence above was not
        // due to a spy that hears nothing. The signal carries the browser's number, the name and
        // the arguments.
        browser.pageCall(QStringLiteral("onAudioPlay"), {QStringLiteral("a1")});
        QCOMPARE(js.size(), 1);
        QCOMPARE(js.at(0).at(0).toInt(), browser.browserId());
        QCOMPARE(js.at(0).at(2).toStringList(), QStringList{"a1"});
    }

    // The scripts depend on who is looking and who comes or goes. The lists are cumulative:
    // afterLeave also contains what the join produced.
    void teacherPresence_data()
    {
        QTest::addColumn<int>("ownType");
        QTest::addColumn<int>("userId");
        QTest::addColumn<QStringList>("afterJoin");
        QTest::addColumn<QStringList>("afterLeave");
        const QString show = ZmWebViewBase::maskScript(true);
        const QString hide = ZmWebViewBase::maskScript(false);
        QTest::newRow("student, teacher") << 1 << 200 << QStringList{show} << QStringList{show, hide};
        QTest::newRow("supervisor, teacher") << 3 << 200 << QStringList{show} << QStringList{show, hide};
        // In the teacher's own view a joining teacher causes no script, but a leaving one still
        // causes the hiding script.
        QTest::newRow("teacher, teacher") << 0 << 200 << QStringList() << QStringList{hide};
        // Users 217 and 209 do not count as a teacher, so neither joining nor leaving runs a
        // script, whatever the own type is.
        QTest::newRow("student, other") << 1 << 217 << QStringList() << QStringList();
        QTest::newRow("teacher, other") << 0 << 209 << QStringList() << QStringList();
    }

    void teacherPresence()
    {
        QFETCH(int, ownType);
        QFETCH(int, userId);
        QFETCH(QStringList, afterJoin);
        QFETCH(QStringList, afterLeave);
        // The own type is set outside the view, so each row sets it anew before its view is made;
        // a value left from the previous row would change the result.
        zmSetClass(ownType);
        CefCourseWebView view;
        view.onUserJoin(userId);
        QCOMPARE(view.browser()->scripts(), afterJoin);
        view.onUserLeave(userId);
        QCOMPARE(view.browser()->scripts(), afterLeave);
    }
};

// The tests create and show widgets, which need a GUI application, unlike tests on plain values.
ZM_TEST_MAIN(TestCourseWebViews)
#include "tst_coursewebviews.moc"
