#include "zmunzipthread.h"

#include <quazip/quazip.h>
#include <quazip/quazipfile.h>
#include <quazip/quazipfileinfo.h>

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QStringList>
#include <QTextCodec>

namespace {

Q_LOGGING_CATEGORY(lcUnzip, "zm.utils.unzip")

constexpr qint64 kChunkSize = 256 * 1024;
void (*g_chunkHook)(ZmUnzipThread *) = nullptr;

// Entry names stored without the UTF-8 flag: archives made by macOS and Linux
// tools carry UTF-8 without setting the flag, archives made on Chinese Windows
// carry GBK. Valid UTF-8 is taken as UTF-8, anything else as GBK.
class ZipNameCodec : public QTextCodec
{
public:
    ZipNameCodec()
        : m_utf8(QTextCodec::codecForName("UTF-8"))
        , m_gbk(QTextCodec::codecForName("GBK"))
    {
    }

    QByteArray name() const override { return QByteArrayLiteral("x-zm-zip-entry-names"); }
    int mibEnum() const override { return -7001; }

protected:
    QString convertToUnicode(const char *in, int length, ConverterState *state) const override
    {
        QTextCodec::ConverterState probe(QTextCodec::IgnoreHeader);
        const QString asUtf8 = m_utf8->toUnicode(in, length, &probe);
        if ((probe.invalidChars == 0 && probe.remainingChars == 0) || !m_gbk)
            return asUtf8;
        return m_gbk->toUnicode(in, length, state);
    }

    QByteArray convertFromUnicode(const QChar *in, int length, ConverterState *state) const override
    {
        return m_utf8->fromUnicode(in, length, state);
    }

private:
    QTextCodec *m_utf8;
    QTextCodec *m_gbk;
};

QTextCodec *zipNameCodec()
{
    // Codecs register themselves with Qt, which owns them from then on.
    static QTextCodec *codec = new ZipNameCodec;
    return codec;
}

// The entry's path relative to the target folder with "/" separators, or an
// empty text when the name must not be written.
QString safeRelativePath(const QString &entryName)
{
    QString name = entryName;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    if (name.isEmpty() || name.startsWith(QLatin1Char('/')))
        return {};
    if (name.size() >= 2 && name.at(1) == QLatin1Char(':') && name.at(0).isLetter())
        return {};
    if (name.contains(QChar(0)))
        return {};
    const QStringList parts = name.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.isEmpty())
        return {};
    for (const QString &part : parts) {
        if (part == QLatin1String(".."))
            return {};
    }
    const bool folder = name.endsWith(QLatin1Char('/'));
    QString cleaned = QDir::cleanPath(parts.join(QLatin1Char('/')));
    if (cleaned == QLatin1String(".") && folder)
        return QStringLiteral("./"); // the target folder itself
    if (cleaned.isEmpty() || cleaned == QLatin1String(".") || cleaned == QLatin1String("..")
        || cleaned.startsWith(QLatin1String("../")) || cleaned.startsWith(QLatin1Char('/')))
        return {};
    if (folder)
        cleaned += QLatin1Char('/');
    return cleaned;
}

// A zip without entries is its end record alone, which the unzip library
// refuses to open.
bool isEmptyZip(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 22 || file.size() > 22 + 0xffff)
        return false;
    const QByteArray head = file.read(22);
    return head.startsWith(QByteArrayLiteral("PK\x05\x06")) && head.at(8) == 0 && head.at(9) == 0
        && head.at(10) == 0 && head.at(11) == 0;
}

} // namespace

ZmUnzipThread::ZmUnzipThread()
    : QThread(nullptr)
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

ZmUnzipThread::~ZmUnzipThread() = default;

void ZmUnzipThread::setZipFile(const QString &zipFile)
{
    m_zipFile = zipFile;
}

void ZmUnzipThread::setUnzipDir(const QString &unzipDir)
{
    m_unzipDir = unzipDir;
    if (!m_unzipDir.isEmpty() && !m_unzipDir.endsWith(QLatin1Char('/')))
        m_unzipDir += QLatin1Char('/');
}

void ZmUnzipThread::setMaterialId(int materialId)
{
    m_materialId = materialId;
}

int ZmUnzipThread::materialId() const
{
    return m_materialId;
}

void ZmUnzipThread::setChunkHookForTesting(void (*hook)(ZmUnzipThread *))
{
    g_chunkHook = hook;
}

void ZmUnzipThread::cancel()
{
    requestInterruption();
    qDebug() << "cancel unzip : " << m_zipFile << m_unzipDir;
}

void ZmUnzipThread::run()
{
    qDebug() << "unzip : " << m_zipFile << m_unzipDir;
    const bool ok = extract();
    qDebug() << "finish unzip : " << m_zipFile << m_unzipDir;
    if (ok)
        emit unZipFileSuccess(m_materialId);
    else
        emit unZipFileFailed(m_materialId);
}

