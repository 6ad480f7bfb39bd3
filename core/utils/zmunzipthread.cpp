#include "zmunzipthread.h"

#include "zmzipreader.h"

#include <QDebug>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QRandomGenerator>
#include <QStringList>
#include <QTextCodec>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace {

Q_LOGGING_CATEGORY(lcUnzip, "zm.utils.unzip")

constexpr qint64 kChunkSize = 1024 * 1024;
constexpr int kChunksInFlight = 4;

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

// The whole stored name: a NUL byte must reach safeRelativePath, which refuses
// it, instead of ending the name there.
QString entryName(const ZmZipEntry &entry)
{
    return entry.utf8Name ? QString::fromUtf8(entry.name.constData(), entry.name.size())
                          : zipNameCodec()->toUnicode(entry.name);
}

// Depth and length of an entry name (relative, cleaned) within the limits.
bool withinLimits(const QString &relativePath, const ZmUnzipLimits &limits)
{
    if (relativePath.toUtf8().size() > limits.maxPathBytes)
        return false;
    const QStringList parts = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (parts.size() > limits.maxDepth)
        return false;
    for (const QString &part : parts) {
        if (part.toUtf8().size() > limits.maxNameBytes)
            return false;
    }
    return true;
}

// Removes a folder and what it holds; a link in its place, or inside it, is
// removed itself and never followed.
void removeTree(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) != 0)
        return;
    if (!S_ISDIR(st.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    QDir(path).removeRecursively();
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool writeAll(int fd, const char *data, qint64 length)
{
    while (length > 0) {
        const ssize_t n = ::write(fd, data, size_t(length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        length -= n;
    }
    return true;
}

} // namespace

// Hands the extracted content from the inflating thread to the writing
// thread, in order: a file is opened, gets its pieces, and is closed (or
// removed); an existing file kept as it is passes as a piece of its own so
// that the progress stays in entry order. At most kChunksInFlight pieces of
// content wait at any time.
class ZmUnzipWriteQueue
{
public:
    struct Piece
    {
        enum Kind { Open, Data, Close, Kept } kind = Data;
        int fd = -1;
        QByteArray path; // Open: the file, as the system names it
        QString relativePath; // Open: the entry's path in the folder
        int buffer = -1; // Data
        qint64 length = 0; // Data
        bool complete = false; // Close: the whole entry came out intact
    };

    ZmUnzipWriteQueue()
    {
        for (int i = 0; i < kChunksInFlight; ++i) {
            m_buffers.emplace_back(int(kChunkSize), Qt::Uninitialized);
            m_free.push_back(i);
        }
    }

    void push(Piece piece)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_pieces.push_back(std::move(piece));
        }
        m_changed.notify_all();
    }

    // Waits for the next piece; false once the producer is done and every
    // piece is taken.
    bool pop(Piece *piece)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_pieces.empty() || m_done; });
        if (m_pieces.empty())
            return false;
        *piece = std::move(m_pieces.front());
        m_pieces.pop_front();
        return true;
    }

    // A free buffer for the next piece of content, or -1 when the writing
    // has failed and nothing more is wanted.
    int takeBuffer()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [this] { return !m_free.empty() || m_failed.load(); });
        if (m_failed.load())
            return -1;
        const int index = m_free.back();
        m_free.pop_back();
        return index;
    }

    void giveBack(int buffer)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_free.push_back(buffer);
        }
        m_changed.notify_all();
    }

    char *buffer(int index) { return m_buffers[size_t(index)].data(); }

    void setFailed()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_failed.store(true);
        }
        m_changed.notify_all();
    }
    bool failed() const { return m_failed.load(); }

    void finish()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_done = true;
        }
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Piece> m_pieces;
    std::vector<QByteArray> m_buffers;
    std::vector<int> m_free;
    std::atomic<bool> m_failed{false};
    bool m_done = false;
};

ZmUnzipThread::ZmUnzipThread(ChunkHook onChunk)
    : QThread(nullptr), m_onChunk(std::move(onChunk))
{
    connect(this, &QThread::finished, this, &QObject::deleteLater);
}

// Deleted while it runs (by an owner it was given to): the extraction stops
// as on cancel() and is waited for, since a running thread must not lose its
// object.
ZmUnzipThread::~ZmUnzipThread()
{
    requestInterruption();
    wait();
}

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

