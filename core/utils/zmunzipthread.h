#pragma once

#include <QSet>
#include <QString>
#include <QThread>

struct ZmZipEntry;
class ZmZipReader;
class ZmUnzipWriteQueue;

// Unpacks one zip archive into a folder on its own thread and reports each file
// written. Used once: configure, start, wait for exactly one of
// unZipFileSuccess / unZipFileFailed; the object deletes itself afterwards.
// Deleting it while it runs cancels the extraction and waits for its end.
//
// Entries are checked before anything is written: absolute names, drive
// letters, ".." parts, symbolic-link entries and names that would leave the
// target folder fail the extraction. "\" counts as a folder separator. A
// damaged entry (read or CRC error, more or less data than recorded, short
// write) fails the extraction and its partly written file is removed. A file
// already in the target is kept as it is (and counted); a folder or anything
// else in a file's place fails the extraction. Names stored without the UTF-8
// flag are read as UTF-8 when they are valid UTF-8 and as GBK otherwise.
//
// The entries are inflated on this thread while a helper thread writes them;
// unzipFileNums comes from the writing thread once a file is closed, in entry
// order, and always before the final signal.
class ZmUnzipThread : public QThread
{
    Q_OBJECT
public:
    ZmUnzipThread();
    ~ZmUnzipThread() override;

    void setZipFile(const QString &zipFile);
    // The target folder, ending with "/" (added when missing).
    void setUnzipDir(const QString &unzipDir);
    void setMaterialId(int materialId);
    int materialId() const;

    // Asks the running extraction to stop before its next chunk.
    void cancel();

    // Test seam: called on the thread writing the files after each chunk
    // written.
    static void setChunkHookForTesting(void (*hook)(ZmUnzipThread *thread));

signals:
    void unZipFileFailed(int materialID);
    void unZipFileSuccess(int materialID);
    void unzipFileNums(int materialID, int num);

protected:
    void run() override;

private:
    bool extract();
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

    // Extraction state: the cleaned target folder and the sub-folders already
    // checked to be real folders inside it.
    QString m_root;
    QSet<QString> m_checkedFolders;
};
