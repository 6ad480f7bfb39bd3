/*
 * Packs a folder into a zip file by streaming each file through zlib. zmZipFolder opens a Writer,
 * addTree walks the folders and calls addFolder or addFile for each item, and each of those runs
 * begin, writes a local header and ends with finish. The entries that finish collects are what
 * close turns into the central directory and end record, so close comes last and once. A false
 * from any step ends the walk, and discard then deletes the archive.
 */
#include "zmzipwriter.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QVector>

#include <zlib.h>

#include <limits>

namespace {

constexpr qint64 kChunk = 64 * 1024;
constexpr quint16 kUtf8Names = 0x0800;
// The upper byte, 3, names Unix as the host system, which tells readers to take the upper half of
// externalAttr as a Unix file mode.
constexpr quint16 kMadeByUnix = (3 << 8) | 20;
constexpr quint16 kNeeded = 20;

// Zip numbers are little-endian, so bytes are split by hand whatever the host's order: 0x0800 goes
// out as 00 08.
void put16(QByteArray &out, quint16 v)
{
    out.append(char(v & 0xff)).append(char(v >> 8));
}

void put32(QByteArray &out, quint32 v)
{
    put16(out, quint16(v & 0xffff));
    put16(out, quint16(v >> 16));
}

// MS-DOS time and date of the entry, in local time as zip tools read them.
void dosTime(const QDateTime &when, quint16 *time, quint16 *date)
{
    // An entry without a valid modification time gets the present time.
    const QDateTime local = when.isValid() ? when.toLocalTime() : QDateTime::currentDateTime();
    const QDate d = local.date();
    // Seconds are halved to fit five bits, so odd seconds round down. 2024-03-15 13:45:30 gives
    // date (44 << 9) | (3 << 5) | 15 = 0x586F and time (13 << 11) | (45 << 5) | 15 = 0x6DAF. Years
    // before 1980 cannot be stored and become 1 January 1980.
    const QTime t = local.time();
    *date = d.year() < 1980 ? quint16((1 << 5) | 1)
                            : quint16(((d.year() - 1980) << 9) | (d.month() << 5) | d.day());
    *time = quint16((t.hour() << 11) | (t.minute() << 5) | (t.second() / 2));
}

// What both headers of an entry are built from, kept in memory until close. Sizes and offset have
// 32 bits, which is why begin, addFile and close each check a limit before narrowing.
struct Entry
{
    QByteArray name;
    quint16 method = 0;
    quint16 time = 0, date = 0;
    quint32 crc = 0;
    quint32 compressedSize = 0;
    quint32 size = 0;
    quint32 offset = 0;
    quint32 externalAttr = 0;
};

// The fields that the local and the central header share, from the version
// needed to the length of the (empty) extra field.
void putEntryFields(QByteArray &out, const Entry &e)
{
    put16(out, kNeeded);
    put16(out, kUtf8Names);
    put16(out, e.method);
    put16(out, e.time);
    put16(out, e.date);
    put32(out, e.crc);
    put32(out, e.compressedSize);
    put32(out, e.size);
    put16(out, quint16(e.name.size()));
    put16(out, 0);
}

QByteArray localHeader(const Entry &e)
{
    QByteArray h;
    put32(h, 0x04034b50);
    putEntryFields(h, e);
    h.append(e.name);
    return h;
}

class Writer
{
public:
    explicit Writer(const QString &path) : m_file(path) {}

    bool open() { return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate); }

    bool addFolder(const QString &name, const QFileInfo &info)
    {
        Entry e;
        // The trailing slash is what marks a folder in a zip; method, CRC and sizes stay 0 because
        // no data follows.
        e.name = name.toUtf8() + '/';
        dosTime(info.lastModified(), &e.time, &e.date);
        // Unix mode in the upper half, the DOS directory flag 0x10 in the lower: 0x41ED0010.
        e.externalAttr = (quint32(040755) << 16) | 0x10;
        return begin(e) && m_file.write(localHeader(e)) >= 0 && finish(e);
    }

