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

// Writes an archive whose first entry `zerosName` holds `zerosSize` zero
// bytes (deflated fast, so a gigabyte takes about a megabyte), followed by
// `after`. Returns false when QuaZip refused.
bool zmWriteTestZipWithZeros(const QString &path, const QString &zerosName, qint64 zerosSize,
                             const ZmTestZipEntries &after = {});
