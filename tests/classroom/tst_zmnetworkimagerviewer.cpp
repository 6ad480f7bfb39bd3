// The picture views and their one loader, against the local school services:
// addresses resolved in one place, one download per address for every view
// waiting for it, a cache keyed by the whole address, downloads bounded in
// bytes and time that leave nothing behind, and pictures checked from their
// header before they are decoded.
#include "zmtestmain.h"

#include "../http/zmtestschool.h"
#include "utils/zmcommon.h"
#include "view/zmnetworkimagerviewer.h"
#include "view/zmpictureloader.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <QtEndian>

#include <memory>

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

QByteArray png(const QColor &colour, int side = 64)
{
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray chunk(const char *type, const QByteArray &data)
{
    QByteArray out(4, '\0');
    qToBigEndian<quint32>(quint32(data.size()), out.data());
    const QByteArray body = QByteArray(type, 4) + data;
    out += body;
    QByteArray crc(4, '\0');
    // CRC-32 of type and data, as PNG readers check it.
    quint32 c = 0xffffffffu;
    for (const char ch : body) {
        c ^= quint8(ch);
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xedb88320u & (0u - (c & 1u)));
    }
    qToBigEndian<quint32>(c ^ 0xffffffffu, crc.data());
    return out + crc;
}

// A real PNG of side x side black pixels (1 bit each): a few tens of KB that
// decode to side x side pixels.
QByteArray hugePng(int side)
{
    QByteArray ihdr(13, '\0');
    qToBigEndian<quint32>(quint32(side), ihdr.data());
    qToBigEndian<quint32>(quint32(side), ihdr.data() + 4);
    ihdr[8] = 1; // bit depth
    ihdr[9] = 0; // greyscale
    const QByteArray raw(qsizetype(side) * (1 + (side + 7) / 8), '\0');
    const QByteArray zlib = qCompress(raw, 9).mid(4); // qCompress puts the length first
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", zlib) + chunk("IEND", QByteArray());
}

QRgb centre(const ZmNetworkImagerViewer &view)
{
    const QImage image = view.picture();
    return image.pixel(image.width() / 2, image.height() / 2);
}

} // namespace

class TestZmNetworkImagerViewer : public QObject
{
    Q_OBJECT

private:
    ZmTestSchool m_school;
    QTemporaryDir m_cache;
    int m_run = 0;

    QString served(const QString &name) const
    {
        return m_school.school->httpsBaseUrl() + QStringLiteral("/files/pictures/") + name;
    }

    // A loader of its own with an empty cache.
    std::unique_ptr<ZmPictureLoader> loader(qint64 maxBytes = ZmPictureLoader::kDefaultMaxBytes, int timeoutMs = 20000)
    {
        ZmPictureLoader::Options options;
        options.cacheDir = m_cache.path() + QStringLiteral("/run") + QString::number(++m_run);
        options.maxBytes = maxBytes;
        options.timeoutMs = timeoutMs;
        return std::make_unique<ZmPictureLoader>(options);
    }

