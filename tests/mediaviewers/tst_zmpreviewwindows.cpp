// The material preview window over the demo courseware in both web views
// (pages turned by its buttons, the counter, the 4:3 fit, the overlays that
// follow the page and a move of the window), and the lesson preview dialog,
// which loads web addresses only. Screenshots of both are artefacts.
#include "zmtestmain.h"

#include "devschool.h"
#include "qcefwebview.h"
#include "ui_zmlesspreviewwidget.h"
#include "ui_zmmaterialpreviewview.h"
#include "utils/zmcommon.h"
#include "view/classroom/web/webview/cefcoursewebview.h"
#include "view/classroom/web/webview/qtcoursewebview.h"
#include "view/classroom/web/webview/zmcoursewebpage.h"
#include "view/classroom/web/zmwebdecorator.h"
#include "view/classroom/web/zmwebitem.h"
#include "view/main/material/zmlesspreviewwidget.h"
#include "view/main/material/zmmaterialpreviewview.h"

#include <QDirIterator>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QWebEngineView>

#include <memory>

namespace {

QString artefactDir()
{
    const QString dir = qEnvironmentVariable("ZM_TEST_BINARY_DIR") + QStringLiteral("/mediaviewers");
    QDir().mkpath(dir);
    return dir;
}

// The window with the overlay windows over it, as the screen shows them.
QImage windowPicture(QWidget *window)
{
    QPixmap shot = window->grab();
    QPainter painter(&shot);
    for (QWidget *w : window->findChildren<QWidget *>())
        if (w->isWindow() && w->isVisible())
            painter.drawPixmap(window->mapFromGlobal(w->mapToGlobal(QPoint())), w->grab());
    painter.end();
    return shot.toImage();
}

bool copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        if (!QDir().mkpath(QFileInfo(target).absolutePath()) || !QFile::copy(file, target))
            return false;
    }
    return true;
}

QStringList itemIds(ZmWebDecorator *decorator)
{
    QStringList ids;
    for (ZmWebItem *item : decorator->items())
        ids << item->info().id;
    return ids;
}

} // namespace