bool ZmUnzipThread::extract()
{
    m_fileNums = 0;
    m_checkedFolders.clear();

    QuaZip zip(m_zipFile);
    zip.setFileNameCodec(zipNameCodec());
    if (!zip.open(QuaZip::mdUnzip)) {
        if (isEmptyZip(m_zipFile))
            return true;
        qCWarning(lcUnzip) << "cannot open archive" << m_zipFile << "error" << zip.getZipError();
        return false;
    }
    if (zip.getEntriesCount() == 0)
        return true;

    if (m_unzipDir.isEmpty()) {
        qCWarning(lcUnzip) << "no target folder for" << m_zipFile;
        return false;
    }
    m_root = QDir::cleanPath(QDir(m_unzipDir).absolutePath());

    // Every name is checked before anything is written, so a refused archive
    // leaves nothing behind.
    QStringList paths;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile()) {
        QuaZipFileInfo64 info;
        if (!zip.getCurrentFileInfo(&info)) {
            qCWarning(lcUnzip) << "unreadable entry in" << m_zipFile;
            return false;
        }
        const QString relativePath = safeRelativePath(info.name);
        if (relativePath.isEmpty()) {
            qCWarning(lcUnzip) << "refused entry name" << info.name << "in" << m_zipFile;
            return false;
        }
        if (info.isSymbolicLink()) {
            qCWarning(lcUnzip) << "refused symbolic link entry" << info.name << "in" << m_zipFile;
            return false;
        }
        paths.append(relativePath);
    }
    if (zip.getZipError() != UNZ_OK) {
        qCWarning(lcUnzip) << "archive directory damaged" << m_zipFile << "error" << zip.getZipError();
        return false;
    }

    if (!QDir().mkpath(m_root) || QFileInfo(m_root).isSymLink() || !QFileInfo(m_root).isDir()) {
        qCWarning(lcUnzip) << "cannot create target folder" << m_root;
        return false;
    }

    int index = 0;
    for (bool more = zip.goToFirstFile(); more; more = zip.goToNextFile(), ++index) {
        if (isInterruptionRequested())
            return false;
        if (index >= paths.size())
            return false;
        const QString &relativePath = paths.at(index);
        if (relativePath.endsWith(QLatin1Char('/')))
            continue; // folders are made for the files they hold

        if (!extractCurrentEntry(zip, relativePath))
            return false;
        ++m_fileNums;
        emit unzipFileNums(m_materialId, m_fileNums);
    }
    if (zip.getZipError() != UNZ_OK) {
        qCWarning(lcUnzip) << "archive directory damaged" << m_zipFile << "error" << zip.getZipError();
        return false;
    }
    return true;
}

// Creates the folder (relative to the root) one level at a time, refusing any
// level that exists as something other than a real folder, so that a link
// already in the target can never lead the writing outside.
bool ZmUnzipThread::ensureFolder(const QString &relativeFolder)
{
    if (relativeFolder.isEmpty() || m_checkedFolders.contains(relativeFolder))
        return true;
    const int slash = relativeFolder.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !ensureFolder(relativeFolder.left(slash)))
        return false;

    const QString path = m_root + QLatin1Char('/') + relativeFolder;
    QFileInfo fi(path);
    if (!fi.exists() && !fi.isSymLink())
        QDir().mkdir(path);
    fi.refresh();
    if (fi.isSymLink() || !fi.isDir()) {
        qCWarning(lcUnzip) << "cannot use folder" << path;
        return false;
    }
    m_checkedFolders.insert(relativeFolder);
    return true;
}

bool ZmUnzipThread::extractCurrentEntry(QuaZip &zip, const QString &relativePath)
{
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !ensureFolder(relativePath.left(slash)))
        return false;

    const QString target = m_root + QLatin1Char('/') + relativePath;
    const QFileInfo existing(target);
    if (existing.isSymLink()) {
        qCWarning(lcUnzip) << "refused to write through a link" << target;
        return false;
    }
    if (existing.exists())
        return true; // kept as it is

    QuaZipFile entry(&zip);
    if (!entry.open(QIODevice::ReadOnly)) {
        qCWarning(lcUnzip) << "cannot open entry" << relativePath << "error" << entry.getZipError();
        return false;
    }

    QFile out(target);
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        qCWarning(lcUnzip) << "cannot create" << target << out.errorString();
        return false;
    }

    bool ok = true;
    qint64 total = 0;
    QByteArray buffer(int(kChunkSize), Qt::Uninitialized);
    for (;;) {
        const qint64 n = entry.read(buffer.data(), kChunkSize);
        if (n < 0) {
            qCWarning(lcUnzip) << "read error in entry" << relativePath << "error" << entry.getZipError();
            ok = false;
            break;
        }
        if (n == 0)
            break;
        // A large entry (an archive can declare gigabytes that deflate from a
        // few kilobytes) must not hold a cancelled extraction until its end.
        if (isInterruptionRequested()) {
            qCInfo(lcUnzip) << "extraction cancelled in entry" << relativePath;
            ok = false;
            break;
        }
        if (out.write(buffer.constData(), n) != n) {
            qCWarning(lcUnzip) << "write error" << target << out.errorString();
            ok = false;
            break;
        }
        total += n;
        if (g_chunkHook)
            g_chunkHook(this);
    }
    const qint64 expected = entry.usize();
    entry.close();
    if (ok && entry.getZipError() != UNZ_OK) {
        qCWarning(lcUnzip) << "damaged entry" << relativePath << "error" << entry.getZipError();
        ok = false;
    }
    if (ok && expected >= 0 && total != expected) {
        qCWarning(lcUnzip) << "short entry" << relativePath << total << "of" << expected;
        ok = false;
    }
    if (ok && !out.flush()) {
        qCWarning(lcUnzip) << "write error" << target << out.errorString();
        ok = false;
    }
    out.close();
    if (ok && out.error() != QFileDevice::NoError) {
        qCWarning(lcUnzip) << "write error" << target << out.errorString();
        ok = false;
    }
    if (!ok)
        out.remove();
    return ok;
}
