/*
 * Tests the extraction thread, and the zip reader under it, with sound, damaged and hostile
 * archives. Data rows describe an archive, the files already on disk and the exact files expected
 * afterwards; the test builds the archive, runs runUnzip() and hands the folder to checkFiles().
 * Hand-made archives come from zmBuildRawZip() and are then spoiled by a Patch, which changes
 * their bytes before they are saved. runUnzip() collects the thread's signals in an Outcome until
 * the object has destroyed itself, while readAll() goes through the reader alone and writes
 * nothing to disk.
 */
#include "zmtestmain.h"
#include "zmtestzip.h"

#include "utils/zmunzipthread.h"
#include "utils/zmzipreader.h"

#include <QDirIterator>
#include <QPointer>
#include <QTimer>
#include <QTemporaryDir>

#include <QSemaphore>
#include <QtEndian>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

using FileMap = QMap<QString, QByteArray>;
using Patch = std::function<void(ZmRawZip &)>;
// Test data columns need these types known to the meta-type system. The aliases matter here as
// well: the comma in QMap<QString, QByteArray> would split the macro's argument in two.
Q_DECLARE_METATYPE(ZmTestZipEntries)
Q_DECLARE_METATYPE(FileMap)
Q_DECLARE_METATYPE(ZmRawZipEntries)
Q_DECLARE_METATYPE(Patch)

namespace {

// Set on the thread before the start; extraction() checks that the recorded signals carry it back.
constexpr int kMaterialId = 42;

struct Outcome
{
    bool gone = false; // the thread object deleted itself
    int successes = 0;
    int failures = 0;
    // The running file count as it was reported: three files give 1, 2, 3. Folder entries add
    // nothing to it, while a file that was already there and is kept does.
    QList<int> nums;
    // Filled from the success, failure and count signals alike, so one loop over it checks them
    // all.
    QList<int> ids;
};

// Records what a staged extraction tells the work that follows it.
struct RecordingFollower : ZmUnzipFollower
{
    // The extraction makes its calls on its own thread while the test reads the record on another,
    // so the callbacks and the final checks take this lock.
    std::mutex mutex;
    QStringList events; // files written, "finish", "abandon"
    QString root;
    QString target;
    // What finish() hands back; false plays a follower that stops the extraction at its very end.
    bool finishResult = true;
    // Written by finish() and again by abandon(), so after a run that had both it tells the state
    // at the abandon.
    bool stagingThereAtEnd = false; // at finish or abandon
    bool targetCompleteAtFinish = false;

    void fileWritten(const QString &r, const QString &relativePath) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        root = r;
        events << relativePath;
    }
    bool finish(const QString &r, const std::function<bool()> &) override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events << QStringLiteral("finish");
        // True only when the files lie in a folder other than the target and the page is among
        // them. This proves that finish() is called before the staging folder moves into place.
        stagingThereAtEnd = r != target && QFileInfo::exists(r + QStringLiteral("/template.html"));
        targetCompleteAtFinish = ZmUnzipThread::isComplete(target);
        return finishResult;
    }
    void abandon() override
    {
        std::lock_guard<std::mutex> lock(mutex);
        events << QStringLiteral("abandon");
        // While no file has been reported the root is empty and there is no folder to look for.
        stagingThereAtEnd = root.isEmpty() || QFileInfo::exists(root);
    }
};

// Runs one extraction to its end, recording the signals on this thread.
Outcome runUnzip(const QString &zipPath, const QString &unzipDir,
                 const std::function<void(ZmUnzipThread *)> &beforeStart = {},
                 const ZmUnzipThread::ChunkHook &onChunk = {})
{
    // The receiver lives on the test's thread, so signals sent by the extraction are queued and
    // run inside destroyed.wait(). It is declared after the outcome and therefore destroyed before
    // it, which cuts the connections while the outcome they write to still exists.
    Outcome o;
    // Not freed here: the thread object deletes itself at the end of its run, and gone records
    // whether that happened within 20 seconds.
    auto *thread = new ZmUnzipThread(onChunk);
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
    // Called after the recording connections are made and before the start, which is the moment to
    // set limits, staging or a follower, or to add connections of the test's own.
    if (beforeStart)
        beforeStart(thread);
    thread->start(QThread::InheritPriority);
    o.gone = destroyed.wait(20000);
    return o;
}

// Every file and link under the folder (links are not followed), relative to it.
QStringList filesUnder(const QString &root)
{
    // Empty folders do not appear in the result, so a check built on it says nothing about them.
    QStringList out;
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        it.next();
        const QFileInfo fi = it.fileInfo();
        // isDir() follows links and is true for a link to a folder, so the second test is needed
        // to list such a link too.
        if (!fi.isDir() || fi.isSymLink())
            out << QDir(root).relativeFilePath(fi.absoluteFilePath());
    }
    // Sorted to match the key order of a FileMap, with which checkFiles() compares it.
    out.sort();
    return out;
}

// Rows are made before the temporary folder exists, so they write @BASE@ where its path belongs.
// With /tmp/w/t as the base, @BASE@/outside becomes /tmp/w/t/outside.
QString expand(QString text, const QString &base)
{
    return text.replace(QStringLiteral("@BASE@"), base);
}

ZmTestZipEntry entry(const QString &name, const QByteArray &data = {},
                     ZmTestZipEntry::Kind kind = ZmTestZipEntry::File)
{
    return ZmTestZipEntry{name, data, kind};
}


// Field offsets in the records of a hand-made archive.
namespace at {
// Each offset counts from the first byte of its record, so a patch adds it to the record's
// position, as in z.central.at(1) + at::kCentralSize.
constexpr int kLocalMethod = 8;
constexpr int kLocalNameLength = 26;
constexpr int kLocalExtraLength = 28;
constexpr int kCentralFlags = 8;
constexpr int kCentralMethod = 10;
constexpr int kCentralCompressedSize = 20;
constexpr int kCentralSize = 24;
constexpr int kCentralExtraLength = 30;
constexpr int kCentralOffset = 42;
constexpr int kCentralName = 46;
constexpr int kEndDiskCount = 8;
constexpr int kEndCount = 10;
constexpr int kEndDirectorySize = 12;
constexpr int kEndDirectoryOffset = 16;
constexpr int kZip64DiskCount = 24;
constexpr int kZip64Count = 32;
constexpr int kZip64DirectorySize = 40;
constexpr int kZip64DirectoryOffset = 48;
// The locator follows the 56 bytes of the zip64 end record, and 8 bytes into it stands the
// position of that record.
constexpr int kZip64LocatorOffset = 56 + 8; // from the zip64 end record
} // namespace at

// Method 8 is deflate and 0 is stored data; the rows use 12 for a method that the extraction
// refuses.
ZmRawZipEntry raw(const QByteArray &name, const QByteArray &content, quint16 method = 8)
{
    ZmRawZipEntry e;
    e.name = name;
    e.content = content;
    e.method = method;
    return e;
}

// An entry whose central header carries a zip64 field with room for all
// three values (see zip64Values).
ZmRawZipEntry raw64(const QByteArray &name, const QByteArray &content, quint16 method = 8)
{
    ZmRawZipEntry e = raw(name, content, method);
    // Field id 1, then the length 24 (0x18) for three values of 8 bytes, which stay zero until
    // zip64Values() fills them. The length 4 has to be given because the literal holds zero bytes,
    // at which the array would otherwise end.
    e.centralExtra = QByteArray("\x01\x00\x18\x00", 4) + QByteArray(24, '\0');
    return e;
}

// Marks a value that is to stay as it is. The all-ones number could not serve as the mark, because
// some rows set exactly that value.
constexpr quint64 kTrue = 0x5a5a5a5a5a5a5a5aull;

