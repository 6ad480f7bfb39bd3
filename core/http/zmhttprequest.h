#pragma once

#include "zmhttpoutcome.h"

#include <QByteArray>
#include <QList>
#include <QSslError>

// One JSON request in flight. Reports exactly one outcome - onSuccess and
// onSuccessByte, onFail, or onQuit - then onFinish, and deletes itself
// (with its reply) when control returns to the event loop.
class ZmHttpRequest : public ZmHttpOutcome
{
    Q_OBJECT
public:
    // Failure types of onFail.
    enum ErrorType { JsonError = 0, NetworkError = 1, SslError = 2, TimeoutError = 3 };

    // Made by ZmHttpManager. A null reply fails at once (the manager has stopped).
    ZmHttpRequest(QNetworkReply *reply, const QString &url, int timeoutMs);
    ~ZmHttpRequest() override;

    // Abandons the request: onQuit, then onFinish.
    void quit();

    // A reply body larger than this is refused (as not JSON) and its transfer
    // ended: 8 MiB.
    static const qint64 kMaxBodyBytes = 8 * 1024 * 1024;

    // Test seam: interval of the time-out check (3000 ms).
    static void setCheckIntervalForTesting(int ms);
    // Test seam: the body limit (kMaxBodyBytes); 0 restores it.
    static void setMaxBodyForTesting(qint64 bytes);

signals:
    void onSuccess(QString response);
    void onSuccessByte(QByteArray byte);

protected:
    void timerEvent(QTimerEvent *event) override;
    void stopChecks() override;

private slots:
    void onReadyRead();
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);
    void onReplysslError(const QList<QSslError> &errors);
    void onTimeout();

private:
    // Appends what is readable; false (and the request failed) past the limit.
    bool takeBody();

    int m_timeoutMs = 0;
    QByteArray m_buffer;
    qint64 m_startMs = 0;
    int m_timerId = 0;
};
