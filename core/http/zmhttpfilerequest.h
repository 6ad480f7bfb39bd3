#pragma once

#include "zmhttpoutcome.h"

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QSslError>

class QTimer;
class QUrl;

// One resumable download to a target path P. Bytes go to P + ".temp" and
// continue from its size with a Range request; the full size is remembered in
// P + ".ini"; at the end the temporary file becomes P. Reports progress (0 to
// 1) and exactly one outcome - onSuccess, onFail or onQuit - then onFinish,
// and deletes itself.
//
// Only the body of a 200 or 206 answer reaches the temporary file. A resume
// carries If-Range with the validator (strong ETag, else Last-Modified) that
// the file's first answer gave, kept in P + ".ini": a file that changed on
// the server comes whole (200) and the download starts over.
class ZmHttpFileRequest : public ZmHttpOutcome
{
    Q_OBJECT
public:
    // Failure types of onFail.
    enum ErrorType { NetworkError = 1, SslError = 2, TimeoutError = 3, FileError = 5 };

    // Made by ZmHttpManager. A null reply fails at once: the manager has
    // stopped, or the address is not http/https.
    ZmHttpFileRequest(QNetworkReply *reply, const QString &url, const QString &localPath, const QString &tempPath,
                      int timeoutMs);
    ~ZmHttpFileRequest() override;

    // Abandons the download; the temporary file and the size record stay.
    void quit();

    QString localPath() const;
    QString url() const;
    void setTimeout(int timeoutMs);

    // Only these schemes are fetched, first and after a redirect.
    static bool isAllowedScheme(const QUrl &url);
    // The GET of (a further part of) the file: Range from the size of the
    // temporary file and, for a resume, If-Range with the recorded validator.
    static QNetworkRequest fileRequest(const QUrl &url, const QString &localPath, const QString &tempPath);

    // Test seam: the stall check samples every pollMs (2000) and fails a
    // transfer that brought fewer than kMinBytesPerWindow bytes over more
    // than windowMs (5000).
    static void setStallCheckForTesting(int pollMs, int windowMs);
    // Test seam: the clock of the stall check in milliseconds (the wall
    // clock); null restores it.
    static void setStallClockForTesting(qint64 (*clock)());
    static const qint64 kMinBytesPerWindow = 1024;
    // Redirects followed at most (10).
    static const int kMaxRedirects = 10;
    // The reply's own read buffer.
    static const qint64 kReadBufferBytes = 64 * 1024;

signals:
    void onSuccess(QString response);
    void onProgress(float progress);

protected:
    void timerEvent(QTimerEvent *event) override;
    void stopChecks() override;

private slots:
    void onReadyRead();
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);
    void onReplysslError(const QList<QSslError> &errors);
    void onDownloadProgress(qint64 bytesReceived, qint64 bytesTotal);
    void onTimeout();

private:
    void startTransfer();
    bool writeBytes(bool force);
    bool checkRedirection();
    bool checkReplyStart();
    bool rangeEndsWithPartialFile() const;
    void completeFile();
    int httpStatus() const;
    bool replyCarriesFile() const;
    void restartFile();
    void recordValidator(const QByteArray &validator);
    void learnTotal(qint64 bytesTotal);
    QString iniKey() const;

    QByteArray m_buffer;
    QTimer *m_timeoutTimer = nullptr;
    QString m_tempPath;
    QString m_localPath;
    QByteArray m_result;
    int m_timeoutMs = 0;
    qint64 m_totalBytes = 0;
    qint64 m_startOffset = 0;
    qint64 m_lastBytes = 0;
    qint64 m_lastMs = 0;
    int m_pollTimerId = 0;
    bool m_replyChecked = false; // the current reply's status was looked at
    int m_redirects = 0;
};
