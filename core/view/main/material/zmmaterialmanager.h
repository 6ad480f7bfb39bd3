#pragma once

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>

#include <functional>

class ZmHttpRequest;
class ZmHttpFileRequest;
class ZmUnzipThread;
class ZmMaterialTrans;

// One material (a lesson's courseware package) as the manager knows it.
struct ZmMaterialInfo
{
    enum Status {
        New = 0,           // known by id only
        InfoRequested = 1, // the API is asked where the package lies
        InfoKnown = 2,     // also while files already on disk are unpacked or their sound extracted
        InfoFailed = 3,    // the information request failed or was cancelled; or the html copy failed
        Downloading = 4,   // kept through the unpacking and sound extraction that follow a download
        Ready = 5,
        Failed = 6,        // download, unpacking or sound extraction failed or was cancelled
    };

    QString url;          // courseware address of the API reply
    QString zipUrl;       // where the package is downloaded from
    QString zipPath;      // <download folder>/<id>.zip
    QString templatePath; // <material folder>/<id>/template.html
    int materialId = 0;
    QString fileName;     // the reply's file name without folders and suffixes
    int status = New;
    float progress = 0;   // download progress, 0 to 1
};
Q_DECLARE_METATYPE(ZmMaterialInfo)

// The process-wide owner of the courseware cache: turns a material id into
// an unpacked folder whose "template.html" the courseware views load. One
// material at a time is asked for, downloaded and unpacked (a queue keeps the
// others); the program's "html" folder is laid over each unpacked package and
// the sound of its videos is extracted before the material is ready. GUI
// thread only. The manager deletes no files.
class ZmMaterialManager : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        // Given to each extraction (see ZmUnzipThread).
        std::function<void(ZmUnzipThread *thread)> unzipChunkHook;
    };

    explicit ZmMaterialManager(QObject *parent = nullptr, Options options = Options());
    // Stops the jobs still running.
    ~ZmMaterialManager() override;

    static ZmMaterialManager *instance();

    // A copy of the record. A material without record whose folder an
    // extraction moved into place whole (ZmUnzipThread::isComplete) with its
    // page becomes ready here; any other unknown id gets a new default
    // record (a folder without the marker is unpacked or downloaded again).
    ZmMaterialInfo getMaterialInfo(int materialId);
    // Queues the material unless it is in work or ready.
    void download(int materialId);
    // cancelAll, then download.
    void downloadNow(int materialId);
    // Stops every running job and empties the queue; records stay.
    void cancelAll();
    // cancelAll, then forgets every record and every captured first frame.
    void clear();
    // Forgets one record.
    void remove(int materialId);

    QVector<int> queue() const { return m_queue; }
    bool hasRecord(int materialId) const { return m_materials.contains(materialId); }

    // The start-up option naming the default storage host of packages, which
    // the setting "acceUrl" replaces in the addresses the API gives.
    static QString defaultStorageHost();

signals:
    void onMaterialInfoChanged(int materialId);
    void onMaterialClear();
    void onMaterialRemoved(int materialId);
    void onMaterialUnzip(int matedialId, int nums);

private:
    ZmMaterialInfo &record(int materialId); // lookup with creation
    void setStatus(int materialId, int status, bool announce);

    void requestInfo(int materialId);
    void onInfoReply(const QString &reply);
    void onInfoFailed(int errType, int errCode, const QString &err);
    void continueMaterial(int materialId);
    void startDownload(int materialId);
    void onDownloadProgress(float progress);
    void onDownloadSuccess();
    void onDownloadFailed(int errType, int errCode, const QString &err);
    void startUnzip(const QString &zipPath, const QString &folder, int materialId);
    void onUnzipSuccess(int materialId);
    void onUnzipFailed(int materialId);
    void onUnzipFilesWritten(int materialId);
    void stopSoundExtraction();
    void startTrans(int materialId);
    void onTransDone(int materialId);
    void onTransError(int materialId);
    void startNext();
    QString createPath(const QString &path);
    void stopJobs();

    QMap<int, ZmMaterialInfo> m_materials;
    ZmHttpRequest *m_infoRequest = nullptr;
    ZmHttpFileRequest *m_download = nullptr;
    ZmUnzipThread *m_unzip = nullptr;
    const Options m_options;
    // Cancelled extractions that may still be finishing (in their own staging
    // folders); only the manager's end waits for them.
    QVector<QPointer<ZmUnzipThread>> m_cancelledUnzips;
    ZmMaterialTrans *m_trans = nullptr;
    // An extraction whose files are all written, finishing the sound of its
    // videos: like a running ZmMaterialTrans, it holds up no other material.
    ZmUnzipThread *m_finishing = nullptr;
    QVector<int> m_queue;
};