// Moves the sizes and the offset of a raw64 entry into its zip64 field; kTrue
// keeps the true value.
Patch zip64Values(int index, quint64 size = kTrue, quint64 compressed = kTrue, quint64 offset = kTrue)
{
    return [=](ZmRawZip &z) {
        QByteArray &b = z.bytes;
        const int c = z.central.at(index);
        // Names differ in length, so the place is worked out: for page.html in a central header at
        // c it is c + 46 + 9 + 4, where the last 4 skip the field's id and length. This relies on
        // the zip64 field being the first in the extra data, as raw64() makes it.
        const int field = c + at::kCentralName + qFromLittleEndian<quint16>(b.constData() + c + 28) + 4;
        // Taken before the 32-bit fields are overwritten below, since those still hold the true
        // values. The order size, compressed size, offset is fixed by the format.
        const quint64 values[3] = {
            size != kTrue ? size : qFromLittleEndian<quint32>(b.constData() + c + at::kCentralSize),
            compressed != kTrue ? compressed : qFromLittleEndian<quint32>(b.constData() + c + at::kCentralCompressedSize),
            offset != kTrue ? offset : qFromLittleEndian<quint32>(b.constData() + c + at::kCentralOffset)};
        for (int i = 0; i < 3; ++i)
            zmPatch64(b, field + 8 * i, values[i]);
        // All ones in a 32-bit field tells a reader to take the value from the zip64 field
        // instead. Without these marks the values written above would be ignored.
        zmPatch32(b, c + at::kCentralSize, 0xffffffffu);
        zmPatch32(b, c + at::kCentralCompressedSize, 0xffffffffu);
        zmPatch32(b, c + at::kCentralOffset, 0xffffffffu);
    };
}

// Sets the entry count of the end record (both of its count fields).
Patch endCount(quint16 count)
{
    // The record counts the entries on this disk and the entries in all. Both get the same number,
    // so a refusal cannot come from the two disagreeing.
    return [count](ZmRawZip &z) {
        zmPatch16(z.bytes, z.end + at::kEndDiskCount, count);
        zmPatch16(z.bytes, z.end + at::kEndCount, count);
    };
}

// The same in the zip64 end record.
Patch zip64Count(quint64 count)
{
    return [count](ZmRawZip &z) {
        zmPatch64(z.bytes, z.zip64End + at::kZip64DiskCount, count);
        zmPatch64(z.bytes, z.zip64End + at::kZip64Count, count);
    };
}

// Extracts every entry straight through the reader: whether the archive
// opened, and each entry's content, or a null array when it failed. No read
// may hand out more than the entry's recorded size.
struct ReadResult
{
    bool opened = false;
    QVector<QByteArray> contents;
    // An empty entry and a failed one look alike in contents, because a null and an empty array
    // compare equal. This flag tells them apart.
    bool allVerified = false;
    bool overran = false;
};

ReadResult readAll(const QString &path)
{
    ReadResult r;
    ZmZipReader zip;
    r.opened = zip.open(path);
    if (!r.opened)
        return r;
    // Starts as true, so an opened archive without entries counts as verified.
    r.allVerified = true;
    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    for (const ZmZipEntry &entry : zip.entries()) {
        ZmZipEntryStream stream(zip, entry);
        QByteArray content;
        bool ok = stream.open();
        while (ok) {
            const qint64 n = stream.read(buffer.data(), buffer.size());
            if (n < 0)
                ok = false;
            if (n <= 0)
                break;
            content.append(buffer.constData(), int(n));
            // Checked after each read, so a stream that runs on past the recorded size is stopped
            // within one buffer of 64 KiB and cannot fill the memory.
            if (quint64(content.size()) > entry.size) {
                r.overran = true;
                ok = false;
            }
        }
        // The stream is asked for its verdict only after it ended without a read error; a failed
        // entry leaves a null array, which keeps the list in step with the entries.
        ok = ok && stream.verified();
        r.allVerified = r.allVerified && ok;
        r.contents << (ok ? content : QByteArray());
    }
    return r;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // A short write counts as a failure, so no test runs on half an archive.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

// Makes the files under `base` ("->target" makes a symbolic link).
bool makeFiles(const QString &base, const FileMap &files)
{
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = base + "/" + it.key();
        if (!QDir().mkpath(QFileInfo(path).path()))
            return false;
        // The link's target may contain @BASE@ and need not exist: dangling links can be made this
        // way too, and one row needs that.
        if (it.value().startsWith("->")) {
            if (!QFile::link(expand(QString::fromUtf8(it.value().mid(2)), base), path))
                return false;
        } else {
            QFile f(path);
            if (!f.open(QIODevice::WriteOnly) || f.write(it.value()) != it.value().size())
                return false;
        }
    }
    return true;
}

// Exactly these files are under `base`, with this content.
void checkFiles(const QString &base, const FileMap &files)
{
    // The list of names comes first, so a file too many fails as surely as a missing one.
    QCOMPARE(filesUnder(base), files.keys());
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        const QString path = base + "/" + it.key();
        // A link has to be the same link as before. Had the extraction put a file in its place,
        // symLinkTarget() would be empty.
        if (it.value().startsWith("->")) {
            QCOMPARE(QFileInfo(path).symLinkTarget(), expand(QString::fromUtf8(it.value().mid(2)), base));
            continue;
        }
        QFile f(path);
        QVERIFY2(f.open(QIODevice::ReadOnly), qPrintable(path));
        QCOMPARE(f.readAll(), it.value());
    }
}

