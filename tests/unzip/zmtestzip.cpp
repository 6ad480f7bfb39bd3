#include "zmtestzip.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipnewinfo.h>

#include <quazip/quacrc32.h>

#include <QDateTime>

namespace {
constexpr int kMethodDeflate = 8;
}

bool zmWriteTestZip(const QString &path, const ZmTestZipEntries &entries, const ZmTestZipOptions &options)
{
    QuaZip zip(path);
    if (options.utf8Flag)
        zip.setUtf8Enabled(true);
    else
        zip.setFileNameCodec(options.nameCodec.constData());
    if (!zip.open(QuaZip::mdCreate))
        return false;

    for (const ZmTestZipEntry &e : entries) {
        QuaZipNewInfo info(e.name);
        info.dateTime = QDateTime(QDate(2024, 3, 1), QTime(9, 30));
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
        case ZmTestZipEntry::Symlink:
            info.externalAttr = 0120777u << 16;
            opened = file.open(QIODevice::WriteOnly, info);
            break;
        case ZmTestZipEntry::BadCrc: {
            info.uncompressedSize = ulong(e.data.size());
            const quint32 crc = QuaCrc32().calculate(e.data);
            opened = file.open(QIODevice::WriteOnly, info, nullptr, crc ^ 0x5a5a5a5au, 0, 0, true);
            break;
        }
        case ZmTestZipEntry::BadDeflate:
            info.uncompressedSize = ulong(e.data.size() * 4);
            opened = file.open(QIODevice::WriteOnly, info, nullptr, 0x12345678u, kMethodDeflate, 0, true);
            break;
        }
        if (!opened)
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
