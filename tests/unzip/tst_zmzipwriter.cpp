// The zip writer of the log upload: what it packs reads back, entry for entry,
// in QuaZip (another implementation) and in the program's own reader; what it
// leaves out stays out; a failure leaves no archive.
#include "zmtestmain.h"

#include "utils/zmzipreader.h"
#include "utils/zmzipwriter.h"

#include <quazip.h>
#include <quazipfile.h>

#include <QDir>
#include <QFile>
#include <QMap>
#include <QRandomGenerator>
#include <QTemporaryDir>

namespace {

void writeFile(const QString &path, const QByteArray &data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(data), qint64(data.size()));
}

// Every entry of the archive by name, read through QuaZip; folders map to a
// null array.
QMap<QString, QByteArray> readWithQuaZip(const QString &path)
{
    QMap<QString, QByteArray> entries;
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdUnzip))
        return entries;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        const QString name = zip.getCurrentFileName();
        if (name.endsWith(QLatin1Char('/'))) {
            entries.insert(name, QByteArray());
            continue;
        }
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QByteArray data = file.readAll();
        data.detach();
        file.close();
        if (file.getZipError() != UNZ_OK) // a CRC that does not match shows here
            return {};
        entries.insert(name, data.isNull() ? QByteArray("") : data);
    }
    return entries;
}

} // namespace

class TestZmZipWriter : public QObject
{
    Q_OBJECT
private slots:
    void packsTheFolder()
    {
        QTemporaryDir dir, outside;
        const QString folder = dir.filePath(QStringLiteral("Student-3.4.3-2020-03-13-09"));
        QByteArray noise(1100 * 1024 + 17, Qt::Uninitialized); // over several read blocks, not compressible
        QRandomGenerator(7).fillRange(reinterpret_cast<quint32 *>(noise.data()), noise.size() / 4);
        const QByteArray text = QByteArray("12:00:00 I started\n").repeated(5000);
        writeFile(folder + QStringLiteral("/app.log"), text);
        writeFile(folder + QStringLiteral("/crash/dump.bin"), noise);
        writeFile(folder + QStringLiteral("/crash/empty.txt"), QByteArray());
        writeFile(folder + QStringLiteral("/日志.txt"), QByteArray("utf-8 name"));
        QVERIFY(QDir().mkpath(folder + QStringLiteral("/crash/none")));
        // Left out: a hidden file, links (to a file and a folder outside), the archive itself.
        writeFile(folder + QStringLiteral("/.hidden"), QByteArray("secret"));
        writeFile(outside.filePath(QStringLiteral("passwords")), QByteArray("not ours"));
        QVERIFY(QFile::link(outside.filePath(QStringLiteral("passwords")), folder + QStringLiteral("/link")));
        QVERIFY(QFile::link(outside.path(), folder + QStringLiteral("/folderlink")));
        const QString zip = folder + QStringLiteral("/self.zip");

        QVERIFY(zmZipFolder(zip, folder));

        const QMap<QString, QByteArray> expected{
            {QStringLiteral("app.log"), text},
            {QStringLiteral("crash/"), QByteArray()},
            {QStringLiteral("crash/dump.bin"), noise},
            {QStringLiteral("crash/empty.txt"), QByteArray("")},
            {QStringLiteral("crash/none/"), QByteArray()},
            {QStringLiteral("日志.txt"), QByteArray("utf-8 name")},
        };
        const QMap<QString, QByteArray> read = readWithQuaZip(zip);
        QCOMPARE(read.keys(), expected.keys());
        for (auto it = expected.begin(); it != expected.end(); ++it)
            QVERIFY2(read.value(it.key()) == it.value(), qPrintable(it.key()));
        QVERIFY(QFileInfo(zip).size() < text.size() + noise.size()); // the text was deflated

        // The program's own reader takes it too, sizes and all.
        ZmZipReader reader;
        QVERIFY2(reader.open(zip), qPrintable(reader.errorString()));
        QCOMPARE(reader.entries().size(), expected.size());
        for (const ZmZipEntry &e : reader.entries()) {
            QVERIFY(e.utf8Name);
            QCOMPARE(e.size, quint64(expected.value(QString::fromUtf8(e.name)).size()));
        }
    }

    // Made anew: an archive left from before is replaced, not added to.
    void replacesAnOldArchive()
    {
        QTemporaryDir dir;
        const QString folder = dir.filePath(QStringLiteral("log"));
        writeFile(folder + QStringLiteral("/app.log"), QByteArray("new"));
        const QString zip = dir.filePath(QStringLiteral("log.zip"));
        writeFile(zip, QByteArray(200000, 'x'));
        QVERIFY(zmZipFolder(zip, folder));
        const QMap<QString, QByteArray> read = readWithQuaZip(zip);
        QCOMPARE(read.keys(), QStringList{QStringLiteral("app.log")});
        QCOMPARE(read.value(QStringLiteral("app.log")), QByteArray("new"));
    }

    void failureLeavesNoArchive_data()
    {
        QTest::addColumn<QString>("folder"); // below the temporary folder
        QTest::addColumn<QString>("zip");
        QTest::newRow("no such folder") << QStringLiteral("missing") << QStringLiteral("missing.zip");
        QTest::newRow("a file, not a folder") << QStringLiteral("log/app.log") << QStringLiteral("file.zip");
        QTest::newRow("archive in no folder") << QStringLiteral("log") << QStringLiteral("nowhere/log.zip");
        QTest::newRow("archive over a folder") << QStringLiteral("log") << QStringLiteral("log");
    }
    void failureLeavesNoArchive()
    {
        QFETCH(QString, folder);
        QFETCH(QString, zip);
        QTemporaryDir dir;
        writeFile(dir.filePath(QStringLiteral("log/app.log")), QByteArray("line"));
        const QStringList before = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(!zmZipFolder(dir.filePath(zip), dir.filePath(folder)));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
        QVERIFY(QFileInfo(dir.filePath(QStringLiteral("log"))).isDir());
    }
};

ZM_TEST_MAIN(TestZmZipWriter)

#include "tst_zmzipwriter.moc"
