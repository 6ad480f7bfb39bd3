/*
 * Opens a zip archive, turns its central directory into a list of entries and streams the content
 * of one entry at a time. The reader finds the end record near the end of the file, follows it to
 * the directory and parses that whole before any content is read. An entry stream then asks the
 * reader for the entry's data offset and pulls bytes through readAt, copying stored data and
 * inflating deflated data. The order is open on the reader, open on the stream, read until it
 * returns 0 or less, then verified. Both classes report failure by return value and keep the text
 * in m_error.
 */
#include "zmzipreader.h"

#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr quint32 kLocalHeaderSignature = 0x04034b50;
constexpr quint32 kCentralHeaderSignature = 0x02014b50;
constexpr quint32 kEndSignature = 0x06054b50;
constexpr quint32 kZip64EndSignature = 0x06064b50;
constexpr quint32 kZip64LocatorSignature = 0x07064b50;
constexpr quint32 kDigitalSignatureSignature = 0x05054b50;
// The fixed parts of the records; names, extra fields and comments of variable length come after
// them and are bounds-checked separately.
constexpr int kEndSize = 22;
constexpr int kZip64LocatorSize = 20;
constexpr int kZip64EndSize = 56;
constexpr int kCentralHeaderSize = 46;
constexpr int kLocalHeaderSize = 30;
// 1 GiB, which also keeps the directory size within the int that QByteArray takes.
constexpr quint64 kMaxCentralDirectory = quint64(1) << 30;
constexpr qint64 kInputChunk = 1024 * 1024;

// The le helpers accept unaligned pointers, since record fields fall at odd addresses too. They
// check no bounds: the caller must know that the bytes are there.
quint16 le16(const char *p)
{
    return qFromLittleEndian<quint16>(p);
}

quint32 le32(const char *p)
{
    return qFromLittleEndian<quint32>(p);
}

quint64 le64(const char *p)
{
    return qFromLittleEndian<quint64>(p);
}

} // namespace

ZmZipReader::~ZmZipReader()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

// Returns false in every case, so a check can record its error and leave in one statement.
bool ZmZipReader::fail(const QString &error)
{
    m_error = error;
    return false;
}

// Fills the whole length or fails. pread takes its offset as an argument, so no file position is
// shared between the directory parser and the entry streams. The offset is compared with m_size
// before the subtraction, which therefore cannot wrap: with 100 bytes, offset 90 and length 20, 20
// > 10 fails.
bool ZmZipReader::readAt(quint64 offset, char *data, qint64 length)
{
    if (length < 0 || offset > m_size || quint64(length) > m_size - offset)
        return fail(QStringLiteral("read beyond the end of the archive"));
    while (length > 0) {
        const ssize_t n = ::pread(m_fd, data, size_t(length), off_t(offset));
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means end of file although the range was inside m_size: the file has shrunk since
        // open measured it.
        if (n <= 0)
            return fail(n < 0 ? QString::fromLocal8Bit(std::strerror(errno))
                              : QStringLiteral("archive shorter than expected"));
        data += n;
        offset += quint64(n);
        length -= n;
    }
    return true;
}

