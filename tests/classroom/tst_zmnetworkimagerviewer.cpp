// The picture view: the local copy in the temporary folder, the download
// through the local school services, and URLs whose last segment is no plain
// file name.
#include "zmtestmain.h"

#include "../http/zmtestschool.h"
#include "utils/zmcommon.h"
#include "view/zmnetworkimagerviewer.h"

#include <QDir>
#include <QFile>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QString style(const QString &path, const QString &extra = QString())
{
    return QStringLiteral("border-image : url(%1);%2").arg(path, extra);
}

} // namespace

class TestZmNetworkImagerViewer : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;

    QString served(const QString &name) const
    {
        return m_school.school->httpsBaseUrl() + QStringLiteral("/files/pictures/") + name;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_school.start());
        writeFile(m_school.school->dataDir() + QStringLiteral("/files/pictures/pic.png"), QByteArray("PNG1"));
        writeFile(m_school.school->dataDir() + QStringLiteral("/files/pictures/other.png"), QByteArray("PNG2"));
    }

    void startsEmpty()
    {
        ZmNetworkImagerViewer view;
        QVERIFY(view.styleSheet().isEmpty());
        QVERIFY(view.url().isEmpty());
        view.setImageStyle(QStringLiteral("border-radius:20px;"));
        QVERIFY(view.styleSheet().isEmpty()); // no refresh by itself
        view.setDefaultImage(QString());
        QCOMPARE(view.styleSheet(), style(QString(), "border-radius:20px;"));
        view.setDefaultImage(QStringLiteral(":/image/icon_teacher.png"));
        QCOMPARE(view.styleSheet(), style(":/image/icon_teacher.png", "border-radius:20px;"));
    }

    // Downloaded once into the temporary folder; a second viewer with another
    // URL ending in the same name shows the stored file without downloading.
    void downloadThenStoredCopy()
    {
        const QString local = getTempPath() + QStringLiteral("/pic.png");
        QFile::remove(local);
        ZmNetworkImagerViewer view;
        view.setDefaultImage(QStringLiteral(":/image/icon_teacher.png"));
        view.setUrl(served("pic.png"));
        QCOMPARE(view.url(), served("pic.png"));
        QCOMPARE(view.styleSheet(), style(":/image/icon_teacher.png"));
        QTRY_COMPARE_WITH_TIMEOUT(view.styleSheet(), style(local), 30000);
        QFile f(local);
        QVERIFY(f.open(QIODevice::ReadOnly));
        QCOMPARE(f.readAll(), QByteArray("PNG1"));

        ZmNetworkImagerViewer second;
        second.setUrl(QStringLiteral("http://127.0.0.1:1/elsewhere/pic.png")); // nothing listens there
        QCOMPARE(second.styleSheet(), style(local));
    }

    void failedDownloadKeepsTheDefault()
    {
        ZmNetworkImagerViewer view;
        view.setDefaultImage(QStringLiteral(":/image/icon_teacher.png"));
        view.setUrl(served("missing.png"));
        QVERIFY(view.lastDownload());
        QSignalSpy failed(view.lastDownload(), &ZmHttpFileRequest::onFail);
        QVERIFY(failed.wait(30000));
        QCoreApplication::processEvents();
        QVERIFY(!QFileInfo::exists(getTempPath() + QStringLiteral("/missing.png")));
        QCOMPARE(view.styleSheet(), style(":/image/icon_teacher.png"));
    }

    // The local name stays a plain name directly in the temporary folder.
    void hostileUrls_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("hashed");
        QTest::newRow("plain") << "http://h/a/pic-1_x.png" << false;
        QTest::newRow("query kept") << "http://h/a/p.png?v=2" << false;
        QTest::newRow("empty") << "http://h/a/" << true;
        QTest::newRow("dot") << "http://h/a/." << true;
        QTest::newRow("dot dot") << "http://h/a/.." << true;
        QTest::newRow("backslash") << "http://h/a/..\\..\\x.png" << true;
        QTest::newRow("colon") << "c:x.png" << true;
        QTest::newRow("closing bracket") << "http://h/a.png);background:red" << true;
        QTest::newRow("semicolon") << "http://h/a;b.png" << true;
        QTest::newRow("quotes") << "http://h/a\"b'.png" << true;
        QTest::newRow("line break") << "http://h/a\nb.png" << true;
        QTest::newRow("long") << QStringLiteral("http://h/") + QString(300, QLatin1Char('a')) << true;
    }

    void hostileUrls()
    {
        QFETCH(QString, url);
        QFETCH(bool, hashed);
        const QString path = ZmNetworkImagerViewer::localPathFor(url);
        QCOMPARE(QFileInfo(path).absolutePath(), QFileInfo(getTempPath() + QStringLiteral("/x")).absolutePath());
        const QString name = QFileInfo(path).fileName();
        if (hashed)
            QCOMPARE(name, getMd5Hex(url));
        else
            QCOMPARE(name, url.mid(url.lastIndexOf('/') + 1));

        ZmNetworkImagerViewer view;
        writeFile(path, QByteArray("X"));
        view.setUrl(url);
        QCOMPARE(view.styleSheet(), style(path));
        QFile::remove(path);
    }

    void localImage()
    {
        const QString path = getTempPath() + QStringLiteral("/chosen.png");
        writeFile(path, QByteArray("P"));
        ZmNetworkImagerViewer view;
        view.setImageStyle(QStringLiteral("border-radius:4px;"));
        view.setLocalImage(path);
        QCOMPARE(view.styleSheet(), style(path, "border-radius:4px;"));
        view.setUrl(QString());
        QCOMPARE(view.styleSheet(), style(path, "border-radius:4px;"));
        QVERIFY(view.url().isEmpty());
    }
};

ZM_TEST_MAIN(TestZmNetworkImagerViewer)
#include "tst_zmnetworkimagerviewer.moc"