    int requestsFor(const QString &name)
    {
        return m_school.state().requests(QStringLiteral("/files/pictures/") + name).size();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_cache.isValid());
        QVERIFY(m_school.start());
        const QString dir = m_school.school->dataDir() + QStringLiteral("/files/pictures/");
        writeFile(dir + QStringLiteral("shared.png"), png(Qt::red));
        writeFile(dir + QStringLiteral("teacher/25.png"), png(Qt::red));
        writeFile(dir + QStringLiteral("classmate/25.png"), png(Qt::blue));
        writeFile(dir + QStringLiteral("huge.png"), hugePng(20000));
        writeFile(dir + QStringLiteral("endless.png"), png(Qt::green));
        writeFile(dir + QStringLiteral("silent.png"), png(Qt::green));
        writeFile(dir + QStringLiteral("text.png"), QByteArray("<html>not a picture</html>"));
        QJsonObject options = ZmAppConfig::instance().startupOptions();
        options.insert(QStringLiteral("avatarWebUrl"), m_school.school->httpsBaseUrl() + QStringLiteral("/files/pictures/"));
        ZmAppConfig::instance().setStartupOptions(options);
    }

    void init()
    {
        m_school.faults().clear();
        m_school.state().clearRequests();
    }

    // Server addresses: web addresses as they are, storage names under the
    // storage's web address, nothing else.
    void resolve_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("resolved");
        const QString base = QStringLiteral("https://127.0.0.1:9/oss-public/zemiko");
        QTest::newRow("storage name") << "tolm/zemiko-avatar/25-1/ab.png" << base + "/tolm/zemiko-avatar/25-1/ab.png";
        QTest::newRow("leading slash") << "/zemiko-avatar/1.png" << base + "/zemiko-avatar/1.png";
        QTest::newRow("https") << "https://cdn.example/a.png" << "https://cdn.example/a.png";
        QTest::newRow("http") << "http://cdn.example/a/b.png?v=2" << "http://cdn.example/a/b.png?v=2";
        QTest::newRow("empty") << "" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        QTest::newRow("data") << "data:image/png;base64,AAAA" << "";
        QTest::newRow("no host") << "https:///a.png" << "";
        QTest::newRow("dot dot") << "zemiko-avatar/../../secret.png" << "";
        QTest::newRow("query in a name") << "a.png?x=1" << "";
        QTest::newRow("bracket") << "a.png);background:red" << "";
        QTest::newRow("quote") << "a'b.png" << "";
        QTest::newRow("line break") << "a\nb.png" << "";
        QTest::newRow("drive") << "c:x.png" << "";
        QTest::newRow("long") << QString(3000, QLatin1Char('a')) << "";
    }

    void resolve()
    {
        QFETCH(QString, address);
        QFETCH(QString, resolved);
        QCOMPARE(ZmPictureLoader::resolve(address, QStringLiteral("https://127.0.0.1:9/oss-public/zemiko/")), resolved);
        // Without a storage web address a name is nothing.
        if (!address.contains(QLatin1Char(':')))
            QVERIFY(ZmPictureLoader::resolve(address, QString()).isEmpty());
    }

    // Five cards with one address: every one shows the picture, after one
    // download; a later view takes it from the cache.
    void sharedAddressOnFiveCards()
    {
        auto pictures = loader();
        std::vector<std::unique_ptr<ZmNetworkImagerViewer>> cards;
        for (int i = 0; i < 5; ++i) {
            cards.emplace_back(new ZmNetworkImagerViewer(nullptr, pictures.get()));
            cards.back()->resize(58, 58);
            cards.back()->setDefaultImage(QStringLiteral(":image/main/img_head.png"));
            cards.back()->setUrl(served("shared.png"));
        }
        for (const auto &card : cards) {
            QTRY_VERIFY_WITH_TIMEOUT(card->hasPicture(), 30000);
            QCOMPARE(QColor(centre(*card)), QColor(Qt::red));
            QCOMPARE(card->url(), served("shared.png"));
        }
        QCOMPARE(requestsFor("shared.png"), 1);
        QCOMPARE(pictures->downloadCount(), 1);

        ZmNetworkImagerViewer later(nullptr, pictures.get());
        later.setUrl(served("shared.png"));
        QTRY_VERIFY_WITH_TIMEOUT(later.hasPicture(), 30000);
        QCOMPARE(requestsFor("shared.png"), 1);
        // Scaled to the size shown, not the picture's own.
        QCOMPARE(cards.front()->picture().size(), QSize(58, 58) * cards.front()->devicePixelRatioF());
    }

    // Two addresses whose last step is the same name are two pictures.
    void twoAddressesOneFileName()
    {
        auto pictures = loader();
        ZmNetworkImagerViewer teacher(nullptr, pictures.get());
        ZmNetworkImagerViewer classmate(nullptr, pictures.get());
        classmate.setUrl(served("classmate/25.png"));
        QTRY_VERIFY_WITH_TIMEOUT(classmate.hasPicture(), 30000);
        teacher.setUrl(served("teacher/25.png"));
        QTRY_VERIFY_WITH_TIMEOUT(teacher.hasPicture(), 30000);
        QCOMPARE(QColor(centre(teacher)), QColor(Qt::red));
        QCOMPARE(QColor(centre(classmate)), QColor(Qt::blue));
        QCOMPARE(requestsFor("teacher/25.png"), 1);
        QVERIFY(pictures->cachePath(served("teacher/25.png")) != pictures->cachePath(served("classmate/25.png")));
        QCOMPARE(QFileInfo(pictures->cachePath(served("teacher/25.png"))).fileName(),
                 getMd5Hex(served("teacher/25.png")) + QStringLiteral(".img"));
    }

    // A body without end is refused at the byte cap; a silent server at the
    // time bound. Neither leaves a file behind, and the view keeps its default.
    void boundedDownloads_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("endless body") << int(DevSchoolFault::Endless) << "endless.png" << 0;
        QTest::newRow("silent server") << int(DevSchoolFault::Stall) << "silent.png" << 500;
    }

    void boundedDownloads()
    {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(int, timeoutMs);
        DevSchoolFault f;
        f.kind = DevSchoolFault::Kind(kind);
        f.path = QStringLiteral("/files/pictures/") + name;
        f.times = -1;
        m_school.faults().add(f);
        // No time bound for the endless body: only the byte cap ends it.
        auto pictures = loader(256 * 1024, timeoutMs);
        ZmNetworkImagerViewer view(nullptr, pictures.get());
        view.setDefaultImage(QStringLiteral(":image/main/img_head.png"));
        bool answered = false;
        QImage got(1, 1, QImage::Format_RGB32);
        pictures->load(served(name), QSize(58, 58), &view, [&](const QImage &image) {
            answered = true;
            got = image;
        });
        view.setUrl(served(name));
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QVERIFY(got.isNull());
        QCOMPARE(pictures->downloadCount(), 1);
        QVERIFY(!view.hasPicture());
        QCoreApplication::processEvents();
        QTRY_COMPARE_WITH_TIMEOUT(QDir(pictures->options().cacheDir).entryList(QDir::Files | QDir::Hidden).join(','),
                                  QString(), 10000);
        m_school.faults().clear();
    }

    // A 20000 x 20000 picture is refused from its header: never decoded whole,
    // neither from the server nor from a local file.
    void hugePicture()
    {
        const QString local = m_school.school->dataDir() + QStringLiteral("/files/pictures/huge.png");
        QVERIFY(QFileInfo(local).size() < 1024 * 1024);
        QSize size;
        QCOMPARE(ZmPictureLoader::check(local, ZmPictureLoader::Options(), &size), ZmPictureLoader::TooManyPixels);
        ZmPictureLoader::Problem problem = ZmPictureLoader::NoProblem;
        QVERIFY(ZmPictureLoader::decode(local, QSize(58, 58), ZmPictureLoader::Options(), &problem).isNull());
        QCOMPARE(problem, ZmPictureLoader::TooManyPixels);

        auto pictures = loader();
        bool answered = false;
        QImage got(1, 1, QImage::Format_RGB32);
        QObject receiver;
        pictures->load(served("huge.png"), QSize(58, 58), &receiver, [&](const QImage &image) {
            answered = true;
            got = image;
        });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 60000);
        QVERIFY(got.isNull());
        QCOMPARE(requestsFor("huge.png"), 1);
        // A refused download is not kept for the next time.
        QTRY_VERIFY(!QFileInfo::exists(pictures->cachePath(served("huge.png"))));
    }

    // Files that are not pictures, or too large, are named as such; local
    // files whose names would break a style sheet show.
    void localFiles_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("problem");
        QTest::newRow("picture") << "face.png" << png(Qt::red) << int(ZmPictureLoader::NoProblem);
        QTest::newRow("bracket and quote") << "my (face)'s.png" << png(Qt::red) << int(ZmPictureLoader::NoProblem);
        QTest::newRow("text") << "text.png" << QByteArray("hello") << int(ZmPictureLoader::NotAPicture);
        QTest::newRow("too many bytes") << "big.png" << (png(Qt::red) + QByteArray(5 << 20, '\0'))
                                        << int(ZmPictureLoader::TooManyBytes);
        QTest::newRow("too many pixels") << "huge.png" << hugePng(20000) << int(ZmPictureLoader::TooManyPixels);
        QTest::newRow("8000 squared") << "8000.png" << hugePng(8000) << int(ZmPictureLoader::TooManyPixels);
    }

    void localFiles()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(int, problem);
        const QString path = m_cache.path() + QStringLiteral("/local/") + name;
        writeFile(path, bytes);
        QCOMPARE(int(ZmPictureLoader::check(path, ZmPictureLoader::Options())), problem);
        auto pictures = loader();
        ZmNetworkImagerViewer view(nullptr, pictures.get());
        view.resize(80, 80);
        QSignalSpy changed(&view, &ZmNetworkImagerViewer::pictureChanged);
        view.setLocalImage(path);
        if (problem == ZmPictureLoader::NoProblem) {
            QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), 30000);
            QCOMPARE(QColor(centre(view)), QColor(Qt::red));
        } else {
            bool answered = false;
            pictures->loadFile(path, QSize(80, 80), &view, [&](const QImage &image) { answered = image.isNull(); });
            QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
            QVERIFY(!view.hasPicture());
        }
        QVERIFY(view.styleSheet().isEmpty());
        QCOMPARE(pictures->downloadCount(), 0);
    }

    // A downloaded file that is no picture shows the default and is not kept.
    void notAPictureFromTheServer()
    {
        auto pictures = loader();
        ZmNetworkImagerViewer view(nullptr, pictures.get());
        bool answered = false;
        pictures->load(served("text.png"), QSize(10, 10), &view, [&](const QImage &image) { answered = image.isNull(); });
        QTRY_VERIFY_WITH_TIMEOUT(answered, 30000);
        QVERIFY(!QFileInfo::exists(pictures->cachePath(served("text.png"))));
    }

    // A storage name is shown from the storage's web address; a refused
    // address shows the default without any request.
    void storageNamesAndRefusedAddresses()
    {
        auto pictures = loader();
        ZmNetworkImagerViewer view(nullptr, pictures.get());
        view.setUrl(QStringLiteral("shared.png"));
        QCOMPARE(view.url(), served("shared.png"));
        QTRY_VERIFY_WITH_TIMEOUT(view.hasPicture(), 30000);
        QSignalSpy changed(&view, &ZmNetworkImagerViewer::pictureChanged);
        view.setUrl(QStringLiteral("file:///etc/passwd"));
        QVERIFY(view.url().isEmpty());
        QVERIFY(!view.hasPicture());
        QCOMPARE(changed.size(), 1);
        QCOMPARE(pictures->downloadCount(), 1);
    }
};

ZM_TEST_MAIN(TestZmNetworkImagerViewer)
#include "tst_zmnetworkimagerviewer.moc"