bool ZmZipReader::open(const QString &path)
{
    m_fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (m_fd < 0)
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    // st_size bounds every later read, and it is meaningful as a content length for a regular
    // file. On failure the descriptor stays in m_fd for the destructor to close.
    if (::fstat(m_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return fail(QStringLiteral("not a regular file"));
    m_size = quint64(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
    ::posix_fadvise(m_fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
    return readCentralDirectory();
}

bool ZmZipReader::readCentralDirectory()
{
    if (m_size < quint64(kEndSize))
        return fail(QStringLiteral("too short for an archive"));

    // The end record sits in the last 22 bytes plus at most 64 KiB of comment.
    const quint64 tailSize = qMin<quint64>(m_size, kEndSize + 0xffff + kZip64LocatorSize);
    // At most 22 + 65535 + 20 = 65577 bytes. The last 20 make room for a zip64 locator: behind the
    // longest comment the end record starts at index 20, with the locator just before it.
    QByteArray tail(int(tailSize), Qt::Uninitialized);
    if (!readAt(m_size - tailSize, tail.data(), tail.size()))
        return false;
    // The comment may itself hold the signature, even a whole end record: the
    // record whose comment reaches exactly the end of the file is the real
    // one. Only when there is none (bytes appended after the archive) does
    // the last record whose comment fits count.
    int end = -1;
    int fallback = -1;
    // Starts at the last position where 22 bytes still fit, so the comment length at i + 20 is
    // inside the buffer.
    for (int i = tail.size() - kEndSize; i >= 0; --i) {
        if (le32(tail.constData() + i) != kEndSignature)
            continue;
        // In a 100-byte tail, a record at 70 with a comment of 8 ends at 70 + 22 + 8 = 100 and is
        // taken.
        const int recordEnd = i + kEndSize + le16(tail.constData() + i + 20);
        if (recordEnd == tail.size()) {
            end = i;
            break;
        }
        // Scanning backwards, the first match is the last one in the file; later matches must not
        // replace it.
        if (recordEnd < tail.size() && fallback < 0)
            fallback = i;
    }
    if (end < 0)
        end = fallback;
    if (end < 0)
        return fail(QStringLiteral("no end of central directory"));
    const char *e = tail.constData() + end;
    const quint64 endOffset = m_size - tailSize + quint64(end);
    // A zip64 archive may hold 0xffff in both entry counts here. They are equal, so it passes, and
    // the real count is read from the zip64 record below.
    if (le16(e + 4) != 0 || le16(e + 6) != 0 || le16(e + 8) != le16(e + 10))
        return fail(QStringLiteral("archives split over several disks are not supported"));
    quint64 count = le16(e + 10);
    quint64 cdSize = le32(e + 12);
    quint64 cdOffset = le32(e + 16);
    quint64 cdEnd = endOffset; // where the central directory must end
    // Packers that write no zip64 record store a count of more than 65535
    // entries cut to 16 bits. Such a count is taken modulo 2^16 below: the
    // directory must then parse, entry after entry, exactly to its end.
    bool countMayWrap = true;

    if (end >= kZip64LocatorSize && le32(e - kZip64LocatorSize) == kZip64LocatorSignature) {
        const char *loc = e - kZip64LocatorSize;
        const quint64 zip64EndOffset = le64(loc + 8);
        if (le32(loc + 4) != 0 || le32(loc + 16) > 1)
            return fail(QStringLiteral("archives split over several disks are not supported"));
        char z[kZip64EndSize];
        if (!readAt(zip64EndOffset, z, kZip64EndSize) || le32(z) != kZip64EndSignature)
            return fail(QStringLiteral("damaged zip64 end of central directory"));
        if (le32(z + 16) != 0 || le32(z + 20) != 0 || le64(z + 24) != le64(z + 32))
            return fail(QStringLiteral("archives split over several disks are not supported"));
        count = le64(z + 32);
        cdSize = le64(z + 40);
        cdOffset = le64(z + 48);
        // The zip64 record stands between the directory and the locator, so the directory has to
        // end where that record begins, not at the ordinary end record.
        cdEnd = zip64EndOffset;
        countMayWrap = false;
    }

    // cdSize is tested first so that the subtraction cannot wrap. With cdEnd 5000, cdSize 300 and
    // cdOffset 4600 the check passes (4600 <= 4700) and m_base becomes 100.
    if (cdSize > cdEnd || cdOffset > cdEnd - cdSize)
        return fail(QStringLiteral("central directory outside the archive"));
    // Data put before the archive (a self-extracting stub) shifts every offset.
    m_base = cdEnd - cdSize - cdOffset;
    // A header takes at least 46 bytes, so a directory of 460 bytes can hold no more than 10
    // entries. This bounds the count before memory is reserved for it and keeps it within int.
    if (cdSize > kMaxCentralDirectory || count > cdSize / kCentralHeaderSize)
        return fail(QStringLiteral("central directory too large for its entries"));
    // Refused before the directory is loaded. m_tooManyEntries sets this case apart from a damaged
    // archive.
    if (count > m_maxEntries) {
        m_tooManyEntries = true;
        return fail(QStringLiteral("more than %1 entries").arg(m_maxEntries));
    }

    QByteArray cd(int(cdSize), Qt::Uninitialized);
    if (!readAt(m_base + cdOffset, cd.data(), cd.size()))
        return false;
    m_entries.clear();
    m_entries.reserve(int(count));
    const char *p = cd.constData();
    const char *const stop = p + cd.size();
    // Ends only by break or return. Example of a wrapped count: 70000 entries are recorded as
    // 70000 - 65536 = 4464; the loop goes on past 4464 while headers follow, and the final check
    // accepts because 70000 & 0xffff is 4464.
    for (quint64 i = 0;; ++i) {
        if (i >= count) {
            // Past the recorded count only while the count may have wrapped
            // and another whole central header follows.
            if (!countMayWrap || stop - p < kCentralHeaderSize || le32(p) != kCentralHeaderSignature)
                break;
        }
        if (stop - p < kCentralHeaderSize || le32(p) != kCentralHeaderSignature)
            return fail(QStringLiteral("damaged central directory"));
        // A wrapped count can pass the earlier limit check, so the limit is applied again to the
        // entries really parsed.
        if (i >= m_maxEntries) {
            m_tooManyEntries = true;
            return fail(QStringLiteral("more than %1 entries").arg(m_maxEntries));
        }
        const quint16 flags = le16(p + 8);
        const int nameLength = le16(p + 28);
        const int extraLength = le16(p + 30);
        const int commentLength = le16(p + 32);
        // Must come before the name and extra field are touched, as their lengths are taken from
        // the file. The sum is at most 46 + 3 * 65535, well within int.
        if (stop - p < kCentralHeaderSize + nameLength + extraLength + commentLength)
            return fail(QStringLiteral("damaged central directory"));
        ZmZipEntry entry;
        entry.encrypted = flags & 0x0001;
        entry.utf8Name = flags & 0x0800;
        entry.method = le16(p + 10);
        entry.crc = le32(p + 16);
        entry.compressedSize = le32(p + 20);
        entry.size = le32(p + 24);
        const quint16 disk = le16(p + 34);
        entry.externalAttr = le32(p + 38);
        entry.localHeaderOffset = le32(p + 42);
        // Copies the bytes, so the entry does not depend on the directory buffer, which is gone
        // when this method returns.
        entry.name = QByteArray(p + kCentralHeaderSize, nameLength);

        // Sizes and offset too large for 32 bits are in the zip64 extra field,
        // in this order, each only when its 32-bit field is all ones.
        const bool bigSize = entry.size == 0xffffffffu;
        const bool bigCompressed = entry.compressedSize == 0xffffffffu;
        const bool bigOffset = entry.localHeaderOffset == 0xffffffffu;
        if (bigSize || bigCompressed || bigOffset) {
            const char *x = p + kCentralHeaderSize + nameLength;
            const char *const xEnd = x + extraLength;
            bool found = false;
            // Walks records of a 2-byte id, a 2-byte length and the data. Each step moves at least
            // 4 bytes, so records of length zero cannot stall it.
            while (xEnd - x >= 4) {
                const quint16 id = le16(x);
                const int length = le16(x + 2);
                if (xEnd - x - 4 < length)
                    break;
                if (id == 0x0001) {
                    const char *v = x + 4;
                    const char *const vEnd = v + length;
                    // Takes the next 8 bytes and moves on, so the order of the calls below decides
                    // which value goes where. If only the offset is all ones, the first 8 bytes
                    // are the offset.
                    auto take = [&](quint64 *field) {
                        if (vEnd - v < 8)
                            return false;
                        *field = le64(v);
                        v += 8;
                        return true;
                    };
                    found = (!bigSize || take(&entry.size)) && (!bigCompressed || take(&entry.compressedSize))
                        && (!bigOffset || take(&entry.localHeaderOffset));
                    break;
                }
                x += 4 + length;
            }
            if (!found)
                return fail(QStringLiteral("damaged zip64 entry sizes"));
        }
        // 0xffff is the zip64 mark for a disk number kept in the extra field; it is accepted
        // without reading that number.
        if (disk != 0 && disk != 0xffff)
            return fail(QStringLiteral("archives split over several disks are not supported"));
        m_entries.append(entry);
        p += kCentralHeaderSize + nameLength + extraLength + commentLength;
    }
    // The directory holds exactly the entries counted: anything left over
    // means the count is wrong, and entries would go missing unnoticed. Only
    // a digital signature record may close the directory.
    if (p != stop) {
        // The record is a 4-byte signature, a 2-byte length and the data: a length of 10 must
        // leave exactly 16 bytes.
        if (stop - p < 6 || le32(p) != kDigitalSignatureSignature || stop - p != 6 + le16(p + 4))
            return fail(QStringLiteral("central directory holds more than its entry count"));
    }
    // More entries than counted: only a count that wrapped at 16 bits.
    if (quint64(m_entries.size()) != count && (quint64(m_entries.size()) & 0xffff) != count)
        return fail(QStringLiteral("central directory holds more than its entry count"));
    return true;
}

// Finds where the content starts. The name and extra lengths come from the local header because
// they may differ from those in the central directory. A header at 100 with a name of 8 and no
// extra field gives 100 + 30 + 8 = 138.
bool ZmZipReader::dataOffset(const ZmZipEntry &entry, quint64 *offset)
{
    char h[kLocalHeaderSize];
    // m_base never exceeds m_size, so the subtraction is sound, while adding an unchecked zip64
    // offset to m_base could wrap.
    if (entry.localHeaderOffset > m_size - m_base)
        return fail(QStringLiteral("entry outside the archive"));
    const quint64 at = m_base + entry.localHeaderOffset;
    if (!readAt(at, h, kLocalHeaderSize) || le32(h) != kLocalHeaderSignature)
        return fail(QStringLiteral("damaged local header"));
    if (le16(h + 8) != entry.method)
        return fail(QStringLiteral("local header disagrees with the central directory"));
    const quint64 start = at + kLocalHeaderSize + le16(h + 26) + le16(h + 28);
    if (start > m_size || entry.compressedSize > m_size - start)
        return fail(QStringLiteral("entry data outside the archive"));
    *offset = start;
    return true;
}

ZmZipEntryStream::ZmZipEntryStream(ZmZipReader &zip, const ZmZipEntry &entry)
    : m_zip(zip)
    , m_entry(entry)
{
}

// inflateEnd may run only after a successful inflateInit2, which m_inflating records.
ZmZipEntryStream::~ZmZipEntryStream()
{
    if (m_inflating)
        inflateEnd(&m_z);
}

// Returns -1, the failure value of read, whereas 0 means that no more data follows.
qint64 ZmZipEntryStream::fail(const QString &error)
{
    m_error = error;
    return -1;
}

bool ZmZipEntryStream::open()
{
    if (m_entry.encrypted) {
        m_error = QStringLiteral("encrypted entry");
        return false;
    }
    if (m_entry.method != 0 && m_entry.method != Z_DEFLATED) {
        m_error = QStringLiteral("unsupported compression method %1").arg(m_entry.method);
        return false;
    }
    if (!m_zip.dataOffset(m_entry, &m_dataOffset)) {
        m_error = m_zip.errorString();
        return false;
    }
    m_crc = quint32(crc32(0, nullptr, 0));
    if (m_entry.method == 0)
        return true;
    // With m_streamEnded set, read returns 0 at once and verified still compares the size and CRC.
    if (m_entry.size == 0 && m_entry.compressedSize == 0) {
        m_streamEnded = true; // some packers store an empty file as no data at all
        return true;
    }
    // Negative window bits select raw deflate: zip data has no zlib header or checksum, so the CRC
    // is kept in read instead.
    if (inflateInit2(&m_z, -MAX_WBITS) != Z_OK) {
        m_error = QStringLiteral("cannot start inflating");
        return false;
    }
    m_inflating = true;
    // Large entries share a 1 MiB window, while one of 300 compressed bytes gets a buffer of 300.
    m_input.resize(int(qMin<quint64>(kInputChunk, qMax<quint64>(m_entry.compressedSize, 1))));
    return true;
}

// Returns the number of bytes, 0 at the end or -1 on failure. Bytes are handed out before the CRC
// of the whole entry is known, so the caller must treat them as provisional until verified returns
// true.
qint64 ZmZipEntryStream::read(char *data, qint64 capacity)
{
    const qint64 n = m_entry.method == 0 ? readStored(data, capacity) : readDeflated(data, capacity);
    if (n > 0) {
        m_crc = quint32(crc32_z(m_crc, reinterpret_cast<const Bytef *>(data), size_t(n)));
        m_produced += quint64(n);
    }
    return n;
}

qint64 ZmZipEntryStream::readStored(char *data, qint64 capacity)
{
    if (m_entry.compressedSize != m_entry.size)
        return fail(QStringLiteral("stored entry with two different sizes"));
    // Never takes more than remains, so m_produced cannot pass the size: 10 bytes read with a
    // capacity of 4 come as 4, 4, 2, then 0.
    const qint64 n = qint64(qMin<quint64>(quint64(capacity), m_entry.size - m_produced));
    if (n > 0 && !m_zip.readAt(m_dataOffset + m_produced, data, n))
        return fail(m_zip.errorString());
    return n;
}

qint64 ZmZipEntryStream::readDeflated(char *data, qint64 capacity)
{
    if (m_streamEnded)
        return 0;
    // One byte beyond the recorded size is asked for, so that an entry longer
    // than it says is noticed instead of cut short.
    const quint64 room = qMin<quint64>(quint64(capacity), m_entry.size - m_produced + 1);
    // Capped at 1 GiB to fit zlib's uInt. For a size of 10 and a large buffer, 11 bytes are
    // requested. If the capacity is exactly 10, the next call requests 1 more, which lets inflate
    // reach the end mark and return 0 bytes.
    const uInt want = uInt(qMin<quint64>(room, 0x40000000u));
    m_z.next_out = reinterpret_cast<Bytef *>(data);
    m_z.avail_out = want;
    while (m_z.avail_out > 0) {
        // Refills only once zlib has used up the input. next_in points into m_input between calls,
        // so the buffer must not be resized or overwritten earlier.
        if (m_z.avail_in == 0 && m_consumed < m_entry.compressedSize) {
            const qint64 n = qint64(qMin<quint64>(quint64(m_input.size()), m_entry.compressedSize - m_consumed));
            if (!m_zip.readAt(m_dataOffset + m_consumed, m_input.data(), n))
                return fail(m_zip.errorString());
            m_consumed += quint64(n);
            m_z.next_in = reinterpret_cast<Bytef *>(m_input.data());
            m_z.avail_in = uInt(n);
        }
        const uInt before = m_z.avail_out;
        const int rc = inflate(&m_z, Z_NO_FLUSH);
        // Bytes produced in this last step are still returned below; the next call then reports
        // the end.
        if (rc == Z_STREAM_END) {
            m_streamEnded = true;
            break;
        }
        // Z_BUF_ERROR means no progress was possible. With all compressed bytes handed over, the
        // data was cut off; if more remains in the archive, the loop refills and tries again.
        if (rc == Z_BUF_ERROR && m_z.avail_in == 0 && m_consumed >= m_entry.compressedSize)
            return fail(QStringLiteral("compressed data ends early"));
        if (rc != Z_OK && rc != Z_BUF_ERROR)
            return fail(QStringLiteral("damaged compressed data"));
        // Without this, a call that neither writes output nor runs out of input would repeat
        // forever.
        if (rc == Z_BUF_ERROR && before == m_z.avail_out && m_z.avail_in > 0)
            return fail(QStringLiteral("damaged compressed data"));
    }
    const qint64 n = qint64(want) - qint64(m_z.avail_out);
    if (m_produced + quint64(n) > m_entry.size)
        return fail(QStringLiteral("entry longer than its recorded size"));
    return n;
}

// Meaningful once read has returned 0. A deflated entry must also have reached its end mark,
// because size and CRC can already match before it; stored data has no such mark.
bool ZmZipEntryStream::verified() const
{
    if (m_entry.method != 0 && !m_streamEnded)
        return false;
    return m_produced == m_entry.size && m_crc == m_entry.crc;
}
