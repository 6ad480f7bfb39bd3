/*
 * Fetches pictures into a cache directory and decodes them on a small thread pool. load goes
 * straight to startDecode when the cached file exists, and otherwise through startDownload and
 * onDownloadEnded; loadFile skips the cache. The decoded image returns through a queued call to
 * onDecoded, which answers the callers. m_downloads and m_decodes collect callers waiting for the
 * same work, so it runs once for all of them. Both maps are used without a lock, so load and
 * loadFile must be called on the loader's own thread.
 */
#include "zmpictureloader.h"

#include "http/zmhttpfilerequest.h"
#include "http/zmhttpmanager.h"
#include "utils/zmappconfig.h"
#include "utils/zmcommon.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#include <QUrl>

namespace {

Q_LOGGING_CATEGORY(lcPicture, "zm.picture")

const int kMaxAddressChars = 2048;
const int kMaxNameChars = 512;

// The picture formats shown; the content decides, not the file name.
bool isShownFormat(const QByteArray &format)
{
    return format == "png" || format == "jpeg" || format == "jpg" || format == "bmp" || format == "gif";
}

// A storage object's name: path steps of letters, digits and "-_.~".
bool isStorageName(const QString &name)
{
    if (name.isEmpty() || name.size() > kMaxNameChars)
        return false;
    for (const QString &step : name.split(QLatin1Char('/'))) {
        // Refuses "a//b", a trailing slash and "a/../b", so a name cannot climb out of the storage
        // base. Characters such as "?" and "%" fail below, which rules out queries and escapes.
        if (step.isEmpty() || step == QLatin1String(".") || step == QLatin1String(".."))
            return false;
        for (const QChar c : step) {
            const ushort u = c.unicode();
            const bool plain = (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '-'
                || u == '_' || u == '.' || u == '~';
            if (!plain)
                return false;
        }
    }
    return true;
}

QString sizeKey(const QString &path, const QSize &size)
{
    // The size is part of the key because one file wanted at two sizes needs two decodings.
    return QStringLiteral("%1|%2x%3").arg(path).arg(size.width()).arg(size.height());
}

} // namespace

ZmPictureLoader *ZmPictureLoader::instance()
{
    // The application object owns the loader and may delete it; the pointer then turns null
    // instead of dangling.
    static QPointer<ZmPictureLoader> loader;
    if (!loader)
        loader = new ZmPictureLoader(Options(), QCoreApplication::instance());
    return loader;
}

ZmPictureLoader::ZmPictureLoader(const Options &options, QObject *parent) : QObject(parent), m_options(options)
{
    if (m_options.cacheDir.isEmpty())
        m_options.cacheDir = getTempPath() + QStringLiteral("/pictures");
    m_pool.setMaxThreadCount(2);
}

ZmPictureLoader::~ZmPictureLoader()
{
    // Downloads still under way end without anyone to tell (their
    // connections go with this object); decodings are waited for.
    m_pool.clear();
    m_pool.waitForDone();
}

QString ZmPictureLoader::storageWebBase()
{
    QString base = ZmAppConfig::instance().startupOption(QStringLiteral("avatarWebUrl")).trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base;
}

QString ZmPictureLoader::resolve(const QString &address)
{
    return resolve(address, storageWebBase());
}

QString ZmPictureLoader::resolve(const QString &address, const QString &storageBase)
{
    const QString text = address.trimmed();
    if (text.isEmpty() || text.size() > kMaxAddressChars)
        return QString();
    for (const QChar c : text)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return QString();
    const QUrl url(text, QUrl::StrictMode);
    // Text with a scheme has to be a complete HTTP address and is returned trimmed but otherwise
    // unchanged. Text without one is taken as a storage name.
    if (!url.scheme().isEmpty())
        return isHttpUrl(url) ? text : QString();
    QString name = text;
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    QString base = storageBase.trimmed();
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    if (!isStorageName(name) || !isHttpAddress(base))
        return QString();
    // Slashes were stripped from both sides of the joint, so "/u/1.png" and a base ending in "/"
    // still meet with exactly one.
    return base + QLatin1Char('/') + name;
}

QString ZmPictureLoader::cachePath(const QString &url) const
{
    // The file name depends on the address alone, so the download and later loads of an address
    // meet at the same file.
    return m_options.cacheDir + QLatin1Char('/') + getMd5Hex(url) + QStringLiteral(".img");
}

// Runs from cheap to costly: file size first, then the format, then the dimensions, all before any
// pixels are decoded. size is written only when there is no problem.
ZmPictureLoader::Problem ZmPictureLoader::check(const QString &path, const Options &options, QSize *size)
{
    const QFileInfo info(path);
    if (!info.isFile() || !info.isReadable())
        return Unreadable;
    if (info.size() > options.maxBytes)
        return TooManyBytes;
    QImageReader reader(path);
    reader.setDecideFormatFromContent(true);
    if (!reader.canRead() || !isShownFormat(reader.format()))
        return NotAPicture;
    const QSize dims = reader.size();
    if (!dims.isValid() || dims.isEmpty())
        return NotAPicture;
    // Multiplied in 64 bits, since 65536 x 65536 already overflows an int.
    if (qint64(dims.width()) * dims.height() > options.maxPixels)
        return TooManyPixels;
    if (size)
        *size = dims;
    return NoProblem;
}

// Each side is limited separately, without keeping the proportions, because the view stretches the
// picture anyway: a 1000 x 100 picture for a 256 x 256 target is decoded at 256 x 100. It runs on
// pool threads, so it works only from its arguments.
QImage ZmPictureLoader::decode(const QString &path, const QSize &target, const Options &options, Problem *problem)
{
    QSize dims;
    Problem p = check(path, options, &dims);
    QImage image;
    if (p == NoProblem) {
        QImageReader reader(path);
        reader.setDecideFormatFromContent(true);
        // Shown stretched over the view: decoded (or scaled right after) to
        // the view's size, never larger than the picture itself.
        if (target.isValid() && !target.isEmpty() && (target.width() < dims.width() || target.height() < dims.height()))
            reader.setScaledSize(target.boundedTo(dims));
        // The header was checked above: the reader must not find other
        // dimensions now (a file changed since).
        if (reader.size() == dims)
            image = reader.read();
        // Covers both a failed read and dimensions that no longer match, where read was not called
        // at all.
        if (image.isNull())
            p = NotAPicture;
    }
    if (problem)
        *problem = p;
    return image;
}

QString ZmPictureLoader::describe(Problem problem, const Options &options)
{
    switch (problem) {
    case NoProblem:
        return QString();
    case Unreadable:
        return QStringLiteral("图片文件无法读取。");
    case NotAPicture:
        return QStringLiteral("这不是可用的图片（只支持 PNG、JPEG、BMP、GIF）。");
    case TooManyBytes:
        // The shift turns bytes into whole megabytes, rounding down: 5242880 gives 5.
        return QStringLiteral("图片文件太大（最大 %1 MB）。").arg(options.maxBytes >> 20);
    case TooManyPixels:
        // The message counts in units of ten thousand pixels, so 40000000 is shown as 4000.
        return QStringLiteral("图片尺寸太大（最多 %1 万像素）。").arg(options.maxPixels / 10000);
    }
    return QString();
}

void ZmPictureLoader::load(const QString &url, const QSize &size, QObject *receiver, Done done)
{
    const Waiter waiter{receiver, size, std::move(done)};
    if (url.isEmpty() || !isHttpUrl(QUrl(url))) {
        // This answer comes before load returns, so callers must have their own state ready before
        // calling.
        if (waiter.receiver)
            waiter.done(QImage());
        return;
    }
    const QString path = cachePath(url);
    if (QFileInfo(path).isFile()) {
        startDecode(path, waiter, true);
        return;
    }
    auto it = m_downloads.find(url);
    if (it != m_downloads.end()) {
        it.value().append(waiter);
        return;
    }
    // The entry has to exist before the download starts, because onDownloadEnded finds its waiters
    // there.
    m_downloads.insert(url, {waiter});
    startDownload(url);
}

void ZmPictureLoader::loadFile(const QString &path, const QSize &size, QObject *receiver, Done done)
{
    startDecode(path, Waiter{receiver, size, std::move(done)}, false);
}

void ZmPictureLoader::startDownload(const QString &url)
{
    QDir().mkpath(m_options.cacheDir);
    ++m_downloadCount;
    emit downloadStarted(url);
    ZmHttpFileRequest *request =
        ZmHttpManager::instance()->download(url, cachePath(url), m_options.timeoutMs, m_options.maxBytes);
    // With this object as context, the connections end when the loader is destroyed.
    connect(request, &ZmHttpFileRequest::onSuccess, this, [this, url] { onDownloadEnded(url, true); });
    connect(request, &ZmHttpFileRequest::onFail, this, [this, url] { onDownloadEnded(url, false); });
    connect(request, &ZmHttpFileRequest::onQuit, this, [this, url] { onDownloadEnded(url, false); });
}

void ZmPictureLoader::onDownloadEnded(const QString &url, bool ok)
{
    // Taken out before any callback runs, so a callback that loads the same address again does not
    // join a list already being served.
    const QList<Waiter> waiters = m_downloads.take(url);
    const QString path = cachePath(url);
    for (const Waiter &w : waiters) {
        // Looked up anew for each waiter, since a decoding started for an earlier one may already
        // have removed a bad file.
        if (ok && QFileInfo(path).isFile())
            startDecode(path, w, true);
        else if (w.receiver)
            w.done(QImage());
    }
}

void ZmPictureLoader::startDecode(const QString &path, const Waiter &waiter, bool fromCache)
{
    const QString key = sizeKey(path, waiter.size);
    auto it = m_decodes.find(key);
    // A decoding of the same file and size is under way, so this waiter shares its result.
    if (it != m_decodes.end()) {
        it.value().append(waiter);
        return;
    }
    m_decodes.insert(key, {waiter});
    // Copied so that the job on the pool thread does not read the loader's members.
    const Options options = m_options;
    const QSize size = waiter.size;
    // The pool is waited for before this object goes: `this` outlives the job.
    m_pool.start(QRunnable::create([this, key, path, size, options, fromCache] {
        Problem problem = NoProblem;
        const QImage image = decode(path, size, options, &problem);
        if (problem != NoProblem) {
            qCInfo(lcPicture) << "picture not shown:" << QFileInfo(path).fileName().left(80) << "problem" << int(problem);
            // A downloaded file that is no picture is not kept either.
            if (fromCache)
                QFile::remove(path);
        }
        // Queued to the loader's thread, where m_decodes may be changed and the receivers called.
        QMetaObject::invokeMethod(this, [this, key, image] { onDecoded(key, image); }, Qt::QueuedConnection);
    }));
}

void ZmPictureLoader::onDecoded(const QString &key, const QImage &image)
{
    // The key is released first, so a callback asking for the same picture starts a new decoding.
    // Waiters whose receiver is null are skipped.
    const QList<Waiter> waiters = m_decodes.take(key);
    for (const Waiter &w : waiters)
        if (w.receiver)
            w.done(image);
}
