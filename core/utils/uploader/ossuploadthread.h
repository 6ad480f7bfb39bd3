#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

class OssAliUploader;

// The front of every upload to object storage. Set the file, the remote name
// and, where needed, node, endpoint and bucket; connect the signals; start().
// It picks the signed REST upload for the node "upyun", the multipart upload
// for files of at least 1,024,000 bytes and the single-object upload for the
// rest. Every start ends in exactly one onUploadSuccess or onUploadFailed.
// GUI thread only.
class OssUploadThread : public QObject
{
    Q_OBJECT
public:
    static constexpr qint64 MultipartThreshold = 1024000;

    explicit OssUploadThread(QObject *parent = nullptr);
    ~OssUploadThread() override;

    void setNodeName(const QString &nodeName);
    void setFileName(const QString &fileName);
    void setRemoteName(const QString &remoteName);
    void setEndpoint(const QString &endpoint);
    void setBucketName(const QString &bucketName);
    // See OssAliUploader::setTransferTimeout.
    void setTransferTimeout(int ms);

    void start();
    void stop();

    bool isRunning() const { return m_current != nullptr; }

signals:
    void onUploadFailed(QString fileName);
    void onUploadSuccess(QString fileName, QString remoteName, QString nodeName);
    void onUploadProgress(QString fileName, float progress);

private:
    void onUploaderSuccess(QString fileName, QString remoteName);
    void onUploaderProgress(QString fileName, float progress);
    void onUploaderFailed(QString fileName);

    QString m_nodeName;
    QByteArray m_fileName;
    QByteArray m_remoteName;
    QByteArray m_endpoint;
    QByteArray m_bucketName;
    int m_transferTimeoutMs = 0;
    OssAliUploader *m_current = nullptr;
};

// Set up and tear down the object-storage SDK, once per process around all uploads.
void initOssSdk();
void shutdownOssSdk();
