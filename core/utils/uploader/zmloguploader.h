#pragma once

#include <QObject>
#include <QString>
#include <QVector>

class OssUploadThread;

// Sends log folders to object storage one at a time: each folder is zipped
// beside itself and uploaded as "zemiko-log/<name>-<number>/<folder>.zip".
// Its construction sets the object-storage SDK up for the process.
class ZmLogUploader : public QObject
{
    Q_OBJECT
public:
    explicit ZmLogUploader(QObject *parent = nullptr);
    ~ZmLogUploader() override;

    void setUserName(const QString &name);
    void setUserId(const QString &id);
    void addFolder(const QString &folder);
    // Goes on with the queue: starts the next upload unless one is running.
    void uploadNext();
    void stop();

    // The object key and public address of a log zip.
    QString objectKey(const QString &zipFileName) const;
    static QString publicUrl(const QString &remoteName);

    bool isBusy() const { return m_busy; }
    int queued() const { return m_queue.size(); }

signals:
    void onLogUploaded(QString fileName, QString url);

public slots:
    void onUploadSuccess(QString fileName, QString remoteName);
    void onUploadFailed(QString fileName);

private:
    QVector<QString> m_queue;
    QString m_userName;
    QString m_userId;
    OssUploadThread *m_current = nullptr;
    bool m_busy = false;
};
