#pragma once

#include "zmhttpoptions.h"
#include "zmhttpoutcome.h"

#include <QByteArray>
#include <QList>
#include <QPair>

#include <memory>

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
// the server comes whole (200) and the download starts over. A 206 answer is
// used only when its Content-Range starts where the partial file ends (and
// names the recorded size), and completes the file only when that part
// reaches the file's end; an encoded body (Content-Encoding) is not the file.
//
// The transfer runs on a worker thread of its own, which writes the body
// straight to the temporary file; this object (on the thread that made it)
// sees progress at most every kProgressIntervalMs and the end of each answer,
// and decides the outcome. Quitting, failing or deleting the object stops the
// worker and waits for it: no byte is written afterwards.
//
// One target has one download at a time: a second one made while the first
// is under way fails at once (FileError).
//
// A download with a byte cap (maxBytes > 0) is whole or nothing: it always
// starts from the first byte, refuses an answer that announces or brings more
// than the cap (no byte beyond it is written; FileError, code kTooLarge), and
// leaves neither partial file nor record behind when it does not succeed.
class ZmHttpFileRequest : public ZmHttpOutcome
{
    Q_OBJECT
public:
    // Failure types of onFail.
    enum ErrorType { NetworkError = 1, SslError = 2, TimeoutError = 3, FileError = 5 };

    // Made by ZmHttpManager; `url` is the address to fetch (http or https).
    // A request that is not `allowed` fails at once from the event loop: the
    // manager has stopped, or the address is not http/https.
    ZmHttpFileRequest(const QString &url, const QString &localPath, const QString &tempPath, int timeoutMs,
                      bool allowed, qint64 maxBytes = 0,
                      const ZmHttpDownloadOptions &options = ZmHttpDownloadOptions());
    ~ZmHttpFileRequest() override;

    // Abandons the download; the temporary file and the size record stay.
    void quit();

    QString localPath() const;
    QString url() const;
    void setTimeout(int timeoutMs);

    // Only these schemes are fetched, first and after a redirect.
    static bool isAllowedScheme(const QUrl &url);
    // The header fields of the GET of (a further part of) the file: Range
    // from the size of the temporary file and, for a resume, If-Range with the
    // recorded validator.
    static QList<QPair<QByteArray, QByteArray>> fileHeaders(const QString &localPath, const QString &tempPath);

    static const qint64 kMinBytesPerWindow = 1024;
    // Redirects followed at most (10).
    static const int kMaxRedirects = 10;
    // Progress reaches this object at most this often, and once more at the
    // end of the file's answer.
    static const int kProgressIntervalMs = 100;
    // The error code of onFail for an answer larger than the byte cap.
    static const int kTooLarge = -10002;
    qint64 maxBytes() const { return m_maxBytes; }

signals:
    void onSuccess(QString response);
    void onProgress(float progress);

protected:
    void timerEvent(QTimerEvent *event) override;
    void stopChecks() override;

private:
    class Worker;
    friend class ZmHttpManager;
    friend class Worker;

    void startTransfer();
    // The worker's answer has ended: its outcome, or the GET of a redirect.
    void onTransferEnded();
    void onWorkerProgress(float progress);
    bool followRedirect(const QByteArray &location);
    void failTransport(int kind, const QString &detail);
    void completeFile();
    void onTimeout();
    // Stops and joins the worker; the outcome is left to the caller.
    void stopTransfer();
    // Another download of the same target may start.
    void releaseTarget();
    // A capped download that did not succeed leaves nothing behind.
    void discardPartial();
    // The stall check's clock, and the progress reports' (steady).
    qint64 stallClockMs() const;
    qint64 progressClockMs() const;

    const ZmHttpDownloadOptions m_options; // before the worker, which reads its clock
    std::unique_ptr<Worker> m_worker;
    QTimer *m_timeoutTimer = nullptr;
    QString m_tempPath;
    QString m_localPath;
    int m_timeoutMs = 0;
    const qint64 m_maxBytes = 0;
    qint64 m_lastBytes = 0;
    qint64 m_lastMs = 0;
    int m_pollTimerId = 0;
    int m_redirects = 0;
    QString m_target; // while this download holds its target
};