void ZmUnzipThread::setFollower(std::shared_ptr<ZmUnzipFollower> follower)
{
    m_follower = std::move(follower);
}

void ZmUnzipThread::setLimits(const ZmUnzipLimits &limits)
{
    m_limits = limits;
}

void ZmUnzipThread::setStaged(bool staged)
{
    m_staged = staged;
}

void ZmUnzipThread::setSupportFolder(const QString &folder)
{
    m_supportFolder = folder;
}

bool ZmUnzipThread::extract()
{
    m_fileNums = 0;
    m_checkedFolders.clear();
    m_supportFailed.store(false);

    ZmZipReader zip;
    zip.setMaxEntries(m_limits.maxEntries);
    if (!zip.open(m_zipFile)) {
        if (zip.tooManyEntries())
            qCWarning(lcUnzip) << "refused archive of more than" << m_limits.maxEntries << "entries:" << m_zipFile;
        else
            qCWarning(lcUnzip) << "cannot open archive" << m_zipFile << zip.errorString();
        return false;
    }
    const QVector<ZmZipEntry> &entries = zip.entries();
    if (entries.isEmpty() && !m_staged)
        return true;

    if (m_unzipDir.isEmpty()) {
        qCWarning(lcUnzip) << "no target folder for" << m_zipFile;
        return false;
    }
    const QString target = QDir::cleanPath(QDir(m_unzipDir).absolutePath());

    // Every name and the sizes are checked before anything is written, so a
    // refused archive leaves nothing behind.
    QStringList paths;
    if (!checkEntries(entries, &paths))
        return false;
    quint64 total = 0;
    for (int i = 0; i < entries.size(); ++i) {
        if (paths.at(i).endsWith(QLatin1Char('/')))
            continue;
        const quint64 size = entries.at(i).size;
        if (size > m_limits.maxTotalBytes - total) {
            qCWarning(lcUnzip) << "archive declares more than" << m_limits.maxTotalBytes << "bytes:" << m_zipFile;
            return false;
        }
        total += size;
    }

    // The staging folder lies beside the target: the final rename stays on
    // one file system.
    const QString writeFolder = m_staged ? QFileInfo(target).path() : target;
    if (!QDir().mkpath(writeFolder) || QFileInfo(writeFolder).isSymLink() || !QFileInfo(writeFolder).isDir()) {
        qCWarning(lcUnzip) << "cannot create target folder" << writeFolder;
        return false;
    }
    struct statvfs fs;
    if (::statvfs(QFile::encodeName(writeFolder).constData(), &fs) == 0) {
        const quint64 available = quint64(fs.f_bavail) * quint64(fs.f_frsize);
        if (total > available) {
            qCWarning(lcUnzip) << "archive declares" << total << "bytes," << available << "free:" << m_zipFile;
            return false;
        }
    }
    if (m_staged) {
        if (!makeStagingFolder(target))
            return false;
    } else {
        m_root = target;
    }

    bool ok = extractEntries(zip, entries, paths);
    if (m_staged) {
        if (ok && !laySupportFiles()) {
            m_supportFailed.store(true);
            ok = false;
        }
        if (ok && m_follower) {
            emit unzipFilesWritten(m_materialId);
            ok = m_follower->finish(m_root, [this] { return isInterruptionRequested(); });
        }
        if (ok && isInterruptionRequested()) {
            qCInfo(lcUnzip) << "extraction cancelled before it was moved into place" << target;
            ok = false;
        }
        if (ok)
            ok = writeCompleteMarker();
        if (ok)
            ok = moveIntoPlace(target);
        if (!ok) {
            if (m_follower)
                m_follower->abandon();
            removeTree(m_root);
        }
    }
    return ok;
}

bool ZmUnzipThread::checkEntries(const QVector<ZmZipEntry> &entries, QStringList *paths)
{
    paths->reserve(entries.size());
    for (const ZmZipEntry &entry : entries) {
        const QString name = entryName(entry);
        const QString relativePath = safeRelativePath(name);
        if (relativePath.isEmpty()) {
            qCWarning(lcUnzip) << "refused entry name" << name.left(256) << "in" << m_zipFile;
            return false;
        }
        if (entry.isSymbolicLink()) {
            qCWarning(lcUnzip) << "refused symbolic link entry" << name.left(256) << "in" << m_zipFile;
            return false;
        }
        if (!withinLimits(relativePath, m_limits)) {
            qCWarning(lcUnzip) << "refused entry name beyond the limits of depth or length" << name.left(256)
                               << "in" << m_zipFile;
            return false;
        }
        paths->append(relativePath);
    }
    return true;
}

