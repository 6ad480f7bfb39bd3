#pragma once

#include "zmmaterialitem.h"

#include <QMap>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>

class OssUploadThread;
class ZmHttpRequest;

namespace Ui {
class ZmMaterialWidget;
}

// One storage node that recordings can be uploaded to.
struct OssUploadNode
{
    QString bucketName;
    QString endPoint;
    QString nodeName; // shown in the combo; the key stored under "uploadNode"
    QString webUrl;   // public base address of the node's objects, registered as "host"
    bool selected = false;
};
Q_DECLARE_METATYPE(OssUploadNode)

// One upload of one recording: the transfer to object storage through the
// upload front, the registration with the school ("serve/course/video/upload.json")
// and, only after a registration the school accepted, the deletion of the
// local file (and of its lesson folder when that became empty). Ends in
// exactly one onRecordUploadSuccess or onRecordUploadFailed. Destroying it
// stops a transfer under way and abandons a pending registration. GUI thread.
class ZmVideoRecordUploader : public QObject
{
    Q_OBJECT
public:
    explicit ZmVideoRecordUploader(QObject *parent = nullptr);
    ~ZmVideoRecordUploader() override;

    void setNodeName(const QString &nodeName) { m_nodeName = nodeName; }
    void setEndpoint(const QString &endPoint) { m_endPoint = endPoint; }
    void setBucketName(const QString &bucketName) { m_bucketName = bucketName; }
    void setObjectDir(const QString &objectDir) { m_objectDir = objectDir; }
    void setHost(const QString &host) { m_host = host; }
    void setFile(const QString &path);

    void start();
    void stop();

    QString filePath() const { return m_filePath; }
    QString remoteName() const;

    // Whether a registration reply means the school took the recording:
    // a JSON object whose "status" is "1" (text or number).
    static bool isAccepted(const QString &reply);

signals:
    void onRecordUploadFailed(QString videoPath);
    void onRecordUploadProgress(QString filePath, float progress);
    void onRecordUploadSuccess(QString videpPath);

private:
    void onUploadSuccess(QString fileName, QString remoteName, QString nodeName);
    void onUploadFailed(QString fileName);
    void onUploadProgress(QString fileName, float progress);
    void onReportSuccess(const QString &reply);
    void onReportFailed(int errType, int errCode, const QString &err);
    void releaseFront();

    QString m_nodeName;
    QString m_endPoint;
    QString m_bucketName;
    QString m_objectDir;
    QString m_host;
    QString m_fileDir;
    QString m_folderName;
    QString m_baseName;
    QString m_filePath;
    OssUploadThread *m_front = nullptr;
    QPointer<ZmHttpRequest> m_report;
};

// How the recordings page is set up (tests give their own).
struct ZmVideoRecordOptions
{
    // The node file; empty: "upload.json" beside the program.
    QString nodeFile;
    // Pause before a file that failed before is tried again, so that a file
    // that keeps failing is not sent again and again without rest.
    int retryDelayMs = 10000;
};

// The recordings page of the materials window: lists the lesson recordings
// below the signed-in teacher's folder of the recordings folder, uploads them
// one after another to the chosen node and drops each one that was stored and
// registered. GUI thread.
class ZmVideoRecordDelegate : public QObject
{
    Q_OBJECT
public:
    using Options = ZmVideoRecordOptions;
    // Plays a list of videos (local files or addresses).
    using VideoPlayer = std::function<void(const QStringList &videos)>;

    explicit ZmVideoRecordDelegate(Ui::ZmMaterialWidget *form, const Options &options = Options(),
                                   QObject *parent = nullptr);
    // Stops and releases a running upload: its transfer ends, a pending
    // registration is abandoned and the file stays.
    ~ZmVideoRecordDelegate() override;

    void reloadRecords();
    void stopUpload();
    void onUploadVideo();
    void onNodeChanged(const QString &text);

    // What plays a recording when a row's view button is pressed.
    void setVideoPlayer(VideoPlayer player) { m_player = std::move(player); }

    // The node file as a vector of nodes (empty when missing or broken).
    static QVector<OssUploadNode> readNodes(const QString &path);
    // Whether the file looks like an MP4 recording that plays: its top-level
    // boxes are well formed and hold "moov" and "mdat", or (a fragmented
    // recording, possibly cut short by an interrupted recorder) they begin
    // with "moov" and at least one whole fragment ("moof" then "mdat").
    static bool isPlayableRecording(const QString &path);

    QVector<ZmVideoRecordInfo> queue() const { return m_queue; }
    OssUploadNode currentNode() const { return m_currentNode; }
    bool isUploading() const { return m_uploader != nullptr; }
    bool keepUploading() const { return m_keepUploading; }
    ZmMaterialItem *row(const QString &filePath) const { return m_rows.value(filePath); }
    QString recordFolder() const;

    void onRecordUploadProgress(QString filePath, float progress);
    void onRecordUploadFailed(QString videoPath);
    void onRecordUploadSuccess(QString videpPath);

private:
    void loadUploadNodes();
    void sortQueue();
    int nextRecord() const;
    int indexOf(const QString &filePath) const;
    void removeEntry(const QString &filePath);
    void takeNext(bool afterFailure);
    void startUpload(int index);
    void finishUploader();

    Ui::ZmMaterialWidget *m_form;
    Options m_options;
    QVector<OssUploadNode> m_nodes;
    QVector<ZmVideoRecordInfo> m_queue;
    OssUploadNode m_currentNode;
    QMap<QString, ZmMaterialItem *> m_rows;
    ZmVideoRecordUploader *m_uploader = nullptr;
    bool m_keepUploading = false;
    // Files left out of the uploads until the next scan (vanished, empty or unplayable).
    QSet<QString> m_skipped;
    QTimer m_retryTimer;
    VideoPlayer m_player;
};
