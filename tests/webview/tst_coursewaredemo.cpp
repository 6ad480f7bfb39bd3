// The demo courseware of the local school services, downloaded, unpacked and
// turned in both courseware views on a real X server.
#include "zmtestmain.h"

#include "view/classroom/web/webview/cefcoursewebview.h"
#include "devschool.h"
#include "qcefwebview.h"
#include "view/classroom/web/webview/qtcoursewebview.h"
#include "utils/zmunzipthread.h"
#include "view/classroom/web/webview/zmcoursewebpage.h"
#include "webviewtestutil.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <memory>

// Takes one courseware package through its whole life: the set-up fetches it over HTTP from a
// server started for the run, unpacks it into a temporary folder and keeps the address of its
// template page, which both tests load. The tests drive a view through its public calls and judge
// the result mostly by the signals that come back from the page, so they wait on signal spies.
// Each data row builds its own window and view, so no page state passes between rows. Qt Test runs
// initTestCase first and skips the tests if it fails.
class TestCoursewareDemo : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        m_school.reset(new DevSchool);
        QVERIFY(m_school->start());

        QNetworkAccessManager net;
        QNetworkReply *reply = net.get(QNetworkRequest(QUrl(m_school->baseUrl() + QStringLiteral("/files/courseware/demo.zip"))));
        QSignalSpy finished(reply, &QNetworkReply::finished);
        QVERIFY(finished.wait(60000));
        QCOMPARE(reply->error(), QNetworkReply::NoError);
        const QByteArray zip = reply->readAll();
        reply->deleteLater();
        // Zip archives begin with the bytes PK, so other content sent with a success status is
        // caught here and not later as an unpacking failure.
        QVERIFY(zip.startsWith("PK"));
        QFile file(m_dir.filePath(QStringLiteral("demo.zip")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(zip);
        // Closing flushes the buffered bytes before the unzip thread opens the file by its name.
        file.close();

        auto *unzip = new ZmUnzipThread;
        unzip->setZipFile(file.fileName());
        unzip->setUnzipDir(m_dir.filePath(QStringLiteral("demo")));
        QSignalSpy ok(unzip, &ZmUnzipThread::unZipFileSuccess);
        QSignalSpy failed(unzip, &ZmUnzipThread::unZipFileFailed);
        unzip->start();
        // Waiting for either outcome lets a failure end the wait at once; the next check then
        // tells which one it was.
        QTRY_VERIFY_WITH_TIMEOUT(!ok.isEmpty() || !failed.isEmpty(), 60000);
        QCOMPARE(ok.size(), 1);
        // QFileInfo gives size 0 for a missing file, so one check covers both absent and empty
        // entries.
        for (const char *name : {"template.html", "plugins/index.json", "data/pres/clip1.mp4", "data/pres/clip1.mp3",
                                 "data/pres/song1.mp3", "plugins/apple.png", "plugins/stars.gif", "plugins/bounce.mp4"})
            QVERIFY2(QFileInfo(m_dir.filePath(QStringLiteral("demo/") + QLatin1String(name))).size() > 0, name);
        m_url = ZmCourseWebPage::coursewareUrl(m_dir.filePath(QStringLiteral("demo/template.html")));
    }

    void cleanupTestCase()
    {
        m_school.reset();
    }

    void turnPages_data()
    {
        QTest::addColumn<bool>("cef");
        QTest::newRow("Qt WebEngine view") << false;
        QTest::newRow("CEF view") << true;
    }

    void turnPages()
    {
        QFETCH(bool, cef);
        zmSetClass(1);
        QWidget window;
        window.resize(1024, 768);
        // The window is also the view's parent. Declared after it, the view is destroyed first and
        // leaves the parent's child list; the other order would delete it twice.
        std::unique_ptr<ZmWebViewBase> view;
        if (cef)
            view.reset(new CefCourseWebView(&window));
        else
            view.reset(new QtCourseWebView(&window));
        view->resize(window.size());
        window.show();
        QSignalSpy ppt(view.get(), &ZmWebViewBase::onPptInfo);
        QSignalSpy page(view.get(), &ZmWebViewBase::onPageInfo);
        view->loadUrl(m_url);
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty(), 60000);
        QCOMPARE(ppt.first(), QVariantList({1024, 768}));
        // The values are page count, page and step. Taking the report out empties the spy, so the
        // first wait in the loop needs a new one.
        QCOMPARE(page.takeFirst(), QVariantList({4, 1, 0}));

        // Each move reports the new page and step: (expected page, step).
        const struct { std::function<void()> move; int page; int frame; } moves[] = {
            {[&] { view->next(); }, 1, 1},
            {[&] { view->next(); }, 1, 2},
            {[&] { view->prev(); }, 1, 1},
            {[&] { view->jumpToAnim(3, 2); }, 3, 2},
            {[&] { view->next(); }, 4, 0},
            {[&] { view->jumpToAnim(2, 0); }, 2, 0},
        };
        // The moves build on one another, so their order matters: next() after the jump to page 3,
        // step 2 gives page 4, step 0. Each move must raise one report, as a spare one would be
        // taken for the answer to the following move.
        for (const auto &m : moves) {
            m.move();
            QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty(), 30000);
            QCOMPARE(page.takeFirst(), QVariantList({4, m.page, m.frame}));
            QCOMPARE(view->getCurPage(), m.page);
            QCOMPARE(view->getCurFrame(), m.frame);
            QCOMPARE(view->getTotalPage(), 4);
        }

        // The page's media elements report through the bridge; the video
        // asks for its overlay 100 ms later.
        QSignalSpy media(view.get(), &ZmWebViewBase::onPlayMedia);
        QSignalSpy video(view.get(), &ZmWebViewBase::onVideoPlay);
        view->runJs(QStringLiteral("document.getElementById('clip1').play();"));
        // The overlay request is the later signal, so once it is in, the media spy has its entry
        // too.
        QTRY_VERIFY_WITH_TIMEOUT(!video.isEmpty(), 30000);
        QCOMPARE(video.first().at(0).toString(), QStringLiteral("clip1"));
        QVERIFY(video.first().at(3).toDouble() > 0);
        QCOMPARE(media.first(), QVariantList({QStringLiteral("clip1"), true}));

        // The teacher joins: a pupil's page shows its mask (CEF) or takes no input (Qt).
        if (cef) {
            static_cast<CefCourseWebView *>(view.get())->onUserJoin(200);
            QSignalSpy check(view.get(), &ZmWebViewBase::onPageInfo);
            // The page report serves as a return channel: the script sends 9 as the page if the
            // mask is displayed and 8 if not, numbers that the four-page demo cannot report by
            // itself.
            view->runJs(QStringLiteral("ZmCourseware.pageInfo(document.getElementById('bg_mask').style.display === 'block' ? 9 : 8, 0);"));
            QTRY_VERIFY_WITH_TIMEOUT(!check.isEmpty(), 30000);
            QCOMPARE(check.first().at(1).toInt(), 9);
        }
    }

    // A pupil's page is masked while the teacher is in the channel, whether
    // the teacher came before the page had loaded or after; scripts sent
    // before the load (a page turn) reach the page once it has loaded.
    void pupilMaskWaitsForThePage_data()
    {
        QTest::addColumn<bool>("teacherFirst");
        QTest::newRow("teacher joins before the page loads") << true;
        QTest::newRow("teacher joins after the page loaded") << false;
    }

    void pupilMaskWaitsForThePage()
    {
        QFETCH(bool, teacherFirst);
        zmSetClass(1);
        QWidget window;
        window.resize(1024, 768);
        CefCourseWebView view(&window);
        view.resize(window.size());
        window.show();
        QSignalSpy loaded(view.browser(), &QCefWebView::pageLoaded);
        QSignalSpy page(&view, &ZmWebViewBase::onPageInfo);
        view.loadUrl(m_url);
        if (teacherFirst) {
            // Proves that this row really takes the path before the load; otherwise both rows
            // could test the same case.
            QVERIFY(!view.browser()->pageReady());
            view.onUserJoin(200);
            view.jumpToAnim(3, 0);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!loaded.isEmpty(), 60000);
        if (!teacherFirst) {
            view.onUserJoin(200);
            view.jumpToAnim(3, 0);
        }
        // The opening page may report first, so the wait is for the latest report to show page 3,
        // the target of the jump.
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty() && page.last().at(1).toInt() == 3, 30000);
        page.clear();
        view.runJs(QStringLiteral("ZmCourseware.pageInfo(document.getElementById('bg_mask').style.display === 'block' ? 9 : 8, 0);"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty(), 30000);
        QCOMPARE(page.last().at(1).toInt(), 9);
        // The teacher leaves: the mask goes.
        view.onUserLeave(200);
        // Drops the earlier answer of 9, so that the wait below ends only on a report made after
        // the teacher left.
        page.clear();
        view.runJs(QStringLiteral("ZmCourseware.pageInfo(document.getElementById('bg_mask').style.display === 'block' ? 9 : 8, 0);"));
        QTRY_VERIFY_WITH_TIMEOUT(!page.isEmpty(), 30000);
        QCOMPARE(page.last().at(1).toInt(), 8);
    }

private:
    std::unique_ptr<DevSchool> m_school;
    // Holds the archive and the unpacked files that m_url points to, and deletes them when the
    // test object goes.
    QTemporaryDir m_dir;
    QString m_url;
};

ZM_WEBENGINE_TEST_MAIN(TestCoursewareDemo)
#include "tst_coursewaredemo.moc"
