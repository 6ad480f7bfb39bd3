#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <zlib.h>

// One entry of a zip archive's central directory.
struct ZmZipEntry
{
    QByteArray name; // as stored; UTF-8 when utf8Name is set
    bool utf8Name = false;
    bool encrypted = false;
    quint16 method = 0; // 0 stored, 8 deflated
    quint32 crc = 0;
    quint64 compressedSize = 0;
    quint64 size = 0;
    quint64 localHeaderOffset = 0;
    quint32 externalAttr = 0;

    bool isSymbolicLink() const { return ((externalAttr >> 16) & 0170000u) == 0120000u; }
};

// Reads a zip archive: its central directory once, then any entry's raw data
// by offset. Nothing is trusted: every size and offset is checked against the
// file before it is used.
class ZmZipReader
{
public:
    ZmZipReader() = default;
    ~ZmZipReader();
    ZmZipReader(const ZmZipReader &) = delete;
    ZmZipReader &operator=(const ZmZipReader &) = delete;

    // An archive of more entries than this (folders count) fails to open,
    // before its central directory is read when its end record says so, and
    // as soon as the count is passed when the recorded count wrapped. Set
    // before open; no limit by default.
    void setMaxEntries(quint64 maxEntries) { m_maxEntries = maxEntries; }
    // After a failed open: the archive holds more entries than allowed.
    bool tooManyEntries() const { return m_tooManyEntries; }

    // Opens the archive and reads its whole central directory.
    bool open(const QString &path);
    QString errorString() const { return m_error; }
    const QVector<ZmZipEntry> &entries() const { return m_entries; }

    // Where the entry's stored data starts, after its local header is checked.
    bool dataOffset(const ZmZipEntry &entry, quint64 *offset);
    // Reads exactly `length` bytes at `offset` of the archive.
    bool readAt(quint64 offset, char *data, qint64 length);

private:
    bool fail(const QString &error);
    bool readCentralDirectory();

    int m_fd = -1;
    quint64 m_size = 0;
    quint64 m_base = 0; // bytes before the archive proper (self-extracting stubs)
    QVector<ZmZipEntry> m_entries;
    QString m_error;
    quint64 m_maxEntries = ~quint64(0);
    bool m_tooManyEntries = false;
};

// The content of one entry, in pieces, checked against the size and CRC the
// central directory records. A deflated entry never yields more than its
// recorded size.
class ZmZipEntryStream
{
public:
    ZmZipEntryStream(ZmZipReader &zip, const ZmZipEntry &entry);
    ~ZmZipEntryStream();
    ZmZipEntryStream(const ZmZipEntryStream &) = delete;
    ZmZipEntryStream &operator=(const ZmZipEntryStream &) = delete;

    bool open();
    // Fills up to `capacity` bytes; returns the count, 0 at the end of the
    // entry, -1 when the data is damaged or unreadable.
    qint64 read(char *data, qint64 capacity);
    // After read returned 0: the whole entry came out with the recorded CRC.
    bool verified() const;
    QString errorString() const { return m_error; }

private:
    qint64 fail(const QString &error);
    qint64 readStored(char *data, qint64 capacity);
    qint64 readDeflated(char *data, qint64 capacity);

    ZmZipReader &m_zip;
    const ZmZipEntry &m_entry;
    quint64 m_dataOffset = 0;
    quint64 m_consumed = 0; // compressed bytes taken from the archive
    quint64 m_produced = 0; // content bytes handed out
    quint32 m_crc = 0;
    bool m_inflating = false;
    bool m_streamEnded = false;
    z_stream m_z{};
    QByteArray m_input;
    QString m_error;
};
