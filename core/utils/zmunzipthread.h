#pragma once

#include <QSet>
#include <QString>
#include <QThread>

#include <atomic>
#include <functional>
#include <memory>

struct ZmZipEntry;
class ZmZipReader;
class ZmUnzipWriteQueue;

// What an archive may ask of the extraction. Checked against the central
// directory before anything is written.
struct ZmUnzipLimits
{
    int maxDepth = 64;           // parts of an entry name (folders and the file)
    int maxNameBytes = 255;      // one part of an entry name, in UTF-8
    int maxPathBytes = 2048;     // a whole entry name, in UTF-8
    quint64 maxTotalBytes = quint64(8) << 30; // the declared sizes of all files together
    // Entries of the archive, folders included. A courseware package holds
    // a few thousand files at most; an archive beyond this is refused
    // before anything is written (a million empty entries would otherwise
    // become a million files).
    quint64 maxEntries = 100000;
};

// Work that follows a staged extraction while it goes on (see
// ZmUnzipThread::setFollower): told of each file as it is written, and
// finished before the folder is moved into place.
class ZmUnzipFollower
{
public:
    virtual ~ZmUnzipFollower() = default;
    // A file complete in the staging folder `root` (an archive entry, or a
    // support file laid over one); on the thread writing the files.
    virtual void fileWritten(const QString &root, const QString &relativePath) = 0;
    // Every file of the staging folder `root` is written: ends the work, on
    // the extraction's thread. False when it was stopped (`stopRequested`
    // turned true meanwhile).
    virtual bool finish(const QString &root, const std::function<bool()> &stopRequested) = 0;
    // The extraction failed or was cancelled: stops the work and returns
    // once nothing touches the staging folder any more.
    virtual void abandon() = 0;
};

// Unpacks one zip archive into a folder on its own thread and reports each file
// written. Used once: configure, start, wait for exactly one of
// unZipFileSuccess / unZipFileFailed; the object deletes itself afterwards.
// Deleting it while it runs cancels the extraction and waits for its end.
//
// Entries are checked before anything is written: more entries than the
// limit, absolute names, drive letters, ".." parts, symbolic-link entries,
// names that would leave the target folder and names beyond the limits
// (depth, length) fail the
// extraction, and so does an archive whose declared sizes add up to more
// than the limit or than the free space of the target's file system. "\" counts as a folder separator. A
// damaged entry (read or CRC error, more or less data than recorded, short
// write) fails the extraction and its partly written file is removed. A file
// already in the target is kept as it is (and counted); a folder or anything
// else in a file's place fails the extraction. Names stored without the UTF-8
// flag are read as UTF-8 when they are valid UTF-8 and as GBK otherwise.
//
// The entries are inflated on this thread while a helper thread writes them;
// unzipFileNums comes from the writing thread once a file is closed, in entry
// order, and always before the final signal.
//
// Staged (setStaged): the archive is extracted into a new folder beside the
// target folder, the support files are laid over it, the completion marker
// (see isComplete) is written into it as its last file, and only when all of
// that succeeded is the folder renamed into the target's place (a folder
// already there is replaced). A failed or cancelled extraction removes its
// folder and leaves the target as it was: the target exists only complete.
class ZmUnzipThread : public QThread
{
    Q_OBJECT
public:
    // Called on the thread writing the files after each chunk written.
    using ChunkHook = std::function<void(ZmUnzipThread *thread)>;

    explicit ZmUnzipThread(ChunkHook onChunk = ChunkHook());
    ~ZmUnzipThread() override;

    void setZipFile(const QString &zipFile);
    // The target folder, ending with "/" (added when missing).
    void setUnzipDir(const QString &unzipDir);
    void setMaterialId(int materialId);
    int materialId() const;

    void setLimits(const ZmUnzipLimits &limits);
    // Set before start.
    void setStaged(bool staged);
    // Staged only: the files of this folder are copied over the extracted
    // tree (replacing files of the same name) before it is moved into place.
    // A folder that does not exist copies nothing.
    void setSupportFolder(const QString &folder);
    // Staged only: told of the files as they are written, and finished
    // before the marker is written; an unfinished one fails the extraction.
    void setFollower(std::shared_ptr<ZmUnzipFollower> follower);
    // After unZipFileFailed: the archive was fine, the support files could
    // not be laid over it.
    bool supportFilesFailed() const { return m_supportFailed.load(); }

    // The name of the completion marker, a file at the top of a folder
    // that a staged extraction moved into place (an entry of that name in
    // the archive is replaced).
    static QString completeMarkerName();
    // True when `folder` was moved into place by a staged extraction: its
    // completion marker is a regular file. Folders written otherwise (by
    // earlier versions, unstaged, or by hand) are not complete.
    static bool isComplete(const QString &folder);

    // Asks the running extraction to stop before its next chunk.
    void cancel();

signals:
    void unZipFileFailed(int materialID);
    void unZipFileSuccess(int materialID);
    void unzipFileNums(int materialID, int num);
    // With a follower: every file is written and the follower is finishing.
    void unzipFilesWritten(int materialID);

protected:
    void run() override;

private:
    bool extract();
    bool checkEntries(const QVector<ZmZipEntry> &entries, QStringList *paths);
    bool extractEntries(ZmZipReader &zip, const QVector<ZmZipEntry> &entries, const QStringList &paths);
    bool makeStagingFolder(const QString &target);
    bool laySupportFiles();
    bool writeCompleteMarker();
    bool moveIntoPlace(const QString &target);
    bool extractEntry(ZmZipReader &zip, const ZmZipEntry &entry, const QString &relativePath,
                      ZmUnzipWriteQueue &queue);
    bool sendContent(ZmZipReader &zip, const ZmZipEntry &entry, const QString &relativePath,
                     ZmUnzipWriteQueue &queue);
    void writeFiles(ZmUnzipWriteQueue &queue);
    bool ensureFolder(const QString &relativeFolder);

    QString m_zipFile;
    QString m_unzipDir;
    int m_materialId = 0;
    int m_fileNums = 0;
    ZmUnzipLimits m_limits;
    bool m_staged = false;
    QString m_supportFolder;
    std::shared_ptr<ZmUnzipFollower> m_follower;
    std::atomic<bool> m_supportFailed{false};
    const ChunkHook m_onChunk;

    // Extraction state: the folder written into (the cleaned target folder,
    // or the staging folder) and the sub-folders already checked to be real
    // folders inside it.
    QString m_root;
    QSet<QString> m_checkedFolders;
};