bool ZmUnzipThread::extractEntries(ZmZipReader &zip, const QVector<ZmZipEntry> &entries, const QStringList &paths)
{
    // This thread reads and inflates; a second one writes, so that both go
    // on at the same time.
    ZmUnzipWriteQueue queue;
    const std::unique_ptr<QThread> writer(QThread::create([this, &queue] { writeFiles(queue); }));
    writer->setObjectName(QStringLiteral("ZmUnzipWriter"));
    writer->start();
    bool ok = true;
    for (int index = 0; ok && index < entries.size(); ++index) {
        if (isInterruptionRequested() || queue.failed()) {
            ok = false;
            break;
        }
        const QString &relativePath = paths.at(index);
        if (relativePath.endsWith(QLatin1Char('/')))
            continue; // folders are made for the files they hold
        ok = extractEntry(zip, entries.at(index), relativePath, queue);
    }
    queue.finish();
    writer->wait();
    return ok && !queue.failed();
}

// A new folder ".<name>.unpack-<random>" beside the target. Folders of that
// kind left by an earlier run that ended without cleaning up (a crash) go
// first.
bool ZmUnzipThread::makeStagingFolder(const QString &target)
{
    const QFileInfo info(target);
    const QString parent = info.path();
    const QString prefix = QLatin1Char('.') + info.fileName() + QStringLiteral(".unpack-");
    const QStringList stale = QDir(parent).entryList({prefix + QLatin1Char('*')},
                                                     QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QString &name : stale)
        removeTree(parent + QLatin1Char('/') + name);
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString candidate = parent + QLatin1Char('/') + prefix
                                  + QString::number(QRandomGenerator::global()->generate64(), 36);
        if (::mkdir(QFile::encodeName(candidate).constData(), 0777) == 0) {
            m_root = candidate;
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    qCWarning(lcUnzip) << "cannot create a staging folder beside" << target << systemError();
    return false;
}

// The support files over the extracted tree: a file of the same name is
// replaced; anything else in a file's place fails.
bool ZmUnzipThread::laySupportFiles()
{
    if (m_supportFolder.isEmpty() || !QFileInfo(m_supportFolder).isDir())
        return true;
    const QString from = QDir::cleanPath(QDir(m_supportFolder).absolutePath());
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString source = it.next();
        const QString relative = source.mid(from.size() + 1);
        if (it.fileInfo().isDir()) {
            if (!ensureFolder(relative))
                return false;
            continue;
        }
        const int slash = relative.lastIndexOf(QLatin1Char('/'));
        if (slash > 0 && !ensureFolder(relative.left(slash)))
            return false;
        const QString target = m_root + QLatin1Char('/') + relative;
        const QByteArray native = QFile::encodeName(target);
        struct stat st;
        if (::lstat(native.constData(), &st) == 0) {
            if (!S_ISREG(st.st_mode) || ::unlink(native.constData()) != 0) {
                qCWarning(lcUnzip) << "cannot replace" << target << "with a support file";
                return false;
            }
        }
        if (!QFile::copy(source, target)) {
            qCWarning(lcUnzip) << "cannot copy support file" << source << "to" << target;
            return false;
        }
        if (m_follower)
            m_follower->fileWritten(m_root, relative);
    }
    return true;
}

QString ZmUnzipThread::completeMarkerName()
{
    return QStringLiteral(".zm-complete");
}

