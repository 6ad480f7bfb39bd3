#include "zmtestmain.h"
#include "zmtestzip.h"

#include "utils/zmunzipthread.h"

#include <QDirIterator>
#include <QPointer>
#include <QTimer>
#include <QTemporaryDir>

#include <functional>

using FileMap = QMap<QString, QByteArray>;
Q_DECLARE_METATYPE(ZmTestZipEntries)
Q_DECLARE_METATYPE(FileMap)

namespace {

constexpr int kMaterialId = 42;

struct Outcome
{
    bool gone = false; // the thread object deleted itself
    int successes = 0;
    int failures = 0;
    QList<int> nums;
    QList<int> ids;
};

// Runs one extraction to its end, recording the signals on this thread.
Outcome runUnzip(const QString &zipPath, const QString &unzipDir,
                 const std::function<void(ZmUnzipThread *)> &beforeStart = {})
{
    Outcome o;
    auto *thread = new ZmUnzipThread;
    thread->setZipFile(zipPath);
    thread->setUnzipDir(unzipDir);
    thread->setMaterialId(kMaterialId);
    QObject receiver;
    QObject::connect(thread, &ZmUnzipThread::unZipFileSuccess, &receiver, [&o](int id) {
        ++o.successes;
        o.ids << id;
    });
    QObject::connect(thread, &ZmUnzipThread::unZipFileFailed, &receiver, [&o](int id) {
        ++o.failures;
        o.ids << id;
    });
    QObject::connect(thread, &ZmUnzipThread::unzipFileNums, &receiver, [&o](int id, int n) {
        o.nums << n;
        o.ids << id;
    });
    QSignalSpy destroyed(thread, &QObject::destroyed);
    if (beforeStart)
        beforeStart(thread);
    thread->start(QThread::InheritPriority);
    o.gone = destroyed.wait(20000);
    return o;
}

// Every file and link under the folder (links are not followed), relative to it.
QStringList filesUnder(const QString &root)
{
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        if (!fi.isDir() || fi.isSymLink())
            out << QDir(root).relativeFilePath(fi.absoluteFilePath());
    }
    out.sort();
    return out;
}

QString expand(QString text, const QString &base)
{
    return text.replace(QStringLiteral("@BASE@"), base);
}

ZmTestZipEntry entry(const QString &name, const QByteArray &data = {},
                     ZmTestZipEntry::Kind kind = ZmTestZipEntry::File)
{
    return ZmTestZipEntry{name, data, kind};
}

} // namespace

