#pragma once

#include <QObject>
#include <QString>
#include <QVector>

#include <functional>

class OssUploadThread;
class QThread;

// Sends log folders to object storage one at a time: each folder is zipped
// beside itself (on a thread of its own: a folder of logs takes up to a
// second) and uploaded as "zemiko-log/<name>-<number>/<folder>.zip".
// Its construction sets the object-storage SDK up for the process.
class ZmLogUploader : public QObject
{
    Q_OBJECT
public:
    // Packs a folder into a zip file (zmZipFolder); called on the packing thread.
    using Packer = std::function<bool(const QString &zip, const QString &folder)>;

    explicit ZmLogUploader(QObject *parent = nullptr, Packer packer = {});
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
    // The packed folder's upload, or the next folder when it could not be packed.
    void onPacked(const QString &zip, bool packed);

    QVector<QString> m_queue;
    QString m_userName;
    QString m_userId;
    OssUploadThread *m_current = nullptr;
    Packer m_packer;
    QThread *m_packing = nullptr;
    bool m_busy = false;
};