    bool addFile(const QString &name, const QFileInfo &info)
    {
        QFile in(info.absoluteFilePath());
        if (!in.open(QIODevice::ReadOnly))
            return false;
        Entry e;
        e.name = name.toUtf8();
        e.method = 8;
        dosTime(info.lastModified(), &e.time, &e.date);
        e.externalAttr = quint32(0100644) << 16;
        // This first header still has zero CRC and sizes; it reserves the space that the final
        // header fills below.
        if (!begin(e) || m_file.write(localHeader(e)) < 0)
            return false;

        z_stream z{};
        // Negative window bits make a raw deflate stream, without the zlib header and checksum
        // that a zip entry must not contain.
        if (deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            return false;
        QByteArray input(int(kChunk), Qt::Uninitialized);
        QByteArray output(int(kChunk), Qt::Uninitialized);
        quint64 size = 0, compressed = 0;
        uLong crc = crc32(0, nullptr, 0);
        bool ok = true;
        int flush = Z_NO_FLUSH;
        while (ok && flush != Z_FINISH) {
            const qint64 got = in.read(input.data(), kChunk);
            if (got < 0) {
                ok = false;
                break;
            }
            size += quint64(got);
            crc = crc32(crc, reinterpret_cast<const Bytef *>(input.constData()), uInt(got));
            // The last piece must be passed with Z_FINISH or the stream has no end. An empty file
            // goes through the loop once with got = 0 and still yields a short, valid deflate
            // stream.
            flush = got == 0 || in.atEnd() ? Z_FINISH : Z_NO_FLUSH;
            z.next_in = reinterpret_cast<Bytef *>(input.data());
            z.avail_in = uInt(got);
            // A completely filled output buffer may mean that more is waiting, so deflate runs
            // again with an empty one until it leaves room.
            do {
                z.next_out = reinterpret_cast<Bytef *>(output.data());
                z.avail_out = uInt(kChunk);
                const int r = deflate(&z, flush);
                if (r == Z_STREAM_ERROR) {
                    ok = false;
                    break;
                }
                const qint64 produced = kChunk - z.avail_out;
                compressed += quint64(produced);
                ok = m_file.write(output.constData(), produced) == produced;
            } while (ok && z.avail_out == 0);
        }
        deflateEnd(&z);
        const quint64 limit = std::numeric_limits<quint32>::max();
        // The value 0xFFFFFFFF itself is refused too, as zip reserves it to point to the 64-bit
        // fields.
        if (!ok || size >= limit || compressed >= limit)
            return false;
        e.crc = quint32(crc);
        e.size = quint32(size);
        e.compressedSize = quint32(compressed);
        // The sizes and the CRC go into the local header once known.
        const qint64 end = m_file.pos();
        // Overwriting is possible because the header keeps its length: 30 fixed bytes plus the
        // unchanged name. Seeking back to the end matters, since begin takes the next entry's
        // offset from the file position.
        if (!m_file.seek(qint64(e.offset)) || m_file.write(localHeader(e)) < 0 || !m_file.seek(end))
            return false;
        return finish(e);
    }

    bool close()
    {
        if (m_entries.size() > 0xffff)
            return false;
        const qint64 start = m_file.pos();
        QByteArray directory;
        for (const Entry &e : qAsConst(m_entries)) {
            put32(directory, 0x02014b50);
            put16(directory, kMadeByUnix);
            putEntryFields(directory, e);
            put16(directory, 0); // comment
            put16(directory, 0); // disk
            put16(directory, 0); // internal attributes
            put32(directory, e.externalAttr);
            put32(directory, e.offset);
            directory.append(e.name);
        }
        const quint64 directorySize = quint64(directory.size());
        // Checked before the end record is added, so that both the directory's size and its start
        // fit its 32-bit fields.
        if (quint64(start) + directorySize >= std::numeric_limits<quint32>::max())
            return false;
        put32(directory, 0x06054b50);
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, quint16(m_entries.size()));
        put16(directory, quint16(m_entries.size()));
        put32(directory, quint32(directorySize));
        put32(directory, quint32(start));
        put16(directory, 0);
        // Flushing before the file closes lets a failure to write out buffered bytes, such as on a
        // full disk, reach the result.
        const bool written = m_file.write(directory) == directory.size() && m_file.flush();
        m_file.close();
        return written && m_file.error() == QFile::NoError;
    }

    void discard()
    {
        m_file.close();
        m_file.remove();
    }

private:
    // Must run before the local header is written: the position at this moment is the offset that
    // the central directory records and that addFile seeks back to.
    bool begin(Entry &e)
    {
        const qint64 at = m_file.pos();
        if (at < 0 || quint64(at) >= std::numeric_limits<quint32>::max() || e.name.size() > 0xffff)
            return false;
        e.offset = quint32(at);
        return true;
    }
    bool finish(const Entry &e)
    {
        m_entries.append(e);
        return m_file.error() == QFile::NoError;
    }

    QFile m_file;
    QVector<Entry> m_entries;
};

// The folder's files first, then each folder below it (as an entry, then its
// content), in name order. Symbolic links are left out: only what lies in the
// folder is packed.
bool addTree(Writer &writer, const QDir &root, const QDir &dir, const QString &zipPath)
{
    const QFileInfoList files = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &file : files) {
        // The archive is already open and may lie inside the folder; without this test it would be
        // packed into itself. The paths are compared as text, so zipPath has to be absolute.
        if (!file.isFile() || file.absoluteFilePath() == zipPath)
            continue;
        if (!writer.addFile(root.relativeFilePath(file.absoluteFilePath()), file))
            return false;
    }
    const QFileInfoList folders = dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks, QDir::Name);
    for (const QFileInfo &folder : folders) {
        if (!writer.addFolder(root.relativeFilePath(folder.absoluteFilePath()), folder)
            || !addTree(writer, root, QDir(folder.absoluteFilePath()), zipPath))
            return false;
    }
    return true;
}

} // namespace

bool zmZipFolder(const QString &zipPath, const QString &folder)
{
    const QFileInfo source(folder);
    // Tested before the writer opens, because opening truncates the target: a bad source folder
    // leaves an existing archive as it was.
    if (!source.isDir() || !source.isReadable())
        return false;
    const QString target = QFileInfo(zipPath).absoluteFilePath();
    Writer writer(target);
    if (!writer.open())
        return false;
    const QDir root(source.absoluteFilePath());
    if (addTree(writer, root, root, target) && writer.close())
        return true;
    writer.discard();
    return false;
}
