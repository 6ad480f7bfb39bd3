#pragma once

#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QThreadPool>

#include <functional>

class ZmHttpFileRequest;

// The one loader of the pictures the program shows from elsewhere (avatars,
// lesson posters) and of the pictures a user picks (the avatar editor).
//
// - An address from the server is resolved in one place (resolve): an
//   http(s) address stays as it is, a bare storage name goes under the
//   storage web address (the setting "avatarWebUrl"); anything else is
//   refused.
// - A picture is downloaded once per address into the cache folder, under a
//   hash of the whole address; every view waiting for that address shares the
//   download. A download is bounded in bytes and in time and leaves nothing
//   behind when it does not succeed.
// - Pictures are decoded on worker threads with QImageReader: refused when
//   not a picture, above the byte cap or above the pixel budget (read from
//   the header, before anything is decoded), and scaled to the size shown.
class ZmPictureLoader : public QObject
{
    Q_OBJECT
public:
    static const qint64 kDefaultMaxBytes = qint64(4) << 20;
    static const qint64 kDefaultMaxPixels = qint64(4096) * 4096;
    static const int kDefaultTimeoutMs = 20000;
    struct Options
    {
        QString cacheDir;                                // empty: "pictures" in the temporary folder
        qint64 maxBytes = kDefaultMaxBytes;              // of a picture file, downloaded or picked
        qint64 maxPixels = kDefaultMaxPixels;            // width x height of a picture
        int timeoutMs = kDefaultTimeoutMs;               // of a whole download
    };

    // Why a picture file cannot be shown.
    enum Problem { NoProblem, Unreadable, NotAPicture, TooManyBytes, TooManyPixels };

    // The loader of the program's views (made at the first use, deleted with
    // the application object).
    static ZmPictureLoader *instance();

    explicit ZmPictureLoader(const Options &options, QObject *parent = nullptr);
    ~ZmPictureLoader() override;

    const Options &options() const { return m_options; }

    // The address a picture of the server is fetched from: an absolute
    // http(s) address as it is, a storage name (such as
    // "tolm/zemiko-avatar/25-1/ab.png") under storageBase; empty for anything
    // else (another scheme, "..", a query, a bare name without storage base).
    static QString resolve(const QString &address, const QString &storageBase);
    // The same under the setting "avatarWebUrl".
    static QString resolve(const QString &address);
    static QString storageWebBase();

    // The cache file of an address: a hash of the whole address.
    QString cachePath(const QString &url) const;

    // Checks a picture file from its size and header only (cheap): NoProblem
    // when it can be shown; its dimensions in *size.
    static Problem check(const QString &path, const Options &options, QSize *size = nullptr);
    // Decodes a picture file scaled to target (the picture's own size when
    // target is empty); a null image and the problem when it cannot be.
    static QImage decode(const QString &path, const QSize &target, const Options &options, Problem *problem);
    // A short text for the user.
    static QString describe(Problem problem, const Options &options);

    using Done = std::function<void(const QImage &image)>;
    // The picture at url (resolved) scaled to size, handed to done on this
    // thread while receiver lives; a null image when it cannot be had.
    void load(const QString &url, const QSize &size, QObject *receiver, Done done);
    // The same for a local file (never fetched).
    void loadFile(const QString &path, const QSize &size, QObject *receiver, Done done);

    // Downloads started, for the log and the tests.
    int downloadCount() const { return m_downloadCount; }

signals:
    void downloadStarted(const QString &url);

private:
    struct Waiter
    {
        QPointer<QObject> receiver;
        QSize size;
        Done done;
    };
    void startDownload(const QString &url);
    void onDownloadEnded(const QString &url, bool ok);
    void startDecode(const QString &path, const Waiter &waiter, bool fromCache);
    void onDecoded(const QString &key, const QImage &image);

    Options m_options;
    QThreadPool m_pool;
    QHash<QString, QList<Waiter>> m_downloads; // url -> views waiting for its download
    QHash<QString, QList<Waiter>> m_decodes;   // path + size -> views waiting for its decoding
    int m_downloadCount = 0;
};
