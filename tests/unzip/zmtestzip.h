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