// Both forms of the end of the central directory.
void zip64EndRows()
{
    QTest::addColumn<bool>("zip64End");
    QTest::newRow("plain") << false;
    QTest::newRow("zip64") << true;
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
        // 16 bytes repeated 40000 times make 640000 bytes that compress very well, in contrast to
        // the noise below.
        const QByteArray big = QByteArray("courseware page ").repeated(40000);
        // Several megabytes that do not compress: they pass through the
        // extraction in more than one piece.
        QByteArray noise(3 * 1024 * 1024 + 123, Qt::Uninitialized);
        // A fixed seed gives the same bytes in every run. The unsigned arithmetic may wrap, and
        // the top byte of each step is used because the low bits of such a generator repeat after
        // a short while.
        quint32 seed = 12345;
        for (char &c : noise) {
            seed = seed * 1103515245u + 12345u;
            c = char(seed >> 24);
        }

        // Four entries, but a count of 3, since the folder entry img/ is not a file.
        QTest::newRow("files and nested folders")
            << "zip"
            << ZmTestZipEntries{entry("index.html", "<html>"), entry("img/", {}, E::Folder),
                                entry("img/a/b.png", big), entry("js/app.js", "app()")}
            << utf8 << false << none << true << 3
            << FileMap{{"out/index.html", "<html>"}, {"out/img/a/b.png", big}, {"out/js/app.js", "app()"}};
        QTest::newRow("folder entry then its file")
            << "zip" << ZmTestZipEntries{entry("d/", {}, E::Folder), entry("d/x.txt", "x")}
            << utf8 << false << none << true << 1 << FileMap{{"out/d/x.txt", "x"}};
        // The kept file is counted like a written one: two files are reported, while d/x.txt still
        // holds its old content.
        QTest::newRow("existing file kept")
            << "zip" << ZmTestZipEntries{entry("d/x.txt", "new"), entry("d/y.txt", "y")}
            << utf8 << false << FileMap{{"out/d/x.txt", "old"}} << true << 2
            << FileMap{{"out/d/x.txt", "old"}, {"out/d/y.txt", "y"}};
        // Backslashes are taken as separators, so folders are made and no single file with
        // backslashes in its name appears.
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
        // An empty entry marked as deflated but without any deflate data is accepted. It gives an
        // empty file, which counts.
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
        // These three rows must end in the same name on disk. Without the flag the archive does
        // not tell the encoding, so it has to be found from the bytes of the name.
        QTest::newRow("utf-8 flag") << "zip" << ZmTestZipEntries{entry(cnName, "p1")}
            << utf8 << true << none << true << 1 << FileMap{{"out/" + cnName, "p1"}};
        QTest::newRow("utf-8 without flag") << "zip" << ZmTestZipEntries{entry(cnName, "p1")}
            << utf8 << false << none << true << 1 << FileMap{{"out/" + cnName, "p1"}};
        QTest::newRow("gbk without flag") << "zip" << ZmTestZipEntries{entry(cnName, "p1")}
            << QByteArray("GBK") << false << none << true << 1 << FileMap{{"out/" + cnName, "p1"}};

        // Names that would leave the target: the whole archive is refused
        // before anything is written.
        const ZmTestZipEntry ok = entry("ok.txt", "ok");
        // Seen from out/, the name a/../../outside/evil.txt first undoes a/ and then leaves the
        // target for its neighbour outside/. The archives of these rows start with the sound
        // ok.txt; that it is missing afterwards proves that the names are checked before the first
        // write.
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
        // If the link were made, the third entry would be written through it into outside/. The
        // refusal comes up front, so not even ok.txt is there afterwards.
        QTest::newRow("symbolic link entry")
            << "zip" << ZmTestZipEntries{ok, entry("link", "@BASE@/outside", E::Symlink), entry("link/evil.txt", "evil")}
            << utf8 << false << FileMap{{"outside/keep.txt", "keep"}} << false << 0
            << FileMap{{"outside/keep.txt", "keep"}};
        // The name d/evil.txt is harmless by itself; it is the link on disk that would lead the
        // write into outside/. So checking the archive's names is not enough, and the folders in
        // the target have to be looked at too.
        QTest::newRow("link already in the target")
            << "zip" << ZmTestZipEntries{entry("d/evil.txt", "evil")}
            << utf8 << false << FileMap{{"out/d", "->@BASE@/outside"}, {"outside/keep.txt", "keep"}} << false << 0
            << FileMap{{"out/d", "->@BASE@/outside"}, {"outside/keep.txt", "keep"}};
        // Opening x.txt for writing would follow the link and create outside/new.txt. The link
        // itself must be left as it was.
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
        // These kinds spoil the second of three entries, and its data of about 3 MiB is large
        // enough to be partly written when the fault shows. ok.txt stays, bad.bin must be gone,
        // and late.txt is not begun.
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
        // Half of the file is cut off, and with it the central directory at its end. The entries
        // are then unknown, so not even ok.txt is written.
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
        // Made for every row, so that a write escaping the target could succeed and would then
        // show up in checkFiles(), which looks at the whole base folder.
        QVERIFY(QDir().mkpath(base + "/outside"));
        const QString zipPath = work.path() + "/archive.zip";

        for (ZmTestZipEntry &e : entries) {
            e.name = expand(e.name, base);
            if (e.data.contains("@BASE@")) // binary data stays as it is
                e.data = expand(QString::fromUtf8(e.data), base).toUtf8();
        }
        // For the source "missing" no branch applies, and the extraction is started on a path
        // where there is no file.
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
                // The offsets inside the archive stay as they were written, so they are now 4321
                // too small, and the reader has to work out the shift by itself.
                f.write(QByteArray(4321, 'S') + zip);
            }
        } else if (source == "zip64") {
            QVERIFY(zmWriteZip64TestZip(zipPath, entries));
        } else if (source == "text") {
            QFile f(zipPath);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("this is not an archive\n");
        }

        QVERIFY(makeFiles(base, preset));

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

        checkFiles(base, after);
    }

    // Hand-made archives that no honest packer makes. Each row: the entries,
    // the archive comment, whether the end record goes through zip64, a patch
    // of the bytes, what the test folder held before, and the outcome. Every
    // test folder also holds "outside/keep.txt", which must stay alone.
    void hostileArchive_data()
    {
        QTest::addColumn<ZmRawZipEntries>("entries");
        QTest::addColumn<QByteArray>("comment");
        QTest::addColumn<bool>("zip64End");
        QTest::addColumn<Patch>("patch");
        QTest::addColumn<FileMap>("preset");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("count");
        QTest::addColumn<FileMap>("after");

        const FileMap none;
        // For archives that are meant to be sound, and for those whose entries carry the fault
        // already.
        const Patch asIs = [](ZmRawZip &) {};
        const ZmRawZipEntries two{raw("ok.txt", "ok"), raw("page.html", QByteArray("<p>page</p>").repeated(50))};
        const FileMap twoFiles{{"out/ok.txt", "ok"}, {"out/page.html", QByteArray("<p>page</p>").repeated(50)}};
        const FileMap firstOnly{{"out/ok.txt", "ok"}};
        // The return type is spelled out because plain deduction would return a copy, and
        // QTestData cannot be copied.
        auto row = [](const char *name) -> QTestData & { return QTest::newRow(name); };

        // The end record and the central directory.
        row("control: plain archive") << two << QByteArray() << false << asIs << none << true << 2 << twoFiles;
        row("control: zip64 end record") << two << QByteArray() << true << asIs << none << true << 2 << twoFiles;
        // An archive comment may hold anything, an end record included: the
        // real one is the one whose comment reaches the end of the file.
        QByteArray fakeEnd("PK\x05\x06", 4);
        // With the signature this makes 22 bytes, a full end record with no entries and no
        // comment. The text appended in the rows follows it, so its empty comment does not reach
        // the end of the file, and that gives it away.
        fakeEnd += QByteArray(18, '\0');
        row("comment holding an end record")
            << two << QByteArray(fakeEnd + "packed for lesson 7") << false << asIs << none << true << 2 << twoFiles;
        row("comment holding an end record, zip64")
            << two << QByteArray(fakeEnd + "packed for lesson 7") << true << asIs << none << true << 2 << twoFiles;
        // The comment of the real end record stops 300 bytes before the end of the file here, and
        // the archive is accepted all the same.
        row("bytes appended after the archive") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { z.bytes += QByteArray(300, '\0'); }) << none << true << 2 << twoFiles;
        // The entries and the directory are still complete, but without the end record nothing
        // says where they are, and the archive is refused rather than searched for entries.
        row("end record missing") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { z.bytes.truncate(z.end); }) << none << false << 0 << none;
        // 20 bytes into the end record stands the length of its comment. 65535 claims far more
        // than the four bytes that follow.
        row("end record comment longer than the file") << two << QByteArray("note") << false
            << Patch([](ZmRawZip &z) { zmPatch16(z.bytes, z.end + 20, 0xffff); }) << none << false << 0 << none;
        // Two headers stand in the directory while the record says 1. The archive is refused
        // instead of being extracted in part.
        row("entry count below the directory") << two << QByteArray() << false
            << endCount(1) << none << false << 0 << none;
        row("entry count below the directory, zip64") << two << QByteArray() << true
            << zip64Count(1) << none << false << 0 << none;
        row("directory closed by a signature record") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   // The inserted record has 8 bytes: the signature, the length 2 and the two
                   // bytes "ok". The end record moves by the same 8, so z.end has to follow before
                   // the directory size is worked out from it; the new size takes the record in.
                   z.bytes.insert(z.end, QByteArray("PK\x05\x05\x02\x00ok", 8));
                   z.end += 8;
                   zmPatch32(z.bytes, z.end + at::kEndDirectorySize, quint32(z.end - z.directory));
               })
            << none << true << 2 << twoFiles;
        row("entry count above the directory") << two << QByteArray() << false
            << endCount(3) << none << false << 0 << none;
        // A count that wrapped at 16 bits passes only when the directory
        // parses to its end: 65538 entries are not 2.
        row("entry count 65538 wrapped to 2") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   // 65538 - 65536 = 2, so the recorded count matches the two real entries. The 64
                   // bytes added behind them, a signature and 60 zero bytes, are made part of the
                   // directory by the new size, and the reader must notice that the directory does
                   // not end after two entries.
                   endCount(2)(z);
                   // What follows the two entries is no central header.
                   z.bytes.insert(z.end, QByteArray("PK\x01\x02", 4) + QByteArray(60, '\0'));
                   z.end += 64;
                   zmPatch32(z.bytes, z.end + at::kEndDirectorySize, quint32(z.end - z.directory));
               })
            << none << false << 0 << none;
        // Offset and size together pass 2^32 in this row and the next. A sum held in 32 bits would
        // wrap to a small number and seem to fit the file.
        row("directory offset past the end") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch32(z.bytes, z.end + at::kEndDirectoryOffset, 0xfffffff0u); })
            << none << false << 0 << none;
        row("directory size past the end") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch32(z.bytes, z.end + at::kEndDirectorySize, 0xfffffff0u); })
            << none << false << 0 << none;
        row("directory size cutting an entry") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   // Ten bytes less than the true size end the directory inside the record of the
                   // second entry.
                   zmPatch32(z.bytes, z.end + at::kEndDirectorySize, quint32(z.end - z.directory - 10));
               })
            << none << false << 0 << none;
        // A field of -1 sends the value to both count fields. Numbers near 2^64 wrap to small ones
        // when something is added, and 2^63 turns negative when held as a signed number, so a
        // bounds check made on such a result would let them pass.
        const struct { const char *row; int field; quint64 value; } zip64Ends[] = {
            {"zip64 entry count near 2^64", -1, ~quint64(0) - 1},
            {"zip64 directory size near 2^64", at::kZip64DirectorySize, ~quint64(0) - 1},
            {"zip64 directory size negative as signed", at::kZip64DirectorySize, quint64(1) << 63},
            {"zip64 directory offset past the end", at::kZip64DirectoryOffset, quint64(1) << 40},
            {"zip64 end record past the end", at::kZip64LocatorOffset, ~quint64(0) - 60},
            {"zip64 end record at the directory", at::kZip64LocatorOffset, 0},
        };
        for (const auto &r : zip64Ends) {
            row(r.row) << two << QByteArray() << true << Patch([r](ZmRawZip &z) {
                // For the locator a value of 0 stands for the directory's own position, which is
                // known only once the archive is built. The record found there is a central header
                // and no zip64 end record.
                if (r.field < 0)
                    zip64Count(r.value)(z);
                else if (r.field == at::kZip64LocatorOffset && r.value == 0)
                    zmPatch64(z.bytes, z.zip64End + r.field, quint64(z.directory));
                else
                    zmPatch64(z.bytes, z.zip64End + r.field, r.value);
            }) << none << false << 0 << none;
        }
        row("extra field past the directory") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch16(z.bytes, z.central.at(1) + at::kCentralExtraLength, 0xffff); })
            << none << false << 0 << none;

        // Where an entry's data is: the first entry is written, the second fails.
        const struct { const char *row; int field; quint32 value; } offsets[] = {
            {"entry offset past the end", at::kCentralOffset, 0x7ffffff0u},
            {"entry offset 2^32-2", at::kCentralOffset, 0xfffffffeu},
            {"compressed size past the end", at::kCentralCompressedSize, 0x7ffffff0u},
            {"compressed size 2^32-2", at::kCentralCompressedSize, 0xfffffffeu},
        };
        // 0xfffffffe is one below the all-ones mark for zip64, so it is taken as a plain number.
        // The directory itself can be read in these rows, so the fault shows only when the second
        // entry's turn comes, after ok.txt is written.
        for (const auto &r : offsets) {
            row(r.row) << two << QByteArray() << false
                << Patch([r](ZmRawZip &z) { zmPatch32(z.bytes, z.central.at(1) + r.field, r.value); })
                << none << false << 1 << firstOnly;
        }
        // The offset lies inside the file, but only one byte is left there, too few for a local
        // header.
        row("entry offset at the last byte") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   zmPatch32(z.bytes, z.central.at(1) + at::kCentralOffset, quint32(z.bytes.size() - 1));
               })
            << none << false << 1 << firstOnly;
        // The position is inside the file too, but a central header stands there, so the signature
        // is not that of a local header.
        row("entry offset at the directory") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch32(z.bytes, z.central.at(1) + at::kCentralOffset, quint32(z.directory)); })
            << none << false << 1 << firstOnly;
        // At offset 0 stands the first entry's local header, so both central headers lead to the
        // same data. The second is refused, as page.html does not belong there.
        row("two entries sharing their data") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch32(z.bytes, z.central.at(1) + at::kCentralOffset, 0); })
            << none << false << 1 << firstOnly;

        // Zip64 sizes and offsets in the central header.
        const ZmRawZipEntries two64{raw64("ok.txt", "ok"), raw64("page.html", QByteArray("<p>page</p>").repeated(50))};
        // Proves that values moved into the zip64 field are read properly, so that the refusals
        // below come from the spoiled value and not from the form.
        row("control: zip64 entry fields") << two64 << QByteArray() << true
            << Patch([](ZmRawZip &z) { zip64Values(0)(z); zip64Values(1)(z); }) << none << true << 2 << twoFiles;
        const struct { const char *row; quint64 size, compressed, offset; } fields64[] = {
            {"zip64 size 2^64-1", ~quint64(0), kTrue, kTrue},
            {"zip64 size negative as signed", quint64(1) << 63, kTrue, kTrue},
            {"zip64 compressed size 2^64-1", kTrue, ~quint64(0), kTrue},
            {"zip64 compressed size negative as signed", kTrue, (quint64(1) << 63) + 5, kTrue},
            {"zip64 offset 2^64-1", kTrue, kTrue, ~quint64(0)},
            {"zip64 offset negative as signed", kTrue, kTrue, quint64(1) << 63},
        };
        for (const auto &r : fields64) {
            // A size beyond the total the archive may declare is refused
            // before anything is written.
            const bool upFront = r.size != kTrue;
            row(r.row) << two64 << QByteArray() << false << Patch([r](ZmRawZip &z) {
                // Both entries go through the zip64 field, but the first keeps its true values and
                // only the second gets a spoiled one.
                zip64Values(0)(z);
                zip64Values(1, r.size, r.compressed, r.offset)(z);
            }) << none << false << (upFront ? 0 : 1) << (upFront ? none : firstOnly);
        }
        row("zip64 field shorter than its values") << two64 << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   zip64Values(1)(z);
                   // 9 is the length of page.html and 2 skips the field's id, which leads to the
                   // field's length. 16 bytes have room for two values, while three 32-bit fields
                   // are marked as being held there.
                   zmPatch16(z.bytes, z.central.at(1) + at::kCentralName + 9 + 2, 16);
               })
            << none << false << 0 << none;
        row("zip64 field longer than the extra field") << two64 << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   zip64Values(1)(z);
                   // 0xfff0 is 65520, while the whole extra field has 28 bytes.
                   zmPatch16(z.bytes, z.central.at(1) + at::kCentralName + 9 + 2, 0xfff0);
               })
            << none << false << 0 << none;

        // The local header disagreeing with the central one.
        const struct { const char *row; int field; quint16 value; } locals[] = {
            {"local method differs", at::kLocalMethod, 0},
            {"local name longer", at::kLocalNameLength, 12},
            {"local extra past the end", at::kLocalExtraLength, 0xffff},
        };
        // For page.html the central header gives method 8 and a name of 9 bytes, and the local
        // header is made to say 0 or 12 instead. Such a difference is found when the entry is
        // opened, so ok.txt is already written by then.
        for (const auto &r : locals) {
            row(r.row) << two << QByteArray() << false
                << Patch([r](ZmRawZip &z) { zmPatch16(z.bytes, z.local.at(1) + r.field, r.value); })
                << none << false << 1 << firstOnly;
        }

        // Compression.
        row("unknown method") << ZmRawZipEntries{raw("ok.txt", "ok"), raw("x.bz2", "BZh91AY&SY", 12)}
            << QByteArray() << false << asIs << none << false << 1 << firstOnly;
        // 0x0801 sets bit 0, which marks an encrypted entry, beside bit 11, which marks a UTF-8
        // name.
        row("encrypted entry") << two << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch16(z.bytes, z.central.at(1) + at::kCentralFlags, 0x0801); })
            << none << false << 1 << firstOnly;
        const ZmRawZipEntries storedTwo{raw("ok.txt", "ok"), raw("s.txt", "stored text", 0)};
        // The stored text has 11 bytes. Without compression both sizes must be the same, so 12
        // against 11 is refused.
        row("stored sizes differ") << storedTwo << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch32(z.bytes, z.central.at(1) + at::kCentralSize, 12); })
            << none << false << 1 << firstOnly;
        row("stored sizes running into the directory") << storedTwo << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   // Both sizes become 31, so they agree with each other and only the reach of the
                   // data is wrong: it goes on for 20 bytes behind the 11 that belong to the
                   // entry.
                   zmPatch32(z.bytes, z.central.at(1) + at::kCentralSize, 11 + 20);
                   zmPatch32(z.bytes, z.central.at(1) + at::kCentralCompressedSize, 11 + 20);
               })
            << none << false << 1 << firstOnly;
        // 8 MiB of zeros pack into a few kilobytes, and the directory is made to record 1000
        // bytes. Unpacking has to end once the data goes past that number, and no bomb.bin may
        // stay.
        row("deflated far beyond its recorded size")
            << ZmRawZipEntries{raw("ok.txt", "ok"), raw("bomb.bin", QByteArray(8 << 20, '\0'))}
            << QByteArray() << false
            << Patch([](ZmRawZip &z) { zmPatch32(z.bytes, z.central.at(1) + at::kCentralSize, 1000); })
            << none << false << 1 << firstOnly;
        row("deflated method on stored data") << storedTwo << QByteArray() << false
            << Patch([](ZmRawZip &z) {
                   // Changed in both headers, so that the refusal comes from data that is not
                   // deflated and not from headers that disagree.
                   zmPatch16(z.bytes, z.central.at(1) + at::kCentralMethod, 8);
                   zmPatch16(z.bytes, z.local.at(1) + at::kLocalMethod, 8);
               })
            << none << false << 1 << firstOnly;

        // Names.
        auto named = [](const QByteArray &name, quint16 flags = 0x0800) {
            ZmRawZipEntry e = raw(name, "evil");
            e.flags = flags;
            return ZmRawZipEntries{raw("ok.txt", "ok"), e};
        };
        // Refused up front, before anything is written; or, when only the
        // system refuses the name, after the first entry.
        const struct { const char *row; QByteArray name; quint16 flags; bool upFront; } names[] = {
            {"name with a NUL byte", QByteArray("ok2.txt\0/../../outside/evil", 27), 0x0800, true},
            {"name with a NUL byte, no utf-8 flag", QByteArray("ok2.txt\0/../../outside/evil", 27), 0, true},
            {"empty name", QByteArray(), 0x0800, true},
            {"only a slash", "/", 0x0800, true},
            {"only dots", "..", 0x0800, true},
            {"drive letter without separator", "C:evil.txt", 0x0800, true},
            {"parent folder after a dot", "a/./../..", 0x0800, true},
            // Beyond the limits of depth and length: refused before writing.
            {"over-long name", "a/" + QByteArray(5000, 'x'), 0x0800, true},
            {"over-long path", QByteArray("abcdefghi/").repeated(450) + "f", 0x0800, true},
            {"32000 nested folders", QByteArray("a/").repeated(32000) + "f", 0x0800, true},
            {"65 nested parts", QByteArray("a/").repeated(64) + "f", 0x0800, true},
            {"name part of 256 bytes", "a/" + QByteArray(256, 'x'), 0x0800, true},
        };
        // In the rows above, 64 times a/ and then f make 65 parts, one more than
        // deepestAllowedName() uses. The length 27 given with the NUL names keeps the array from
        // ending at ok2.txt. For a/./../.. the dot changes nothing, the first .. undoes a and the
        // second leaves the target.
        for (const auto &r : names) {
            row(r.row) << named(r.name, r.flags) << QByteArray() << false << asIs << none << false
                       << (r.upFront ? 0 : 1) << (r.upFront ? none : firstOnly);
        }
        // Once a is a file, no folder can be made in its place for a/b.txt. What was written first
        // stays, and the run fails at the second entry; the next row has the two the other way
        // round.
        row("file, then folder of the same name")
            << ZmRawZipEntries{raw("a", "file"), raw("a/b.txt", "b")} << QByteArray() << false << asIs << none
            << false << 1 << FileMap{{"out/a", "file"}};
        row("folder, then file of the same name")
            << ZmRawZipEntries{raw("a/b.txt", "b"), raw("a", "file")} << QByteArray() << false << asIs << none
            << false << 1 << FileMap{{"out/a/b.txt", "b"}};
        // The folder that is already there is neither replaced nor emptied, and ok.txt, written
        // before the clash, stays.
        row("file where the target has a folder")
            << ZmRawZipEntries{raw("ok.txt", "ok"), raw("d", "file")} << QByteArray() << false << asIs
            << FileMap{{"out/d/old.txt", "old"}} << false << 1 << FileMap{{"out/d/old.txt", "old"}, {"out/ok.txt", "ok"}};
        // Nothing can be made below a plain file, so the run fails before any count is reported,
        // and the file keeps its content.
        row("target folder is a file")
            << two << QByteArray() << false << asIs << FileMap{{"out", "file"}} << false << 0 << FileMap{{"out", "file"}};
        // The first of two entries of the same name wins, as an existing file does.
        row("duplicate names")
            << ZmRawZipEntries{raw("d.txt", "first"), raw("d.txt", "second")} << QByteArray() << false << asIs
            << none << true << 2 << FileMap{{"out/d.txt", "first"}};
        ZmRawZipEntry folderLink = raw("lnk/", "");
        // The slash at the end of the name says folder, while the upper 16 bits of the attributes
        // hold a Unix mode whose type is a symbolic link. The link mark wins, and the archive is
        // refused before ok.txt is written.
        folderLink.externalAttr = 0120777u << 16;
        row("folder entry marked as a link")
            << ZmRawZipEntries{raw("ok.txt", "ok"), folderLink} << QByteArray() << false << asIs << none
            << false << 0 << none;
    }

    void hostileArchive()
    {
        QFETCH(ZmRawZipEntries, entries);
        QFETCH(QByteArray, comment);
        QFETCH(bool, zip64End);
        QFETCH(Patch, patch);
        QFETCH(FileMap, preset);
        QFETCH(bool, ok);
        QFETCH(int, count);
        QFETCH(FileMap, after);

        QTemporaryDir work;
        QVERIFY(work.isValid());
        const QString base = work.path() + "/t";
        // Added to both maps, so the file must be there unchanged whether the archive is accepted
        // or refused. This changes the fetched copies, not the row's data.
        preset.insert("outside/keep.txt", "keep");
        after.insert("outside/keep.txt", "keep");
        QVERIFY(makeFiles(base, preset));

        ZmRawZip zip = zmBuildRawZip(entries, comment, zip64End);
        // Patches work on the finished bytes with the positions noted while building. One that
        // inserts bytes ahead of the end record has to move z.end along before it uses it again.
        patch(zip);
        const QString zipPath = work.path() + "/archive.zip";
        QVERIFY(writeFile(zipPath, zip.bytes));

        const Outcome o = runUnzip(zipPath, base + "/out/");
        QVERIFY(o.gone);
        QCOMPARE(o.successes, ok ? 1 : 0);
        QCOMPARE(o.failures, ok ? 0 : 1);
        QList<int> expectedNums;
        for (int i = 1; i <= count; ++i)
            expectedNums << i;
        QCOMPARE(o.nums, expectedNums);
        checkFiles(base, after);
    }

    // An archive cut at any length: it never opens with every entry intact.
    void everyTruncation_data() { zip64EndRows(); }

    void everyTruncation()
    {
        QFETCH(bool, zip64End);
        QTemporaryDir work;
        const QString path = work.path() + "/cut.zip";
        // A deflated, a folder, a stored and an empty entry together with an archive comment, so
        // that the cut falls into different kinds of data and records in turn.
        const ZmRawZip zip = zmBuildRawZip({raw("a.txt", QByteArray("alpha ").repeated(30)), raw("b/", ""),
                                            raw("b/c.bin", "stored", 0), raw("d.txt", "")},
                                           "comment", zip64End);
        // Stops one byte short of the full size, since the whole archive is meant to open.
        for (int length = 0; length < zip.bytes.size(); ++length) {
            QVERIFY(writeFile(path, zip.bytes.left(length)));
            const ReadResult r = readAll(path);
            QVERIFY2(!r.overran, qPrintable(QString::number(length)));
            // Either refusal will do: the archive does not open, or at least one entry fails its
            // check. The length in the message tells which cut went wrong.
            QVERIFY2(!r.opened || !r.allVerified, qPrintable(QString::number(length)));
        }
    }

    // An archive with any one byte changed: whatever still opens and checks
    // out is the original content, and no entry hands out more than its
    // recorded size.
    void everyByteChanged_data() { zip64EndRows(); }

    void everyByteChanged()
    {
        QFETCH(bool, zip64End);
        QTemporaryDir work;
        const QString path = work.path() + "/changed.zip";
        const QVector<QByteArray> contents{QByteArray("alpha ").repeated(30), "stored", "", "omega"};
        ZmRawZipEntries entries{raw("a.txt", contents[0]), raw("b/c.bin", contents[1], 0), raw("d.txt", contents[2]),
                                raw64("e.txt", contents[3])};
        ZmRawZip zip = zmBuildRawZip(entries, {}, zip64End);
        // Moves the sizes and the offset of e.txt into its zip64 field, so that the bytes of such
        // a field are changed in the loop as well.
        zip64Values(3)(zip);
        QVERIFY(writeFile(path, zip.bytes));
        const ReadResult original = readAll(path);
        // If the unchanged archive did not read back whole, the loop below could pass without ever
        // comparing a content.
        QVERIFY(original.opened && original.allVerified);
        QCOMPARE(original.contents, contents);

        // The lowest bit, the highest bit and all eight. A byte of 8, for example, becomes 9, 136
        // and 247.
        const quint8 masks[] = {0x01, 0x80, 0xff};
        for (int i = 0; i < zip.bytes.size(); ++i) {
            for (quint8 mask : masks) {
                QByteArray bytes = zip.bytes;
                bytes[i] = char(bytes.at(i) ^ mask);
                QVERIFY(writeFile(path, bytes));
                const ReadResult r = readAll(path);
                const QString where = QString("byte %1 ^ %2").arg(i).arg(mask);
                QVERIFY2(!r.overran, qPrintable(where));
                // Opening is allowed, as a change in a name or a date can leave the data
                // untouched. Only the content has to be right; names are not compared here.
                if (r.opened && r.allVerified)
                    QVERIFY2(r.contents == contents, qPrintable(where));
            }
        }
    }

    // Cancelling while an entry is written: that entry is finished, no later
    // entry is started, and the extraction fails.
    // 64 folders and a file: the deepest name an archive may have.
    void deepestAllowedName()
    {
        QTemporaryDir work;
        // 63 folders and the file make 64 parts. The row "65 nested parts" in
        // hostileArchive_data() holds the first depth that is refused, so the two together fix the
        // limit.
        const QString name = QString("d/").repeated(63) + "f.txt";
        const QString zipPath = work.path() + "/deep.zip";
        QVERIFY(writeFile(zipPath, zmBuildRawZip({raw(name.toUtf8(), "deep")}).bytes));
        const Outcome o = runUnzip(zipPath, work.path() + "/out/");
        QCOMPARE(o.successes, 1);
        checkFiles(work.path() + "/out", FileMap{{name, "deep"}});
    }

    // The declared sizes of all files are checked before anything is
    // written: against the limit and against the free space.
    void declaredSizes_data()
    {
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<quint64>("declared");
        QTest::addColumn<bool>("ok");
        QTest::newRow("within the limit") << quint64(4096) << quint64(0) << true;
        // Each file has 1000 bytes and would fit by itself; together they have 2000, which is
        // above 1500. So the limit is for the sum.
        QTest::newRow("over the limit") << quint64(1500) << quint64(0) << false;
        // Added to the 1000 bytes of a.txt, this wraps to 999 in 64 bits, which would look
        // harmless. The limit is the highest possible number and cannot be what stops it.
        QTest::newRow("2^64-1 bytes") << ~quint64(0) << ~quint64(0) << false;
        // 2^60 bytes is more than a million terabytes. The limit is out of the way again, so the
        // free space has to decide.
        QTest::newRow("more than the free space") << ~quint64(0) << (quint64(1) << 60) << false;
    }

    void declaredSizes()
    {
        QFETCH(quint64, limit);
        QFETCH(quint64, declared);
        QFETCH(bool, ok);
        QTemporaryDir work;
        ZmRawZipEntries entries{raw64("a.txt", QByteArray(1000, 'a')), raw64("b.txt", QByteArray(1000, 'b'))};
        ZmRawZip zip = zmBuildRawZip(entries);
        zip64Values(0)(zip);
        // A declared size of 0 in a row means that b.txt keeps its true size.
        zip64Values(1, declared ? declared : kTrue)(zip);
        const QString zipPath = work.path() + "/sizes.zip";
        QVERIFY(writeFile(zipPath, zip.bytes));
        const Outcome o = runUnzip(zipPath, work.path() + "/out/", [limit](ZmUnzipThread *t) {
            ZmUnzipLimits limits;
            limits.maxTotalBytes = limit;
            t->setLimits(limits);
        });
        QCOMPARE(o.successes, ok ? 1 : 0);
        if (!ok) {
            QVERIFY(o.nums.isEmpty());
            QVERIFY(!QFileInfo::exists(work.path() + "/out/a.txt"));
        }
    }

    // More than 65535 entries, written without a zip64 record: the count of
    // the end record wrapped at 16 bits. The directory parses consistently
    // to its end, so the archive opens whole.
    void wrappedEntryCount()
    {
        QTemporaryDir work;
        ZmRawZipEntries entries{raw("f.txt", "first")};
        // f.txt, 65536 folders and g.txt make 65538 entries, and 65538 - 65536 = 2 is what the
        // 16-bit field can hold. The files stand first and last, so getting both out takes the
        // directory from its start to its end.
        for (int i = 0; i < 65536; ++i)
            entries << raw(QByteArray("d") + QByteArray::number(i) + "/", QByteArray(), 0);
        entries << raw("g.txt", "last");
        ZmRawZip zip = zmBuildRawZip(entries);
        QCOMPARE(qFromLittleEndian<quint16>(zip.bytes.constData() + zip.end + at::kEndCount), quint16(65538 & 0xffff));
        const QString zipPath = work.path() + "/many.zip";
        QVERIFY(writeFile(zipPath, zip.bytes));
        ZmZipReader reader;
        // The reader is asked by itself first, which tells a wrong count of entries apart from a
        // fault in the extraction.
        QVERIFY2(reader.open(zipPath), qPrintable(reader.errorString()));
        QCOMPARE(reader.entries().size(), 65538);
        const Outcome o = runUnzip(zipPath, work.path() + "/out/");
        QCOMPARE(o.successes, 1);
        QCOMPARE(o.nums, (QList<int>{1, 2}));
        checkFiles(work.path() + "/out", FileMap{{"f.txt", "first"}, {"g.txt", "last"}});
    }

    // The number of entries (folders count) is bounded and checked before
    // anything is written, whether the end record tells the count, the
    // zip64 record does, or the count wrapped at 16 bits and only the
    // directory itself shows how many there are.
    void entryCount_data()
    {
        QTest::addColumn<int>("files");
        QTest::addColumn<int>("folders");
        QTest::addColumn<bool>("zip64End");
        QTest::addColumn<quint64>("limit");
        QTest::addColumn<bool>("ok");
        // Three files and one folder make exactly 4, which is still allowed; the next two rows
        // have 5, once in each form of the end record.
        QTest::newRow("at the limit") << 3 << 1 << false << quint64(4) << true;
        QTest::newRow("one over the limit") << 4 << 1 << false << quint64(4) << false;
        QTest::newRow("one over, zip64 count") << 4 << 1 << true << quint64(4) << false;
        // 65540 entries recorded as 4: the directory goes on past the limit.
        QTest::newRow("over the limit, count wrapped below it") << 2 << 65538 << false << quint64(100) << false;
    }
    void entryCount()
    {
        QFETCH(int, files);
        QFETCH(int, folders);
        QFETCH(bool, zip64End);
        QFETCH(quint64, limit);
        QFETCH(bool, ok);
        QTemporaryDir work;
        ZmRawZipEntries entries;
        FileMap expected;
        for (int i = 0; i < files; ++i) {
            const QByteArray name = "f" + QByteArray::number(i) + ".txt";
            entries << raw(name, "x");
            expected.insert(QString::fromLatin1(name), "x");
        }
        for (int i = 0; i < folders; ++i)
            entries << raw("d" + QByteArray::number(i) + "/", QByteArray(), 0);
        const QString zipPath = work.path() + "/many.zip";
        QVERIFY(writeFile(zipPath, zmBuildRawZip(entries, {}, zip64End).bytes));
        const QString out = work.path() + "/out";
        const Outcome o = runUnzip(zipPath, out + "/", [limit](ZmUnzipThread *t) {
            ZmUnzipLimits limits;
            limits.maxEntries = limit;
            t->setLimits(limits);
        });
        QVERIFY(o.gone);
        QCOMPARE(o.successes, ok ? 1 : 0);
        QCOMPARE(o.failures, ok ? 0 : 1);
        if (ok) {
            checkFiles(out, expected);
        } else {
            QVERIFY(o.nums.isEmpty());
            // The earlier check for missing files would not notice an empty folder, so the folder
            // itself is tested.
            QVERIFY(!QFileInfo::exists(out)); // not even the target folder
        }
    }

    // Staged: the package appears in the target folder only complete, with
    // the support files laid over it; any failure leaves the target as it
    // was and no staging folder behind.
    void staged_data()
    {
        QTest::addColumn<ZmRawZipEntries>("entries");
        QTest::addColumn<QString>("how"); // "", "cancel", "support"
        QTest::addColumn<bool>("ok");
        // The package brings a qwebchannel.js of its own, which the support file of the same name
        // has to replace.
        const ZmRawZipEntries good{raw("template.html", "<html>pkg</html>"), raw("qwebchannel.js", "package's own"),
                                   raw("data/pres/a.mp4", "video")};
        QTest::newRow("complete") << good << QString() << true;
        // x.bz2 uses method 12 and fails when its turn comes, after template.html has been
        // extracted. Having the page alone must not make the folder pass as complete.
        QTest::newRow("refused entry after the page")
            << ZmRawZipEntries{raw("template.html", "<html>pkg</html>"), raw("x.bz2", "BZh91AY&SY", 12)}
            << QString() << false;
        QTest::newRow("cancelled after the page") << good << QStringLiteral("cancel") << false;
        // finish() returns false here after the files are written, so even a full staging folder
        // may not move into place.
        QTest::newRow("the work that follows it stopped") << good << QStringLiteral("follower") << false;
        // The support files include lib/channel.js, but the package has a plain file called lib,
        // so the folder for it cannot be made.
        QTest::newRow("support files do not fit")
            << ZmRawZipEntries{raw("template.html", "<html>pkg</html>"), raw("lib", "a file")}
            << QStringLiteral("support") << false;
        // The completion marker is the extraction's own: the package's file
        // of that name is replaced, a folder of that name fails.
        ZmRawZipEntries forged = good;
        forged.append(raw(".zm-complete", "forged"));
        QTest::newRow("package's own marker file") << forged << QString() << true;
        QTest::newRow("package's folder in the marker's place")
            << ZmRawZipEntries{raw("template.html", "<html>pkg</html>"), raw(".zm-complete/x", "x")} << QString()
            << false;
    }

    void staged()
    {
        QFETCH(ZmRawZipEntries, entries);
        QFETCH(QString, how);
        QFETCH(bool, ok);
        QTemporaryDir work;
        // Beside the target 7 lie a leftover staging folder of the same material and a neighbour
        // called 70. The leftover must be gone after every row, while 70 only begins with the same
        // digit and must stay.
        const QString materials = work.path() + "/material";
        // An incomplete folder of an earlier try, and a staging folder left
        // by a run that never ended.
        QVERIFY(makeFiles(materials, FileMap{{"7/old.txt", "old"}, {".7.unpack-crashed/half.txt", "half"},
                                             {"70/other.txt", "other"}}));
        QVERIFY(makeFiles(work.path(), FileMap{{"html/qwebchannel.js", "ours"}, {"html/lib/channel.js", "channel"}}));
        const QString zipPath = work.path() + "/7.zip";
        QVERIFY(writeFile(zipPath, zmBuildRawZip(entries).bytes));

        bool supportFailed = false;
        QObject receiver;
        auto follower = std::make_shared<RecordingFollower>();
        // finish() needs the target to tell it from the staging folder, and to see that the target
        // is not complete yet.
        follower->target = materials + "/7";
        follower->finishResult = how != QLatin1String("follower");
        const Outcome o = runUnzip(zipPath, materials + "/7/", [&](ZmUnzipThread *t) {
            t->setStaged(true);
            t->setSupportFolder(work.path() + "/html");
            t->setFollower(follower);
            // Read inside the slot, because the thread object has deleted itself by the time
            // runUnzip() returns.
            QObject::connect(t, &ZmUnzipThread::unZipFileFailed, &receiver,
                             [&supportFailed, t] { supportFailed = t->supportFilesFailed(); });
            if (how == QLatin1String("cancel")) {
                // A direct connection runs on the thread that sends the signal, so the cancel is
                // in force before the next entry begins. A queued one would run on the test's
                // thread and could come too late.
                QObject::connect(t, &ZmUnzipThread::unzipFileNums, t, [t](int, int n) {
                    if (n == 1)
                        t->cancel();
                }, Qt::DirectConnection);
            }
        });
        QVERIFY(o.gone);
        QCOMPARE(o.successes, ok ? 1 : 0);
        // Only the row with the blocked lib folder may blame the support files; the other failures
        // must not set the flag.
        QCOMPARE(supportFailed, how == QLatin1String("support"));
        // The marker, written last, is what tells a complete folder.
        QCOMPARE(ZmUnzipThread::isComplete(materials + "/7"), ok);
        if (ok) {
            checkFiles(materials, FileMap{{"7/template.html", "<html>pkg</html>"}, {"7/qwebchannel.js", "ours"},
                                          {"7/lib/channel.js", "channel"}, {"7/data/pres/a.mp4", "video"},
                                          {"7/.zm-complete", "complete\n"}, {"70/other.txt", "other"}});
        } else {
            // old.txt has to survive a failure, whereas a success replaces the whole folder and
            // drops it.
            checkFiles(materials, FileMap{{"7/old.txt", "old"}, {"70/other.txt", "other"}});
        }
        // The follower is told of every file, the package's and the support
        // files laid over them, and is finished before the folder moves into
        // place; after a failure it is abandoned before the staging folder
        // goes.
        std::lock_guard<std::mutex> lock(follower->mutex);
        const QStringList &events = follower->events;
        if (ok) {
            QVERIFY(events.contains("data/pres/a.mp4"));
            QVERIFY(events.contains("lib/channel.js"));
            // Once for the package's own file and once for the support file laid over it.
            QCOMPARE(events.count("qwebchannel.js"), 2);
            QCOMPARE(events.last(), QStringLiteral("finish"));
        }
        // Finished once every file is written (no later one), or not at all
        // when the extraction failed before.
        if (ok || how == QLatin1String("follower"))
            QCOMPARE(events.count("finish"), 1);
        QVERIFY(events.count("finish") <= 1);
        if (how == QLatin1String("cancel") || how == QLatin1String("support"))
            QVERIFY(!events.contains("finish"));
        if (events.contains("finish")) {
            // After finish only an abandon may follow: with five events it stands at index 3 or 4.
            QVERIFY(events.indexOf("finish") >= events.size() - 2);
            QVERIFY(!follower->targetCompleteAtFinish);
        }
        if (!ok && !events.isEmpty())
            QCOMPARE(events.last(), QStringLiteral("abandon"));
        // A failure with files already reported asks for exactly one abandon. A run that failed
        // before the first file may leave the record empty, and then none is expected.
        QCOMPARE(events.count("abandon"), ok || events.isEmpty() ? 0 : 1);
        QVERIFY(events.isEmpty() || follower->stagingThereAtEnd);
    }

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
        // Without staging, files finished before the cancel stay in the target. page3.html to
        // page5.html must not exist, not even empty.
        QCOMPARE(filesUnder(work.path() + "/out"), (QStringList{"page1.html", "page2.html"}));
    }

    // Cancelling inside one large entry (a small archive can declare a
    // gigabyte of zeros) ends the extraction without writing the rest of
    // that entry; the part written is removed.
    void cancelInsideALargeEntry()
    {
        QTemporaryDir work;
        const QString zipPath = work.path() + "/bomb.zip";
        // 64 << 20 bytes are 64 MiB of zeros. The entry has to be larger than one chunk, or there
        // would be nothing left to stop after the first.
        QVERIFY(zmWriteTestZipWithZeros(zipPath, "zeros.bin", qint64(64) << 20));

        // The cancel comes right after the entry's first chunk is on disk.
        static int chunks;
        // A static keeps its value between calls, so it is set back here. Being static, it can be
        // used in the hook without a capture.
        chunks = 0;
        const auto cancelAtFirst = [](ZmUnzipThread *t) {
            if (++chunks == 1)
                t->cancel();
        };
        const QString target = work.path() + "/out/zeros.bin";
        // The empty argument means no set-up before the start; the hook behind it goes to the
        // thread's constructor.
        const Outcome o = runUnzip(zipPath, work.path() + "/out/", {}, cancelAtFirst);
        QVERIFY(o.gone);
        QCOMPARE(chunks, 1); // no chunk written after the cancel
        QCOMPARE(o.successes, 0);
        QCOMPARE(o.failures, 1);
        QVERIFY(!QFile::exists(target));
    }

    // The object deleted while it runs, here with the owner it was given to:
    // the extraction stops within its current chunk and is waited for, the
    // part written is removed, and the failure is still reported.
    void deletedWhileRunning()
    {
        QTemporaryDir work;
        const QString zipPath = work.path() + "/bomb.zip";
        QVERIFY(zmWriteTestZipWithZeros(zipPath, "zeros.bin", qint64(64) << 20));

        // The writing holds after its first chunk until the stop is asked for,
        // so the deletion surely comes while the extraction runs.
        static QSemaphore firstChunk;
        // Counted on the extraction thread and read on the test's thread, hence atomic.
        static std::atomic<int> chunks;
        chunks = 0;
        auto *owner = new QObject;
        auto *thread = new ZmUnzipThread([](ZmUnzipThread *t) {
            if (++chunks != 1)
                return;
            // The release lets the test go on to the deletion, and the loop then holds the
            // extraction here until an interruption is requested. Later chunks would return above
            // without waiting, but would still be counted.
            firstChunk.release();
            while (!t->isInterruptionRequested())
                QThread::msleep(1);
        });
        // As a child, the thread object is deleted together with its owner. runUnzip() cannot be
        // used for this case, since it waits for the object to delete itself.
        thread->setParent(owner);
        thread->setZipFile(zipPath);
        thread->setUnzipDir(work.path() + "/out/");
        thread->setMaterialId(kMaterialId);
        // A QSignalSpy records on the thread that sends the signal, so the failure is caught
        // although no event loop runs here and the object is being destroyed.
        QSignalSpy succeeded(thread, &ZmUnzipThread::unZipFileSuccess);
        QSignalSpy failed(thread, &ZmUnzipThread::unZipFileFailed);
        thread->start();
        firstChunk.acquire();
        // Returns only after the thread has ended, which is why the checks below need no waiting.
        delete owner;
        QCOMPARE(chunks.load(), 1);
        QCOMPARE(succeeded.count(), 0);
        QCOMPARE(failed.count(), 1);
        QVERIFY(!QFile::exists(work.path() + "/out/zeros.bin"));
    }

    // Folders the extraction may not write into: it fails, writes nothing
    // there, and keeps what it wrote elsewhere.
    void unwritableTarget()
    {
        ZM_RUN_AS_UNPRIVILEGED_USER();
        // Listing and entering the folder stay allowed; what is refused is making anything in it.
        const QFileDevice::Permissions readOnly = QFileDevice::ReadOwner | QFileDevice::ExeOwner;
        const QFileDevice::Permissions writable = readOnly | QFileDevice::WriteOwner;
        const struct { const char *name; const char *locked; int count; FileMap after; } cases[] = {
            {"target folder read-only", "out", 0, {}},
            {"target inside a read-only folder", "", 0, {}},
            {"sub-folder read-only", "out/ro", 1, {{"out/ok.txt", "ok"}}},
        };
        for (const auto &c : cases) {
            QTemporaryDir work;
            QVERIFY(work.isValid());
            const QString base = work.path() + "/t";
            // An empty name locks the base folder itself, so that out/ cannot even be made in it.
            const QString locked = c.locked[0] ? base + "/" + c.locked : base;
            QVERIFY(QDir().mkpath(locked));
            QVERIFY(QFile::setPermissions(locked, readOnly));
            const QString zipPath = work.path() + "/archive.zip";
            // ok.txt comes before ro/x.txt, so in the third case one file is written and counted
            // before the locked folder ends the run.
            QVERIFY(writeFile(zipPath, zmBuildRawZip({raw("ok.txt", "ok"), raw("ro/x.txt", "x")}).bytes));
            const Outcome o = runUnzip(zipPath, base + "/out/");
            // The rights come back before the checks, because a failed check leaves the function
            // at once.
            QVERIFY(QFile::setPermissions(locked, writable));
            QVERIFY2(o.gone, c.name);
            QVERIFY2(o.successes == 0 && o.failures == 1, c.name);
            QCOMPARE(o.nums.size(), c.count);
            checkFiles(base, c.after);
        }
    }

    // A target given without the trailing "/" still means that folder.
    void targetWithoutSlash()
    {
        QTemporaryDir work;
        const QString zipPath = work.path() + "/archive.zip";
        QVERIFY(zmWriteTestZip(zipPath, {entry("a.txt", "a")}));
        // Joined without a separator, folder and name would give a file outa.txt beside the folder
        // instead of a.txt in it.
        const Outcome o = runUnzip(zipPath, work.path() + "/out");
        QCOMPARE(o.successes, 1);
        QVERIFY(QFile::exists(work.path() + "/out/a.txt"));
    }
};

ZM_TEST_GUILESS_MAIN(TestZmUnzipThread)
#include "tst_zmunzipthread.moc"
