#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QVariant>

class QTimer;

// One resumable download to a target path P. Bytes go to P + ".temp" and
// continue from its size with a Range request; the full size is remembered in
// P + ".ini"; at the end the temporary file becomes P. Reports progress (0 to
// 1) and exactly one outcome - onSuccess, onFail or onQuit - then onFinish,
// and deletes itself.
class ZmHttpFileRequest : public QObject
{
    Q_OBJECT
public:
    // Failure types of onFail.
    enum ErrorType { NetworkError = 1, SslError = 2, TimeoutError = 3, FileError = 5 };

    // Made by ZmHttpManager. A null reply fails at once (the manager has stopped).
    ZmHttpFileRequest(QNetworkReply *reply, const QString &url, const QString &localPath, const QString &tempPath,
                      int timeoutMs);
    ~ZmHttpFileRequest() override;

    // Abandons the download; the temporary file and the size record stay.
    void quit();

    QVariant userData() const;
    void setUserData(const QVariant &data);

    QString localPath() const;
    QString url() const;
    void setTimeout(int timeoutMs);

    // Test seam: the stall check samples every pollMs (2000) and fails a
    // transfer whose byte count did not grow over more than windowMs (5000).
    static void setStallCheckForTesting(int pollMs, int windowMs);
    // Test seam: the clock of the stall check in milliseconds (the wall
    // clock); null restores it.
    static void setStallClockForTesting(qint64 (*clock)());
    // Redirects followed at most (10).
    static const int kMaxRedirects = 10;

signals:
    void onSuccess(QString response);
    void onQuit();
    void onFail(int errType, int errCode, QString err);
    void onProgress(float progress);
    void onFinish();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void onReadyRead();
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);
    void onReplysslError(const QList<QSslError> &errors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onTimeout();

private:
    bool ended() const { return m_quit || m_timeout || m_error || m_done; }
    void startTransfer();
    bool writeBytes(bool force);
    bool checkRedirection();
    bool checkReplyStart();
    int httpStatus() const;
    void fail(int errType, int errCode, const QString &err);
    void restartFile();
    QString iniKey() const;

    QByteArray m_buffer;
    QVariant m_userData;
    QTimer *m_timeoutTimer = nullptr;
    QPointer<QNetworkReply> m_reply; // cleared when ZmHttpManager::stop deletes it
    QString m_url;
    QString m_tempPath;
    QString m_localPath;
    QByteArray m_result;
    int m_timeoutMs = 0;
    bool m_quit = false;
    bool m_timeout = false;
    bool m_error = false;
    qint64 m_totalBytes = 0;
    qint64 m_startOffset = 0;
    qint64 m_lastBytes = 0;
    qint64 m_lastMs = 0;
    int m_pollTimerId = 0;
    bool m_done = false;         // an outcome was reported
    bool m_replyChecked = false; // the current reply's status was looked at
    int m_redirects = 0;
};
