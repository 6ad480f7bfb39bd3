#pragma once

#include "zmhttpoptions.h"
#include "zmhttpoutcome.h"

#include <QByteArray>

#include <atomic>
#include <memory>

// One JSON request in flight. Reports exactly one outcome - onSuccess and
// onSuccessByte, onFail, or onQuit - then onFinish, and deletes itself
// (with its reply) when control returns to the event loop. A large body is
// checked on a worker thread: its outcome comes in a later turn, and a quit
// or a deletion meanwhile drops the check's result.
class ZmHttpRequest : public ZmHttpOutcome, private ZmHttpReplyEvents
{
    Q_OBJECT
public:
    // Failure types of onFail.
    enum ErrorType { JsonError = 0, NetworkError = 1, SslError = 2, TimeoutError = 3 };

    // Made by ZmHttpManager: sends the call on the transport. Without one
    // (the manager has stopped, or the network module is missing) the request
    // fails from the event loop with a network error.
    ZmHttpRequest(ZmHttpTransport *transport, const ZmHttpCall &call, int timeoutMs,
                  const ZmHttpRequestOptions &options = ZmHttpRequestOptions());
    ~ZmHttpRequest() override;

    // Abandons the request: onQuit, then onFinish.
    void quit();

    static const qint64 kMaxBodyBytes = ZmHttpRequestOptions::kMaxBodyBytes;

    // Requests not yet deleted, so tests can wait until all have ended.
    static int liveCount();

signals:
    void onSuccess(QString response);
    void onSuccessByte(QByteArray byte);

protected:
    void timerEvent(QTimerEvent *event) override;
    void stopChecks() override;

private:
    void replyReadyRead() override;
    void replyFinished() override;
    void replyError(int code, int status) override;
    void replySslErrors(const QStringList &errors) override;
    void onTimeout();

    // Appends what is readable; false (and the request failed) past the limit.
    bool takeBody();
    qint64 nowMs() const;
    // The body checked (whether it is JSON) and decoded: the outcome.
    void bodyChecked(bool json, const QString &text);

    // What a body check on a worker thread gives back.
    struct Checked
    {
        bool json = false;
        QString text;
    };
    static Checked checkBody(const QByteArray &body, const std::shared_ptr<std::atomic<bool>> &dropped);

    const ZmHttpRequestOptions m_options;
    int m_timeoutMs = 0;
    QByteArray m_buffer;
    qint64 m_startMs = 0;
    int m_timerId = 0;
    bool m_checking = false; // the body is being checked on a worker
    // Set when the request is quit or deleted: a check not yet started is skipped.
    std::shared_ptr<std::atomic<bool>> m_dropped = std::make_shared<std::atomic<bool>>(false);
};
