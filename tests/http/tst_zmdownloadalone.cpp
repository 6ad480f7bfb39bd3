// Downloads in a process without the network module: the download code alone,
// as a process that only downloads links it. Whatever the certificates file
// of the start-up options holds, a download trusts exactly the certificates
// in it (besides the system's), and never asks for the network module (which
// the program loads on a thread after its start, and which a caller would
// wait for).
#include "zmtestmain.h"
#include "zmtestschool.h"

#include "http/zmnet.h"

#include <QFile>
#include <QTemporaryDir>

#include <atomic>

namespace {

std::atomic<int> g_netAsked{0};

} // namespace

// This process has no network module: each call is counted.
const ZmNetApi *ZmNet::api()
{
    ++g_netAsked;
    return nullptr;
}

void ZmNet::prepare() {}

class TestZmDownloadAlone : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;
    QTemporaryDir m_dir;
    QByteArray m_content;
    QByteArray m_caPem; // the services' certificate, as the services wrote it
    int m_n = 0;

    // The start-up option names a certificates file with `contents`; an
    // empty option when `contents` is null.
    void trustFile(const QByteArray &contents)
    {
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        QString path;
        if (!contents.isNull()) {
            path = m_dir.filePath(QStringLiteral("ca%1.pem").arg(++m_n));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(contents);
        }
        options.insert(QStringLiteral("caCertificates"), path);
        ZmAppConfig::instance().setStartupOptions(options);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        QVERIFY(m_school.start());
        QFile ca(m_school.school->caCertificatePath());
        QVERIFY(ca.open(QIODevice::ReadOnly));
        m_caPem = ca.readAll();
        QVERIFY(m_caPem.contains("-----BEGIN CERTIFICATE-----"));
        m_content = zmPatternBytes(300000, 5, 241);
        const QString folder = m_school.school->dataDir() + QStringLiteral("/files/test");
        QDir().mkpath(folder);
        QFile f(folder + QStringLiteral("/alone.bin"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(m_content);
    }

    void trustsTheConfiguredCertificates_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<bool>("trusted");
        QByteArray crlf = m_caPem;
        crlf.replace("\n", "\r\n");
        const QByteArray brokenBlock = "-----BEGIN CERTIFICATE-----\n!!not base64!!\n-----END CERTIFICATE-----\n";
        const QByteArray notDer = "-----BEGIN CERTIFICATE-----\n" + QByteArray("hello, world").toBase64()
            + "\n-----END CERTIFICATE-----\n";
        QTest::newRow("the certificate alone") << m_caPem << true;
        QTest::newRow("among other text and blocks")
            << QByteArray("# the school's own\n-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n") + crlf
                   + "trailing words\n"
            << true;
        QTest::newRow("after a broken block") << brokenBlock + notDer + m_caPem << true;
        QTest::newRow("no option") << QByteArray() << false;
        QTest::newRow("an empty file") << QByteArray("") << false;
        QTest::newRow("no certificate") << QByteArray("not a certificate\n") << false;
        QTest::newRow("only broken blocks") << brokenBlock + notDer << false;
        QTest::newRow("a block without its end") << m_caPem.left(m_caPem.indexOf("-----END")) << false;
        QTest::newRow("larger than is read") << m_caPem + QByteArray(4 * 1024 * 1024, '#') << false;
    }

    void trustsTheConfiguredCertificates()
    {
        QFETCH(QByteArray, file);
        QFETCH(bool, trusted);
        trustFile(file);
        const QString path = m_dir.filePath(QStringLiteral("t%1/alone.bin").arg(++m_n));
        const int asked = g_netAsked.load();
        ZmOutcome out;
        ZmHttpFileRequest *request = ZmHttpManager::instance()->download(
            m_school.school->httpsBaseUrl() + QStringLiteral("/files/test/alone.bin"), path, 0);
        const ZmRequestGuard<ZmHttpFileRequest> guard{request};
        zmWatch(request, &out);
        zmWaitDeleted(out);
        QCOMPARE(out.outcomes(), 1);
        if (trusted) {
            QCOMPARE(out.successes, 1);
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QVERIFY(f.readAll() == m_content);
        } else {
            QCOMPARE(out.fails, 1);
            QCOMPARE(out.errType, int(ZmHttpFileRequest::SslError));
            QVERIFY(!QFile::exists(path));
        }
        QCOMPARE(g_netAsked.load(), asked);
    }
};

ZM_TEST_GUILESS_MAIN(TestZmDownloadAlone)
#include "tst_zmdownloadalone.moc"