class TestZmPreviewWindows : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_page;
    std::unique_ptr<DevSchool> m_school;

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        // A folder name that a URL made by gluing "file:///" to the path would cut at "#".
        const QString folder = m_dir.filePath(QStringLiteral("demo #1 %41"));
        QVERIFY(copyTree(QStringLiteral(ZM_DEMO_COURSEWARE), folder));
        m_page = folder + QStringLiteral("/template.html");
        QVERIFY(QFileInfo(m_page).isFile());
        QVERIFY(QFileInfo(folder + QStringLiteral("/plugins/index.json")).isFile());
    }

    void cleanupTestCase()
    {
        m_school.reset();
    }

    void pageGeometry_data()
    {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<double>("ratio");
        QTest::addColumn<QRect>("place");
        QTest::newRow("wide area") << QSize(800, 500) << 1.0 << QRect(67, 0, 666, 500);
        QTest::newRow("tall area") << QSize(1000, 800) << 1.0 << QRect(0, 25, 1000, 750);
        QTest::newRow("tall area, ratio 1.5") << QSize(1000, 800) << 1.5 << QRect(0, 25, 1500, 1125);
        QTest::newRow("exactly 4:3") << QSize(780, 585) << 1.0 << QRect(0, 0, 780, 585);
        QTest::newRow("empty") << QSize(0, 0) << 1.0 << QRect(0, 0, 0, 0);
    }

    void pageGeometry()
    {
        QFETCH(QSize, area);
        QFETCH(double, ratio);
        QFETCH(QRect, place);
        QCOMPARE(ZmMaterialPreviewView::pageGeometry(area, ratio), place);
    }

    void turnPages_data()
    {
        QTest::addColumn<QString>("coreMode");
        QTest::newRow("Qt WebEngine view") << "true"; // only "TRUE" chooses the CEF view
        QTest::newRow("CEF view") << "TRUE";
    }

    void turnPages()
    {
        QFETCH(QString, coreMode);
        const bool cef = coreMode == QLatin1String("TRUE");
        setConfigValue(QStringLiteral("CoreMode"), coreMode);
        auto view = std::make_unique<ZmMaterialPreviewView>();
        Ui::ZmMaterialPreviewView *form = view->form();
        ZmWebViewBase *web = view->webView();
        ZmWebDecorator *decorator = view->decorator();
        QCOMPARE(web->parentWidget(), form->webWidget);
        if (cef) {
            QVERIFY(qobject_cast<CefCourseWebView *>(web));
            QVERIFY(form->btnSize->isHidden());
            QVERIFY(view->windowState() & Qt::WindowMaximized);
        } else {
            auto *qt = qobject_cast<QtCourseWebView *>(web);
            QVERIFY(qt);
            // The classroom's page class and its rules.
            QVERIFY(dynamic_cast<ZmCourseWebPage *>(qt->webView()->page()));
            QVERIFY(!form->btnSize->isHidden());
            QCOMPARE(view->size(), QSize(800, 640));
        }

        QSignalSpy pages(web, &ZmWebViewBase::onPageInfo);
        view->setUrl(m_page);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 90000);
        QCOMPARE(pages.takeFirst(), QVariantList({4, 1, 0}));
        QCOMPARE(form->txtProgress->text(), QStringLiteral("(1/4)"));
        QCOMPARE(web->getUrl(), ZmCourseWebPage::coursewareUrl(m_page));
        QCOMPARE(decorator->folder(), QFileInfo(m_page).absolutePath());

        // The page is 4:3 inside its area, the step buttons above it.
        const QRect place = ZmMaterialPreviewView::pageGeometry(form->webWidget->size(), getDevicePixelRatio());
        QCOMPARE(QRect(web->pos(), web->size()), place);
        QVERIFY(form->btnNext->isVisible());
        QCOMPARE(form->webWidget->childAt(form->btnNext->geometry().center()), form->btnNext);

        // Step on with the button until the last page: the counter and the
        // overlays follow each reported page and step.
        bool sawPicture = false;
        for (int clicks = 0; clicks < 30; ++clicks) {
            form->btnNext->click();
            QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 30000);
            const QVariantList info = pages.takeFirst();
            const int page = info.at(1).toInt();
            const int frame = info.at(2).toInt();
            QCOMPARE(form->txtProgress->text(), QStringLiteral("(%1/4)").arg(page));
            const QStringList expected = page == 1 && frame == 1   ? QStringList{"apple"}
                                         : page == 4 && frame == 0 ? QStringList{"stars"}
                                                                   : QStringList{};
            QCOMPARE(itemIds(decorator), expected);
            if (page == 1 && frame == 1) {
                ZmWebItem *apple = decorator->items().first();
                QCOMPARE(apple->parentWidget(), web);
                QCOMPARE(apple->geometry(), ZmWebItem::scaledPlacement(apple->info(), web->size()));
                sawPicture = true;
            }
            if (page == 4 && frame == 0)
                break;
        }
        QVERIFY(sawPicture);
        QCOMPARE(form->txtProgress->text(), QStringLiteral("(4/4)"));

        // The animated picture has a window of its own over its place; it
        // follows a move of the preview window.
        ZmWebItem *stars = decorator->items().first();
        QWidget *own = stars->ownWindow();
        QVERIFY(own);
        QTRY_VERIFY(own->isVisible());
        QTRY_COMPARE(own->pos(), stars->mapToGlobal(QPoint(0, 0)));
        const QPoint before = own->pos();
        view->move(view->pos() + QPoint(40, 30));
        QTRY_COMPARE(stars->mapToGlobal(QPoint(0, 0)), before + QPoint(40, 30));
        QTRY_COMPARE(own->pos(), before + QPoint(40, 30));

        QTest::qWait(500); // the page paints its last step; nothing is asserted on time
        QVERIFY(windowPicture(view.get())
                    .save(artefactDir() + (cef ? QStringLiteral("/material-preview-cef.png")
                                               : QStringLiteral("/material-preview-qt.png"))));

        // A new size: the page keeps 4:3 and the overlays are laid again over it.
        if (!cef) {
            view->resize(1000, 700);
            QTRY_COMPARE(QRect(web->pos(), web->size()),
                         ZmMaterialPreviewView::pageGeometry(form->webWidget->size(), getDevicePixelRatio()));
            QTRY_COMPARE(itemIds(decorator), QStringList{"stars"});
            ZmWebItem *again = decorator->items().first();
            QCOMPARE(again->geometry(), ZmWebItem::scaledPlacement(again->info(), web->size()));
        }

        // One step back: page 3, no overlay.
        form->btnPrev->click();
        QTRY_VERIFY_WITH_TIMEOUT(!pages.isEmpty(), 30000);
        QCOMPARE(pages.takeFirst().at(1).toInt(), 3);
        QCOMPARE(form->txtProgress->text(), QStringLiteral("(3/4)"));
        QVERIFY(decorator->items().isEmpty());

        form->btnClose->click();
        QVERIFY(!view->isVisible());
    }

    // The address rule itself has its table beside isHttpAddress; here a
    // few of its rows show that the dialog goes by it.
    void webAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("loaded");
        QTest::newRow("https") << "https://school.example/lesson/1?x=2#top" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://School.Example/" << true;
        QTest::newRow("local file") << "file:///etc/passwd" << false;
        QTest::newRow("script") << "javascript:alert(1)" << false;
        QTest::newRow("no host") << "http:///etc/passwd" << false;
        QTest::newRow("empty") << "" << false;
    }

    // Only web addresses reach the browser (its fake mode records the loads).
    void webAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, loaded);
        QCefWebView::setFakeMode(true);
        ZmLessPreviewWidget dialog;
        QCefWebView::setFakeMode(false);
        auto *cef = qobject_cast<CefCourseWebView *>(dialog.webView());
        QVERIFY(cef);
        dialog.setUrl(url);
        QCOMPARE(dialog.url(), url);
        QCOMPARE(cef->browser()->loadedUrls(), loaded ? QStringList{url} : QStringList{});
    }

    // A page of the local school services in the dialog, always in the CEF
    // view whatever "CoreMode" says.
    void lessonPage()
    {
        m_school.reset(new DevSchool);
        QVERIFY(m_school->start());
        setConfigValue(QStringLiteral("CoreMode"), QStringLiteral("false"));
        ZmLessPreviewWidget dialog;
        QCOMPARE(dialog.size(), QSize(960, 760));
        auto *cef = qobject_cast<CefCourseWebView *>(dialog.webView());
        QVERIFY(cef);
        QWebEngineView *engine = cef->browser()->engineView();
        QVERIFY(engine);
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QCOMPARE(dialog.webView()->size(), dialog.form()->contentWidget->size());

        QSignalSpy finished(engine, &QWebEngineView::loadFinished);
        dialog.setUrl(m_school->baseUrl() + QStringLiteral("/web/question/help/index.html"));
        QTRY_VERIFY_WITH_TIMEOUT(!finished.isEmpty(), 60000);
        QCOMPARE(finished.first().first().toBool(), true);
        QTRY_COMPARE(engine->title(), QStringLiteral("Help"));

        // Maximise and back: the page keeps filling the content area.
        dialog.form()->btnSize->click();
        QTRY_VERIFY(dialog.isMaximized());
        QTRY_COMPARE(dialog.webView()->size(), dialog.form()->contentWidget->size());
        dialog.form()->btnSize->click();
        QTRY_VERIFY(!dialog.isMaximized());
        QTRY_COMPARE(dialog.webView()->size(), dialog.form()->contentWidget->size());

        QTest::qWait(500); // a last paint of the page; nothing is asserted on time
        QVERIFY(windowPicture(&dialog).save(artefactDir() + QStringLiteral("/lesson-preview.png")));
        dialog.form()->btnClose->click();
        QVERIFY(!dialog.isVisible());
    }
};

// Qt WebEngine wants shared GL contexts before the application exists.
int main(int argc, char *argv[])
{
    ZmTest::isolateEnvironment();
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication app(argc, argv);
    TestZmPreviewWindows tc;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&tc, argc, argv);
}
#include "tst_zmpreviewwindows.moc"
