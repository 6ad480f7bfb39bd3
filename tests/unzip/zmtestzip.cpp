/*
 * Writes zip archives for tests, both well-formed ones and ones with chosen defects. Two writers
 * go through QuaZip, using its raw mode where an entry's header must disagree with its data. The
 * zip64 writer instead has zmBuildRawZip lay out every byte by hand and return the positions of
 * the headers, which the zmPatch functions then use to overwrite fields in place. Patching keeps
 * the length, so the recorded positions stay valid from one patch to the next. The writers that
 * take a path return false at the first failure and may leave a partial archive there.
 */
#include "zmtestzip.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <quazip/quacrc32.h>

#include <QDateTime>
#include <QFile>
#include <QtEndian>

#include <zlib.h>

namespace {
constexpr int kMethodDeflate = 8;

// Raw deflate data (no zlib header), as zip entries hold it.
QByteArray rawDeflate(const QByteArray &data)
{
    z_stream z{};
    // Negative window bits make zlib leave out its header and checksum; with them a zip reader
    // could not inflate the entry.
    if (deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // Room for the worst case, so that a single deflate() call with Z_FINISH can reach the end of
    // the stream.
    QByteArray out(int(deflateBound(&z, uLong(data.size()))), Qt::Uninitialized);
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(int(z.total_out));
    deflateEnd(&z);
    return rc == Z_STREAM_END ? out : QByteArray();
}

quint32 crcOf(const QByteArray &data)
{
    return quint32(crc32(0, reinterpret_cast<const Bytef *>(data.constData()), uInt(data.size())));
}

void put16(QByteArray &out, quint16 v)
{
    char b[2];
    qToLittleEndian(v, b);
    // The length is given because the bytes may hold zeros, at which an append of a plain C string
    // would stop.
    out.append(b, 2);
}

void put32(QByteArray &out, quint32 v)
{
    char b[4];
    qToLittleEndian(v, b);
    out.append(b, 4);
}

void put64(QByteArray &out, quint64 v)
{
    char b[8];
    qToLittleEndian(v, b);
    out.append(b, 8);
}
} // namespace

bool zmWriteTestZip(const QString &path, const ZmTestZipEntries &entries, const ZmTestZipOptions &options)
{
    QuaZip zip(path);
    // Settled before any entry is opened, as names are encoded when the entry's header is written.
    if (options.utf8Flag)
        zip.setUtf8Enabled(true);
    else
        zip.setFileNameCodec(options.nameCodec.constData());
    if (!zip.open(QuaZip::mdCreate))
        return false;

    for (const ZmTestZipEntry &e : entries) {
        QuaZipNewInfo info(e.name);
        info.dateTime = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
        // The upper 16 bits hold the Unix mode, here a regular file with rw-r--r--. The folder
        // case below also sets 0x10, the DOS directory bit.
        info.externalAttr = 0100644u << 16;
        QuaZipFile file(&zip);
        bool opened = false;
        switch (e.kind) {
        case ZmTestZipEntry::File:
        case ZmTestZipEntry::Folder:
            if (e.kind == ZmTestZipEntry::Folder)
                info.externalAttr = (040755u << 16) | 0x10;
            opened = file.open(QIODevice::WriteOnly, info);
            break;
        // The entry's data serves as the link target; only the mode marks it as a link.
        case ZmTestZipEntry::Symlink:
            info.externalAttr = 0120777u << 16;
            opened = file.open(QIODevice::WriteOnly, info);
            break;
        // Raw mode (the last argument) makes QuaZip record the CRC and size it is given instead of
        // computing them. The data is stored intact with its true size, so only the flipped CRC is
        // wrong.
        case ZmTestZipEntry::BadCrc: {
            info.uncompressedSize = ulong(e.data.size());
            const quint32 crc = QuaCrc32().calculate(e.data);
            opened = file.open(QIODevice::WriteOnly, info, nullptr, crc ^ 0x5a5a5a5au, 0, 0, true);
            break;
        }
        // The data is written as it stands under a header that says deflate, so a reader tries to
        // inflate bytes that were never compressed.
        case ZmTestZipEntry::BadDeflate:
            info.uncompressedSize = ulong(e.data.size() * 4);
            opened = file.open(QIODevice::WriteOnly, info, nullptr, 0x12345678u, kMethodDeflate, 0, true);
            break;
        case ZmTestZipEntry::Stored:
            opened = file.open(QIODevice::WriteOnly, info, nullptr, 0, 0, 0);
            break;
        case ZmTestZipEntry::DeflatedBadCrc:
        case ZmTestZipEntry::DeflatedLonger:
        case ZmTestZipEntry::DeflatedShorter:
        case ZmTestZipEntry::DeflatedCut:
        // These kinds share a valid CRC, size and deflate stream, and each spoils one thing. For
        // 100 bytes of data, DeflatedLonger declares 50, so the stream yields more than promised;
        // DeflatedShorter declares 200, so it ends early. DeflatedCut and DeflatedNoData keep the
        // true header and lose data further down.
        case ZmTestZipEntry::DeflatedNoData: {
            quint32 crc = crcOf(e.data);
            info.uncompressedSize = ulong(e.data.size());
            if (e.kind == ZmTestZipEntry::DeflatedBadCrc)
                crc ^= 0x5a5a5a5au;
            else if (e.kind == ZmTestZipEntry::DeflatedLonger)
                info.uncompressedSize = ulong(e.data.size() / 2);
            else if (e.kind == ZmTestZipEntry::DeflatedShorter)
                info.uncompressedSize = ulong(e.data.size() * 2);
            opened = file.open(QIODevice::WriteOnly, info, nullptr, crc, kMethodDeflate, 0, true);
            break;
        }
        }
        if (!opened)
            return false;
        QByteArray data = e.data;
        // Raw mode does not compress, so the stream is made here. The comparison relies on the
        // enum listing the deflated kinds from DeflatedBadCrc onwards; a kind added after it is
        // compressed too.
        if (e.kind >= ZmTestZipEntry::DeflatedBadCrc && e.kind != ZmTestZipEntry::DeflatedNoData) {
            data = rawDeflate(e.data);
            if (data.isEmpty())
                return false;
            if (e.kind == ZmTestZipEntry::DeflatedCut)
                data.truncate(data.size() / 2);
        }
        if (!data.isEmpty() && file.write(data) != data.size())
            return false;
        file.close();
        // close() returns nothing, so an error in finishing the entry shows only here.
        if (file.getZipError() != 0)
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
}

// Packs zerosSize zero bytes as the first entry, which gives a small archive with a very large
// content, then appends the other entries in a second pass.
bool zmWriteTestZipWithZeros(const QString &path, const QString &zerosName, qint64 zerosSize,
                             const ZmTestZipEntries &after)
{
    {
        QuaZip zip(path);
        if (!zip.open(QuaZip::mdCreate))
            return false;
        QuaZipFile file(&zip);
        QuaZipNewInfo info(zerosName);
        info.externalAttr = 0100644u << 16;
        if (!file.open(QIODevice::WriteOnly, info, nullptr, 0, kMethodDeflate, 1))
            return false;
        constexpr qint64 kChunk = 1 << 20;
        const QByteArray zeros(int(kChunk), '\0');
        // One shared block keeps memory at 1 MiB whatever the size. For 2.5 MiB the writes are 1,
        // 1 and 0.5 MiB, and left then drops below zero and ends the loop. A size of zero gives an
        // empty entry.
        for (qint64 left = zerosSize; left > 0; left -= kChunk) {
            const qint64 n = qMin(left, kChunk);
            if (file.write(zeros.constData(), n) != n)
                return false;
        }
        file.close();
        if (file.getZipError() != 0)
            return false;
        zip.close();
        if (zip.getZipError() != 0)
            return false;
    }
    if (after.isEmpty())
        return true;
    // The rest is added to the same archive.
    QuaZip zip(path);
    if (!zip.open(QuaZip::mdAdd))
        return false;
    for (const ZmTestZipEntry &e : after) {
        QuaZipNewInfo info(e.name);
        // Only Folder is told apart here; any other kind becomes a regular file with a correct
        // CRC.
        info.externalAttr = (e.kind == ZmTestZipEntry::Folder ? ((040755u << 16) | 0x10) : (0100644u << 16));
        QuaZipFile file(&zip);
        if (!file.open(QIODevice::WriteOnly, info))
            return false;
        if (!e.data.isEmpty() && file.write(e.data) != e.data.size())
            return false;
        file.close();
        if (file.getZipError() != 0)
            return false;
    }
    zip.close();
    return zip.getZipError() == 0;
}

bool zmWriteZip64TestZip(const QString &path, const ZmTestZipEntries &entries)
{
    // An ordinary stored archive with a zip64 end record, whose 32-bit sizes
    // and offsets are then all ones: the real values are in the extra fields.
    ZmRawZipEntries raws;
    for (const ZmTestZipEntry &e : entries) {
        ZmRawZipEntry r;
        r.name = e.name.toUtf8();
        r.content = e.data;
        r.method = 0;
        const quint64 size = quint64(e.data.size());
        // The zip64 field: id 1, payload length, then uncompressed and compressed size, which are
        // equal because the entry is stored. The central copy has 24 bytes instead of 16, as it
        // also carries the header offset.
        put16(r.localExtra, 0x0001);
        put16(r.localExtra, 16);
        put64(r.localExtra, size);
        put64(r.localExtra, size);
        put16(r.centralExtra, 0xcafe); // an unknown field first, then the zip64 one
        put16(r.centralExtra, 0);
        put16(r.centralExtra, 0x0001);
        put16(r.centralExtra, 24);
        put64(r.centralExtra, size);
        put64(r.centralExtra, size);
        put64(r.centralExtra, 0); // the offset, once the builder has placed the entry
        raws << r;
    }
    ZmRawZip zip = zmBuildRawZip(raws, {}, true);
    for (int i = 0; i < raws.size(); ++i) {
        const int local = zip.local.at(i);
        const int central = zip.central.at(i);
        // Version 45 is the one that zip64 needs. The all-ones values that follow send a reader to
        // the extra field for the real ones.
        zmPatch16(zip.bytes, local + 4, 45);
        zmPatch32(zip.bytes, local + 18, 0xffffffffu);
        zmPatch32(zip.bytes, local + 22, 0xffffffffu);
        zmPatch16(zip.bytes, central + 4, (3 << 8) | 45);
        zmPatch16(zip.bytes, central + 6, 45);
        zmPatch32(zip.bytes, central + 20, 0xffffffffu);
        zmPatch32(zip.bytes, central + 24, 0xffffffffu);
        zmPatch32(zip.bytes, central + 42, 0xffffffffu);
        // The name starts 46 bytes into the central header. In the extra data the offset comes
        // after 4 bytes of unknown field, 4 of zip64 field header and two 8-byte sizes, hence 24.
        // With a 5-byte name it lies at central + 75.
        zmPatch64(zip.bytes, central + 46 + raws.at(i).name.size() + 24, quint64(local));
    }

    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(zip.bytes) == zip.bytes.size();
}

// Local headers and data go straight to the output while the directory grows in its own buffer, to
// be appended once its position is known. Flags, method and extra fields are written as given,
// without checking that they agree.
ZmRawZip zmBuildRawZip(const ZmRawZipEntries &entries, const QByteArray &comment, bool zip64End)
{
    ZmRawZip zip;
    QByteArray &out = zip.bytes;
    QByteArray directory;
    for (const ZmRawZipEntry &e : entries) {
        // Any method other than deflate leaves the content as it is under that method number. The
        // CRC is taken over the uncompressed content either way.
        const QByteArray data = e.method == kMethodDeflate ? rawDeflate(e.content) : e.content;
        const quint32 crc = crcOf(e.content);
        zip.local << out.size();
        put32(out, 0x04034b50);
        put16(out, 20);
        put16(out, e.flags);
        put16(out, e.method);
        put32(out, 0);
        put32(out, crc);
        put32(out, quint32(data.size()));
        put32(out, quint32(e.content.size()));
        put16(out, quint16(e.name.size()));
        put16(out, quint16(e.localExtra.size()));
        out.append(e.name);
        out.append(e.localExtra);
        const int offset = zip.local.last();
        out.append(data);

        zip.central << directory.size(); // made absolute below
        put32(directory, 0x02014b50);
        // The upper byte 3 names Unix as the host, which tells readers to take a file mode from
        // the external attributes.
        put16(directory, (3 << 8) | 20);
        put16(directory, 20);
        put16(directory, e.flags);
        put16(directory, e.method);
        put32(directory, 0);
        put32(directory, crc);
        put32(directory, quint32(data.size()));
        put32(directory, quint32(e.content.size()));
        put16(directory, quint16(e.name.size()));
        put16(directory, quint16(e.centralExtra.size()));
        put16(directory, 0);
        put16(directory, 0);
        put16(directory, 0);
        put32(directory, e.externalAttr);
        put32(directory, quint32(offset));
        directory.append(e.name);
        directory.append(e.centralExtra);
    }
    zip.directory = out.size();
    // With a directory starting at 200, a header recorded at 60 ends up at 260.
    for (int &at : zip.central)
        at += zip.directory;
    out.append(directory);
    const quint64 count = quint64(entries.size());
    if (zip64End) {
        zip.zip64End = out.size();
        put32(out, 0x06064b50);
        // Size of the rest of this record, without the signature and this field: 2 + 2 + 4 + 4 + 4
        // × 8 = 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, count);
        put64(out, count);
        put64(out, quint64(directory.size()));
        put64(out, quint64(zip.directory));
        // The locator, which must sit directly before the ordinary end record, since readers find
        // it by stepping back from there. It points to the zip64 record.
        put32(out, 0x07064b50);
        put32(out, 0);
        put64(out, quint64(zip.zip64End));
        put32(out, 1);
    }
    zip.end = out.size();
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    // All ones here mean that the value stands in the zip64 record.
    put16(out, zip64End ? 0xffff : quint16(count));
    put16(out, zip64End ? 0xffff : quint16(count));
    put32(out, zip64End ? 0xffffffffu : quint32(directory.size()));
    put32(out, zip64End ? 0xffffffffu : quint32(zip.directory));
    put16(out, quint16(comment.size()));
    out.append(comment);
    return zip;
}

// Overwrites in place, without a bounds check: the whole value must fit inside the array at the
// given position.
void zmPatch16(QByteArray &bytes, int at, quint16 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void zmPatch32(QByteArray &bytes, int at, quint32 value)
{
    qToLittleEndian(value, bytes.data() + at);
}

void zmPatch64(QByteArray &bytes, int at, quint64 value)
{
    qToLittleEndian(value, bytes.data() + at);
}