bool ZmUnzipThread::isComplete(const QString &folder)
{
    struct stat st;
    const QByteArray marker = QFile::encodeName(folder + QLatin1Char('/') + completeMarkerName());
    return ::lstat(marker.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last file of the staging folder before its rename. A file of that name
// from the archive is replaced; anything else in its place fails.
bool ZmUnzipThread::writeCompleteMarker()
{
    const QString path = m_root + QLatin1Char('/') + completeMarkerName();
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    if (::lstat(native.constData(), &st) == 0 && (!S_ISREG(st.st_mode) || ::unlink(native.constData()) != 0)) {
        qCWarning(lcUnzip) << "cannot replace" << path << "with the completion marker";
        return false;
    }
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    static const char kText[] = "complete\n";
    const bool ok = fd >= 0 && ::write(fd, kText, sizeof kText - 1) == ssize_t(sizeof kText - 1);
    if (fd >= 0 && ::close(fd) != 0) {
        qCWarning(lcUnzip) << "cannot close the completion marker" << path << systemError();
        return false;
    }
    if (!ok)
        qCWarning(lcUnzip) << "cannot write the completion marker" << path << systemError();
    return ok;
}

// Renames the staging folder to the target. A folder already at the target
// (an older, incomplete one) is swapped out and removed.
bool ZmUnzipThread::moveIntoPlace(const QString &target)
{
    const QByteArray staging = QFile::encodeName(m_root);
    const QByteArray place = QFile::encodeName(target);
    if (::rename(staging.constData(), place.constData()) == 0)
        return true;
    if (errno != EEXIST && errno != ENOTEMPTY) {
        qCWarning(lcUnzip) << "cannot move" << m_root << "to" << target << systemError();
        return false;
    }
    struct stat st;
    if (::lstat(place.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        qCWarning(lcUnzip) << "not a folder in the place of" << target;
        return false;
    }
    if (::renameat2(AT_FDCWD, staging.constData(), AT_FDCWD, place.constData(), RENAME_EXCHANGE) == 0) {
        removeTree(m_root); // the old folder now
        return true;
    }
    // Without an atomic exchange: the old folder goes aside first.
    const QFileInfo info(target);
    const QString aside = info.path() + QLatin1Char('/') + QLatin1Char('.') + info.fileName()
                          + QStringLiteral(".unpack-old-") + QString::number(QRandomGenerator::global()->generate64(), 36);
    if (::rename(place.constData(), QFile::encodeName(aside).constData()) != 0
        || ::rename(staging.constData(), place.constData()) != 0) {
        qCWarning(lcUnzip) << "cannot move" << m_root << "to" << target << systemError();
        return false;
    }
    removeTree(aside);
    return true;
}

// Creates the folder (relative to the root) one level at a time, refusing any
// level that exists as something other than a real folder, so that a link
// already in the target can never lead the writing outside. A loop, not a
// recursion: the depth of a name is bounded, but no stack depends on it.
bool ZmUnzipThread::ensureFolder(const QString &relativeFolder)
{
    if (relativeFolder.isEmpty() || m_checkedFolders.contains(relativeFolder))
        return true;
    int from = 0;
    while (from <= relativeFolder.size()) {
        int slash = relativeFolder.indexOf(QLatin1Char('/'), from);
        if (slash < 0)
            slash = relativeFolder.size();
        const QString level = relativeFolder.left(slash);
        from = slash + 1;
        if (level.isEmpty() || m_checkedFolders.contains(level))
            continue;
        const QString path = m_root + QLatin1Char('/') + level;
        const QByteArray native = QFile::encodeName(path);
        if (::mkdir(native.constData(), 0777) != 0) {
            struct stat st;
            if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode)) {
                qCWarning(lcUnzip) << "cannot use folder" << path;
                return false;
            }
        }
        m_checkedFolders.insert(level);
    }
    return true;
}

bool ZmUnzipThread::extractEntry(ZmZipReader &zip, const ZmZipEntry &entry, const QString &relativePath,
                                 ZmUnzipWriteQueue &queue)
{
    using Piece = ZmUnzipWriteQueue::Piece;
    const int slash = relativePath.lastIndexOf(QLatin1Char('/'));
    if (slash > 0 && !ensureFolder(relativePath.left(slash)))
        return false;

    // Created only when nothing is there: an existing file is kept as it is,
    // and a link (even a dangling one) is never written through. A folder (or
    // anything else) in the file's place is no file of this name: the entry
    // cannot come out, which must not pass for success.
    const QString target = m_root + QLatin1Char('/') + relativePath;
    const QByteArray native = QFile::encodeName(target);
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int error = errno;
        struct stat st;
        if (error == EEXIST && ::lstat(native.constData(), &st) == 0) {
            if (S_ISREG(st.st_mode)) {
                Piece kept;
                kept.kind = Piece::Kept;
                queue.push(kept);
                return true;
            }
            if (S_ISLNK(st.st_mode))
                qCWarning(lcUnzip) << "refused to write through a link" << target;
            else
                qCWarning(lcUnzip) << "not a file in the place of" << target;
            return false;
        }
        errno = error;
        qCWarning(lcUnzip) << "cannot create" << target << systemError();
        return false;
    }
    // From here on the writing thread owns the file: it closes it, and
    // removes it unless the entry came out whole.
    Piece open;
    open.kind = Piece::Open;
    open.fd = fd;
    open.path = native;
    open.relativePath = relativePath;
    queue.push(open);

    Piece close;
    close.kind = Piece::Close;
    close.complete = sendContent(zip, entry, relativePath, queue);
    queue.push(close);
    return close.complete;
}

