#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>

class OssUploadThread;
class ZmHttpRequest;

Q_DECLARE_LOGGING_CATEGORY(lcRecordUpload)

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