class TestZmUnzipThread : public QObject
{
    Q_OBJECT
private slots:
    // Each row: how the archive is made, what the target folder held before,
    // and the exact set of files on disk afterwards (inside and outside the
    // target folder "out/").
    void extraction_data()
    {
        QTest::addColumn<QString>("source");   // zip, zip64, prefixed, text, truncated, missing
        QTest::addColumn<ZmTestZipEntries>("entries");
        QTest::addColumn<QByteArray>("nameCodec");
        QTest::addColumn<bool>("utf8Flag");
        QTest::addColumn<FileMap>("preset");   // "->target" makes a symbolic link
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("count");
        QTest::addColumn<FileMap>("after");    // every file under the test folder afterwards

        using E = ZmTestZipEntry;
        const QByteArray utf8("UTF-8");
        const FileMap none;
        const QByteArray big = QByteArray("courseware page ").repeated(40000);
        // Several megabytes that do not compress: they pass through the
        // extraction in more than one piece.
        QByteArray noise(3 * 1024 * 1024 + 123, Qt::Uninitialized);
        quint32 seed = 12345;
        for (char &c : noise) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 24);
        }

        QTest::newRow("files and nested folders")
            << "zip"
            << ZmTestZipEntries{entry("index.html", "<html>"), entry("img/", {}, E::Folder),
                                entry("img/a/b.png", big), entry("js/app.js", "app()")}
            << utf8 << false << none << true << 3
            << FileMap{{"out/index.html", "<html>"}, {"out/img/a/b.png", big}, {"out/js/app.js", "app()"}};
        QTest::newRow("folder entry then its file")
            << "zip" << ZmTestZipEntries{entry("d/", {}, E::Folder), entry("d/x.txt", "x")}
            << utf8 << false << none << true << 1 << FileMap{{"out/d/x.txt", "x"}};
        QTest::newRow("existing file kept")
            << "zip" << ZmTestZipEntries{entry("d/x.txt", "new"), entry("d/y.txt", "y")}
            << utf8 << false << FileMap{{"out/d/x.txt", "old"}} << true << 2
            << FileMap{{"out/d/x.txt", "old"}, {"out/d/y.txt", "y"}};
        QTest::newRow("backslash separators")
            << "zip" << ZmTestZipEntries{entry("sub\\deep\\f.txt", "f")}
            << utf8 << false << none << true << 1 << FileMap{{"out/sub/deep/f.txt", "f"}};
        QTest::newRow("dot folder entry")
            << "zip" << ZmTestZipEntries{entry("./", {}, E::Folder), entry("./a.txt", "a")}
            << utf8 << false << none << true << 1 << FileMap{{"out/a.txt", "a"}};
        QTest::newRow("large stored and deflated files")
            << "zip" << ZmTestZipEntries{entry("a/stored.bin", noise, E::Stored), entry("a/deflated.bin", noise),
                                         entry("b/text.html", big, E::Stored)}
            << utf8 << false << none << true << 3
            << FileMap{{"out/a/stored.bin", noise}, {"out/a/deflated.bin", noise}, {"out/b/text.html", big}};
        QTest::newRow("empty deflated file without data")
            << "zip" << ZmTestZipEntries{entry("empty.txt", {}, E::DeflatedNoData), entry("b.txt", "b")}
            << utf8 << false << none << true << 2 << FileMap{{"out/empty.txt", {}}, {"out/b.txt", "b"}};
        QTest::newRow("zip64 form")
            << "zip64" << ZmTestZipEntries{entry("index.html", "<html>"), entry("media/v.bin", noise)}
            << utf8 << false << none << true << 2
            << FileMap{{"out/index.html", "<html>"}, {"out/media/v.bin", noise}};
        QTest::newRow("data before the archive")
            << "prefixed" << ZmTestZipEntries{entry("index.html", "<html>"), entry("img/a.png", big)}
            << utf8 << false << none << true << 2
            << FileMap{{"out/index.html", "<html>"}, {"out/img/a.png", big}};
        QTest::newRow("empty archive")
            << "zip" << ZmTestZipEntries{} << utf8 << false << none << true << 0 << none;

        // Names: with the UTF-8 flag, UTF-8 without it (macOS, Linux), GBK (Chinese Windows).
        const QString cnName = QString::fromUtf8("课件/第一页.html");
        QTest::newRow("utf-8 flag") << "zip" << ZmTestZipEntries{entry(cnName, "p1")}
            << utf8 << true << none << true << 1 << FileMap{{"out/" + cnName, "p1"}};
        QTest::newRow("utf-8 without flag") << "zip" << ZmTestZipEntries{entry(cnName, "p1")}
            << utf8 << false << none << true << 1 << FileMap{{"out/" + cnName, "p1"}};
        QTest::newRow("gbk without flag") << "zip" << ZmTestZipEntries{entry(cnName, "p1")}
            << QByteArray("GBK") << false << none << true << 1 << FileMap{{"out/" + cnName, "p1"}};

        // Names that would leave the target: the whole archive is refused
        // before anything is written.
        const ZmTestZipEntry ok = entry("ok.txt", "ok");
        const struct { const char *row; const char *name; } escapes[] = {
            {"parent folder", "../outside/evil.txt"},
            {"parent folder with backslash", "..\\outside\\evil.txt"},
            {"parent folder inside the name", "a/../../outside/evil.txt"},
            {"absolute name", "@BASE@/outside/evil.txt"},
            {"absolute name with backslash", "\\outside\\evil.txt"},
            {"drive letter", "C:\\outside\\evil.txt"},
        };
        for (const auto &e : escapes) {
            QTest::newRow(e.row) << "zip" << ZmTestZipEntries{ok, entry(e.name, "evil")}
                << utf8 << false << FileMap{{"outside/keep.txt", "keep"}} << false << 0
                << FileMap{{"outside/keep.txt", "keep"}};
        }
        QTest::newRow("symbolic link entry")
            << "zip" << ZmTestZipEntries{ok, entry("link", "@BASE@/outside", E::Symlink), entry("link/evil.txt", "evil")}
            << utf8 << false << FileMap{{"outside/keep.txt", "keep"}} << false << 0
            << FileMap{{"outside/keep.txt", "keep"}};
        QTest::newRow("link already in the target")
            << "zip" << ZmTestZipEntries{entry("d/evil.txt", "evil")}
            << utf8 << false << FileMap{{"out/d", "->@BASE@/outside"}, {"outside/keep.txt", "keep"}} << false << 0
            << FileMap{{"out/d", "->@BASE@/outside"}, {"outside/keep.txt", "keep"}};
        QTest::newRow("dangling link at a file's place")
            << "zip" << ZmTestZipEntries{entry("x.txt", "evil")}
            << utf8 << false << FileMap{{"out/x.txt", "->@BASE@/outside/new.txt"}} << false << 0
            << FileMap{{"out/x.txt", "->@BASE@/outside/new.txt"}};

        // Damaged data: the entries before stay, the damaged one leaves no file.
        QTest::newRow("bad crc")
            << "zip" << ZmTestZipEntries{ok, entry("bad.txt", "damaged content", E::BadCrc), entry("late.txt", "l")}
            << utf8 << false << none << false << 1 << FileMap{{"out/ok.txt", "ok"}};
        QTest::newRow("bad compressed data")
            << "zip" << ZmTestZipEntries{ok, entry("bad.bin", QByteArray(64, '\xff'), E::BadDeflate)}
            << utf8 << false << none << false << 1 << FileMap{{"out/ok.txt", "ok"}};
        const struct { const char *row; ZmTestZipEntry::Kind kind; } damaged[] = {
            {"deflated with bad crc", E::DeflatedBadCrc},
            {"more data than recorded", E::DeflatedLonger},
            {"less data than recorded", E::DeflatedShorter},
            {"compressed data cut short", E::DeflatedCut},
        };
        for (const auto &d : damaged) {
            QTest::newRow(d.row)
                << "zip" << ZmTestZipEntries{ok, entry("bad.bin", noise, d.kind), entry("late.txt", "l")}
                << utf8 << false << none << false << 1 << FileMap{{"out/ok.txt", "ok"}};
        }
        QTest::newRow("truncated archive")
            << "truncated" << ZmTestZipEntries{ok, entry("big.bin", big)}
            << utf8 << false << none << false << 0 << none;
        QTest::newRow("not a zip") << "text" << ZmTestZipEntries{} << utf8 << false << none << false << 0 << none;
        QTest::newRow("missing archive") << "missing" << ZmTestZipEntries{} << utf8 << false << none << false << 0 << none;
    }

    void extraction()
    {
        QFETCH(QString, source);
        QFETCH(ZmTestZipEntries, entries);
        QFETCH(QByteArray, nameCodec);
        QFETCH(bool, utf8Flag);
        QFETCH(FileMap, preset);
        QFETCH(bool, ok);
        QFETCH(int, count);
        QFETCH(FileMap, after);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString base = work.path() + "/t";
        QVERIFY(QDir().mkpath(base + "/outside"));
        const QString zipPath = work.path() + "/archive.zip";

        for (ZmTestZipEntry &e : entries) {
            e.name = expand(e.name, base);
            if (e.data.contains("@BASE@")) // binary data stays as it is
                e.data = expand(QString::fromUtf8(e.data), base).toUtf8();
        }
        if (source == "zip" || source == "truncated" || source == "prefixed") {
            ZmTestZipOptions options;
            options.nameCodec = nameCodec;
            options.utf8Flag = utf8Flag;
            QVERIFY(zmWriteTestZip(zipPath, entries, options));
            QFile f(zipPath);
            if (source == "truncated")
                QVERIFY(f.resize(f.size() / 2));
            if (source == "prefixed") {
                // A program stub ahead of the archive, as self-extracting archives have.
                QVERIFY(f.open(QIODevice::ReadOnly));
                const QByteArray zip = f.readAll();
                f.close();
                QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
                f.write(QByteArray(4321, 'S') + zip);
            }
        } else if (source == "zip64") {
            QVERIFY(zmWriteZip64TestZip(zipPath, entries));
        } else if (source == "text") {
            QFile f(zipPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not an archive\n");
        }

        for (auto it = preset.cbegin(); it != preset.cend(); ++it) {
            const QString path = base + "/" + it.key();
            QVERIFY(QDir().mkpath(QFileInfo(path).path()));
            if (it.value().startsWith("->")) {
                QVERIFY(QFile::link(expand(QString::fromUtf8(it.value().mid(2)), base), path));
            } else {
                QFile f(path);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write(it.value());
            }
        }

        const Outcome o = runUnzip(zipPath, base + "/out/");
        QVERIFY(o.gone);
        QCOMPARE(o.successes, ok ? 1 : 0);
        QCOMPARE(o.failures, ok ? 0 : 1);
        QList<int> expectedNums;
        for (int i = 1; i <= count; ++i)
            expectedNums << i;
        QCOMPARE(o.nums, expectedNums);
        for (int id : o.ids)
            QCOMPARE(id, kMaterialId);

        QCOMPARE(filesUnder(base), after.keys());
        for (auto it = after.cbegin(); it != after.cend(); ++it) {
            const QString path = base + "/" + it.key();
            if (it.value().startsWith("->")) {
                QCOMPARE(QFileInfo(path).symLinkTarget(), expand(QString::fromUtf8(it.value().mid(2)), base));
                continue;
            }
            QFile f(path);
            QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
            QCOMPARE(f.readAll(), it.value());
        }
    }

    // Cancelling while an entry is written: that entry is finished, no later
    // entry is started, and the extraction fails.
    void cancelPartWay()
    {
        QTemporaryDir work;
        const QString zipPath = work.path() + "/archive.zip";
        ZmTestZipEntries entries;
        for (int i = 1; i <= 5; ++i)
            entries << entry(QString("page%1.html").arg(i), QByteArray::number(i));
        QVERIFY(zmWriteTestZip(zipPath, entries));

        const Outcome o = runUnzip(zipPath, work.path() + "/out/", [](ZmUnzipThread *t) {
            // Runs on the extraction thread, right after the second file.
            QObject::connect(t, &ZmUnzipThread::unzipFileNums, t, [t](int, int n) {
                if (n == 2)
                    t->cancel();
            }, Qt::DirectConnection);
        });
        QVERIFY(o.gone);
        QCOMPARE(o.failures, 1);
        QCOMPARE(o.successes, 0);
        QCOMPARE(o.nums, (QList<int>{1, 2}));
        QCOMPARE(filesUnder(work.path() + "/out"), (QStringList{"page1.html", "page2.html"}));
    }

    // Cancelling inside one large entry (a small archive can declare a
    // gigabyte of zeros) ends the extraction without writing the rest of
    // that entry; the part written is removed.
    void cancelInsideALargeEntry()
    {
        QTemporaryDir work;
        const QString zipPath = work.path() + "/bomb.zip";
        QVERIFY(zmWriteTestZipWithZeros(zipPath, "zeros.bin", qint64(64) << 20));

        // The cancel comes right after the entry's first chunk is on disk.
        static int chunks;
        chunks = 0;
        ZmUnzipThread::setChunkHookForTesting([](ZmUnzipThread *t) {
            if (++chunks == 1)
                t->cancel();
        });
        const QString target = work.path() + "/out/zeros.bin";
        const Outcome o = runUnzip(zipPath, work.path() + "/out/");
        ZmUnzipThread::setChunkHookForTesting(nullptr);
        QVERIFY(o.gone);
        QCOMPARE(chunks, 1); // no chunk written after the cancel
        QCOMPARE(o.successes, 0);
        QCOMPARE(o.failures, 1);
        QVERIFY(!QFile::exists(target));
    }

    // A target given without the trailing "/" still means that folder.
    void targetWithoutSlash()
    {
        QTemporaryDir work;
        const QString zipPath = work.path() + "/archive.zip";
        QVERIFY(zmWriteTestZip(zipPath, {entry("a.txt", "a")}));
        const Outcome o = runUnzip(zipPath, work.path() + "/out");
        QCOMPARE(o.successes, 1);
        QVERIFY(QFile::exists(work.path() + "/out/a.txt"));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmUnzipThread)
#include "tst_zmunzipthread.moc"
