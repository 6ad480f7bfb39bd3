#pragma once

#include "ossuploadnode.h"
#include "zmmaterialitem.h"

#include <QMap>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <functional>

class ZmVideoRecordUploader;

namespace Ui {
class ZmMaterialWidget;
}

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
