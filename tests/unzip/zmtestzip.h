#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

// Builds zip archives for the tests, including forms no honest packer makes.
struct ZmTestZipEntry
{
    enum Kind {
        File,       // deflated file
        Folder,     // folder entry (name ends with "/")
        Symlink,    // Unix symbolic link; data is the link target
        BadCrc,     // stored file whose recorded CRC does not match its data
        BadDeflate, // "deflated" file whose compressed data is garbage
        Stored,     // file stored without compression
        DeflatedBadCrc, // deflated file whose recorded CRC does not match its data
        DeflatedLonger, // deflated file holding more than its recorded size
        DeflatedShorter, // deflated file holding less than its recorded size
        DeflatedCut, // deflated file whose compressed data stops half-way
        DeflatedNoData, // empty "deflated" file without any compressed data
    };
    QString name;
    QByteArray data;
    Kind kind = File;
};
using ZmTestZipEntries = QVector<ZmTestZipEntry>;

struct ZmTestZipOptions
{
    // Codec of the entry names; ignored when utf8Flag is set.
    QByteArray nameCodec = "UTF-8";
    // Store the names as UTF-8 with the UTF-8 flag set.
    bool utf8Flag = false;
};

// Writes the archive; returns false when QuaZip refused.
bool zmWriteTestZip(const QString &path, const ZmTestZipEntries &entries,
                    const ZmTestZipOptions &options = {});

// Writes the files (File entries only, stored) as an archive in zip64 form:
// every size and offset in the central directory comes from the zip64 extra
// field, and the end record is the zip64 one.
bool zmWriteZip64TestZip(const QString &path, const ZmTestZipEntries &entries);

// Writes an archive whose first entry `zerosName` holds `zerosSize` zero
// bytes (deflated fast, so a gigabyte takes about a megabyte), followed by
// `after`. Returns false when QuaZip refused.
bool zmWriteTestZipWithZeros(const QString &path, const QString &zerosName, qint64 zerosSize,
                             const ZmTestZipEntries &after = {});

// One entry of a hand-made archive (zmBuildRawZip). Every header field is
// written from here, so a test can patch the bytes afterwards at the offsets
// the builder reports.
struct ZmRawZipEntry
{
    QByteArray name;
    QByteArray content;
    quint16 method = 8; // 8: content is deflated; any other method stores it as it is
    quint16 flags = 0x0800;
    quint32 externalAttr = 0100644u << 16;
    QByteArray centralExtra;
    QByteArray localExtra;
};
using ZmRawZipEntries = QVector<ZmRawZipEntry>;

struct ZmRawZip
{
    QByteArray bytes;
    QVector<int> local;   // where each entry's local header starts
    QVector<int> central; // where each entry's central header starts
    int directory = 0;    // where the central directory starts
    int zip64End = -1;    // where the zip64 end record starts, when there is one
    int end = 0;          // where the end record starts
};

// Builds the archive in memory; with zip64End the end record points to a
// zip64 end record (through its locator) that holds the real values.
ZmRawZip zmBuildRawZip(const ZmRawZipEntries &entries, const QByteArray &comment = {},
                       bool zip64End = false);

// Little-endian field writers for patching hand-made archives.
void zmPatch16(QByteArray &bytes, int at, quint16 value);
void zmPatch32(QByteArray &bytes, int at, quint32 value);
void zmPatch64(QByteArray &bytes, int at, quint64 value);
