#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// Carries an uploader's outcome to the upload front. It lives in the thread
// that created the uploader; uploaders working in a thread of their own emit
// from there, so receivers get the signals queued.
class OssSignalObject : public QObject
{
    Q_OBJECT
public:
    explicit OssSignalObject(QObject *parent = nullptr) : QObject(parent) {}

signals:
    void onUploadFailed(QString fileName);
    void onUploadSuccess(QString fileName, QString remoteName);
    void onUploadProgress(QString fileName, float progress);
};

// The interface of every uploader. Used in this order: the four setters,
// connection of signalObject(), start(), optionally stop(), exactly one of
// onUploadSuccess/onUploadFailed (after any onUploadProgress), then release().
// An uploader is never deleted through this interface: each one is a QObject
// that deletes itself (see the uploader classes).
class OssAliUploader
{
public:
    virtual void setFileName(const QByteArray &fileName);     // local path, local 8-bit encoding
    virtual void setRemoteName(const QByteArray &remoteName); // object key, UTF-8
    virtual void setEndpoint(const QByteArray &endpoint);     // empty: the uploader's default
    virtual void setBucketName(const QByteArray &bucketName); // empty: the uploader's default
    // A request that moves no byte for this long fails (and with it the
    // upload); 0: the uploader's default. Only the REST upload has one.
    void setTransferTimeout(int ms) { m_transferTimeoutMs = ms; }
    virtual OssSignalObject *signalObject();
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void release() = 0;

protected:
    OssAliUploader() = default;
    ~OssAliUploader() = default;

    // The texts that the signals carry.
    QString fileNameText() const { return QString::fromLocal8Bit(m_fileName); }
    QString remoteNameText() const { return QString::fromUtf8(m_remoteName); }

    QByteArray m_fileName;
    QByteArray m_remoteName;
    QByteArray m_endpoint;
    QByteArray m_bucketName;
    int m_transferTimeoutMs = 0;
    OssSignalObject m_signalObject;
};
