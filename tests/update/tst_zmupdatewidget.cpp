#include "zmtestmain.h"

#include "utils/zmcommon.h"
#include "view/zmupdatewidget.h"

#include <QDesktopServices>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>

namespace {
// Catches every address the dialog hands to the system.
class UrlRecorder : public QObject
{
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl &url) { urls << url; }
};

const char *const kSchemes[] = {"http", "https", "file", "ftp", "javascript", "mailto", "zemiko"};
} // namespace

class TestZmUpdateWidget : public QObject
{
    Q_OBJECT
private:
    UrlRecorder m_recorder;

private slots:
    void initTestCase()
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::setUrlHandler(QLatin1String(scheme), &m_recorder, "open");
    }

    void cleanupTestCase()
    {
        for (const char *scheme : kSchemes)
            QDesktopServices::unsetUrlHandler(QLatin1String(scheme));
    }

    void init() { m_recorder.urls.clear(); }

    // The frameless modal form, and every image its style sheets name exists.
    void form()
    {
        ZmUpdateWidget w;
        QCOMPARE(w.objectName(), QString("ZmUpdateWidget"));
        QCOMPARE(w.size(), QSize(460, 300));
        QVERIFY(w.windowFlags().testFlag(Qt::FramelessWindowHint));
        QCOMPARE(w.windowModality(), Qt::ApplicationModal);
        QVERIFY(w.testAttribute(Qt::WA_TranslucentBackground));
        auto *update = w.findChild<QPushButton *>("btnUpdate");
        auto *cancel = w.findChild<QPushButton *>("btnClose");
        QVERIFY(update && cancel);
        QCOMPARE(update->text(), QString("Update"));
        QCOMPARE(cancel->text(), QString("Cancel"));
        QCOMPARE(update->geometry(), QRect(260, 240, 160, 34));
        QCOMPARE(cancel->geometry(), QRect(50, 240, 160, 34));

        int images = 0;
        const QRegularExpression urlRe(QStringLiteral("url\\(([^)]+)\\)"));
        for (QWidget *child : w.findChildren<QWidget *>()) {
            auto it = urlRe.globalMatch(child->styleSheet());
            while (it.hasNext()) {
                const QString path = it.next().captured(1);
                QVERIFY2(!QPixmap(path).isNull(), qPrintable(path));
                ++images;
            }
        }
        QCOMPARE(images, 6);

        // Server text is shown as text, never as rich text with remote images.
        w.setContent(QStringLiteral("<img src=\"http://127.0.0.1/x.png\">1. faster"));
        auto *content = w.findChild<QLabel *>("labelContent");
        QCOMPARE(content->textFormat(), Qt::PlainText);
        QCOMPARE(content->text(), QStringLiteral("<img src=\"http://127.0.0.1/x.png\">1. faster"));
    }

    // The installer's place is always a file directly in the temporary folder.
    void localPath_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<QString>("fileName");
        QTest::newRow("plain") << "https://127.0.0.1:8443/dl/setup-3.5.0.exe?x=1" << "setup-3.5.0.exe";
        QTest::newRow("encoded slashes") << "https://127.0.0.1/dl/..%2F..%2Fevil.exe" << "evil.exe";
        QTest::newRow("encoded backslashes") << "https://127.0.0.1/dl/..%5C..%5Cevil.exe" << "evil.exe";
        QTest::newRow("no file name") << "https://127.0.0.1/" << "update";
    }

    void localPath()
    {
        QFETCH(QString, url);
        QFETCH(QString, fileName);
        ZmUpdateWidget w;
        w.setUrl(url);
        QCOMPARE(w.url(), url);
        QCOMPARE(w.localPath(), getTempPath() + "/" + fileName);
    }

    void progress()
    {
        ZmUpdateWidget w;
        auto *bar = w.findChild<QProgressBar *>("progressBar");
        QCOMPARE(bar->value(), 0);
        w.setProgress(0.5f);
        QCOMPARE(bar->value(), bar->maximum() / 2);
        w.onDownloadProgress(0.25f);
        QCOMPARE(bar->value(), bar->maximum() / 4);
        w.onDownloadSuccess(QString());
        QCOMPARE(bar->value(), bar->maximum());
    }

    // "Update" hands web addresses to the browser and ends the event loop with
    // 0; any other address is neither opened nor ends the program.
    void update_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("opened");
        QTest::newRow("https") << "https://127.0.0.1:8443/download/setup.exe" << true;
        QTest::newRow("http") << "http://127.0.0.1/download" << true;
        QTest::newRow("upper-case scheme") << "HTTPS://127.0.0.1/download" << true;
        QTest::newRow("file") << "file:///usr/bin/xterm" << false;
        QTest::newRow("ftp") << "ftp://127.0.0.1/setup.exe" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "zemiko://run" << false;
        QTest::newRow("no host") << "https:///setup.exe" << false;
        QTest::newRow("empty") << "" << false;
    }

    void update()
    {
        QFETCH(QString, url);
        QFETCH(bool, opened);
        ZmUpdateWidget w;
        w.setUrl(url);
        w.show();
        auto *button = w.findChild<QPushButton *>("btnUpdate");

        // The click runs inside the application's own loop, as in the program
        // (QCoreApplication::exit ends every running loop; exec() afterwards
        // leaves the application able to run loops again). A refused address
        // leaves the loop running, so the test ends it with 2.
        QTimer::singleShot(0, &w, [this, button] {
            button->click();
            if (m_recorder.urls.isEmpty())
                QCoreApplication::exit(2);
        });
        QTimer watchdog; // fires only when the click neither opened nor refused
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, qApp, [] { QCoreApplication::exit(3); });
        watchdog.start(120000);
        const int code = qApp->exec();

        QCOMPARE(code, opened ? 0 : 2);
        if (opened) {
            QCOMPARE(m_recorder.urls, QList<QUrl>{QUrl(url)});
        } else {
            QVERIFY(m_recorder.urls.isEmpty());
            QVERIFY(w.isVisible());
        }
    }

    void cancelAndFailureClose()
    {
        ZmUpdateWidget w;
        w.show();
        QVERIFY(w.isVisible());
        w.findChild<QPushButton *>("btnClose")->click();
        QVERIFY(!w.isVisible());

        w.show();
        w.onDownloadFail(3, -10000, QStringLiteral("http timeout !"));
        QVERIFY(!w.isVisible());
        QVERIFY(m_recorder.urls.isEmpty());
    }
};

ZM_TEST_MAIN(TestZmUpdateWidget)
#include "tst_zmupdatewidget.moc"