// Hands the entry's content to the writing thread, chunk by chunk; true when
// all of it came out with the recorded size and CRC.
bool ZmUnzipThread::sendContent(ZmZipReader &zip, const ZmZipEntry &entry, const QString &relativePath,
                                ZmUnzipWriteQueue &queue)
{
    ZmZipEntryStream stream(zip, entry);
    if (!stream.open()) {
        qCWarning(lcUnzip) << "cannot open entry" << relativePath << stream.errorString();
        return false;
    }
    for (;;) {
        // A large entry (an archive can declare gigabytes that deflate from a
        // few kilobytes) must not hold a cancelled extraction until its end.
        if (isInterruptionRequested()) {
            qCInfo(lcUnzip) << "extraction cancelled in entry" << relativePath;
            return false;
        }
        const int buffer = queue.takeBuffer();
        if (buffer < 0)
            return false;
        const qint64 n = stream.read(queue.buffer(buffer), kChunkSize);
        if (n <= 0) {
            queue.giveBack(buffer);
            if (n < 0) {
                qCWarning(lcUnzip) << "read error in entry" << relativePath << stream.errorString();
                return false;
            }
            break;
        }
        ZmUnzipWriteQueue::Piece data;
        data.buffer = buffer;
        data.length = n;
        queue.push(data);
    }
    if (!stream.verified()) {
        qCWarning(lcUnzip) << "damaged entry" << relativePath;
        return false;
    }
    return true;
}

// The writing thread: writes each file's pieces in order and reports each
// file once it is closed. After a failure or a cancel every file still
// coming is removed instead, so that no file appears past the last one
// reported.
void ZmUnzipThread::writeFiles(ZmUnzipWriteQueue &queue)
{
    using Piece = ZmUnzipWriteQueue::Piece;
    int fd = -1;
    QByteArray path;
    QString relativePath;
    bool fileOk = false;
    Piece piece;
    while (queue.pop(&piece)) {
        switch (piece.kind) {
        case Piece::Open:
            fd = piece.fd;
            path = piece.path;
            relativePath = piece.relativePath;
            // A cancel between files starts no further file.
            fileOk = !queue.failed() && !isInterruptionRequested();
            if (!fileOk)
                queue.setFailed();
            break;
        case Piece::Data:
            if (fileOk) {
                if (isInterruptionRequested()) {
                    qCInfo(lcUnzip) << "extraction cancelled in" << QFile::decodeName(path);
                    fileOk = false;
                } else if (!writeAll(fd, queue.buffer(piece.buffer), piece.length)) {
                    qCWarning(lcUnzip) << "write error" << QFile::decodeName(path) << systemError();
                    fileOk = false;
                }
                if (!fileOk)
                    queue.setFailed();
                else if (m_onChunk)
                    m_onChunk(this);
            }
            queue.giveBack(piece.buffer);
            break;
        case Piece::Close:
            if (::close(fd) != 0 && fileOk) {
                qCWarning(lcUnzip) << "write error" << QFile::decodeName(path) << systemError();
                fileOk = false;
            }
            fd = -1;
            if (fileOk && piece.complete) {
                ++m_fileNums;
                if (m_staged && m_follower)
                    m_follower->fileWritten(m_root, relativePath);
                emit unzipFileNums(m_materialId, m_fileNums);
            } else {
                ::unlink(path.constData());
                queue.setFailed();
            }
            break;
        case Piece::Kept:
            if (queue.failed() || isInterruptionRequested()) {
                queue.setFailed();
            } else {
                ++m_fileNums;
                emit unzipFileNums(m_materialId, m_fileNums);
            }
            break;
        }
    }
}
