#pragma once

#include <QFile>
#include <QString>
#include <QThread>

#include <functional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

// A blocking, resumable upload of a lesson video through the signed REST
// multipart protocol, on its own thread. After each stored block the state is
// written beside the video (".ini" in place of the 4-character suffix), so that
// a later run within a day goes on from there. Deletes itself when finished.
class UploadThread : public QThread
{
    Q_OBJECT
public:
    static constexpr qint64 BlockSize = 1048576;
    static constexpr qint64 StateMaxAgeSecs = 86099;
    static constexpr const char *Bucket = "zemiko";

    explicit UploadThread(const QString &filePath, QObject *parent = nullptr);
    ~UploadThread() override;

    // Any thread: interrupts the upload; the running wait ends at once.
    void stopUpload();

    // Seconds since the epoch, for the state file's age (tests); empty: the system clock.
    void setClock(std::function<qint64()> clock);

    QString statePath() const { return m_statePath; }

signals:
    void signal_uploadProcess(float progress);
    void signal_speed(QString text);
    void signal_statusChange(QString status);
    void signal_finishUpload(QString filePath, QString remoteName);
    void signal_QuitTimer();

protected:
    void run() override;

private:
    bool readyToLoad();
    bool loadState();
    void saveState(float pos);
    bool initUpload();
    bool processUpload();
    bool completeUpload();
    QByteArray readBlockByIndex(int index);
    void signRequest(QNetworkRequest &request);
    QNetworkReply *waitForReply(QNetworkAccessManager &manager, QNetworkReply *reply, int timeoutMs);
    qint64 now() const;

    QString m_filePath;
    QString m_path;
    QString m_url;
    QString m_uuid;
    QString m_statePath;
    int m_partId = 0;
    QFile m_file;

    QString m_bucket;
    // Settings, taken in the creating thread.
    QString m_restBase;
    QString m_operator;
    QString m_password;
    std::function<qint64()> m_clock;
};
