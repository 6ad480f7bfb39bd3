#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslError>
#include <QString>
#include <QVariant>

// One JSON request in flight. Reports exactly one outcome - onSuccess and
// onSuccessByte, onFail, or onQuit - then onFinish, and deletes itself
// (with its reply) when control returns to the event loop.
class ZmHttpRequest : public QObject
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

    QVariant userData() const;
    void setUserData(const QVariant &data);

    // Test seam: interval of the time-out check (3000 ms).
    static void setCheckIntervalForTesting(int ms);
    // Test seam: the clock of the time-out check in milliseconds (the wall
    // clock); null restores it.
    static void setClockForTesting(qint64 (*clock)());
    // Requests not yet deleted, so tests can wait until all have ended.
    static int liveCount();

signals:
    void onQuit();
    void onSuccess(QString response);
    void onSuccessByte(QByteArray byte);
    void onFail(int errType, int errCode, QString err);
    void onFinish();

protected:
    void timerEvent(QTimerEvent *event) override;

private slots:
    void onReadyRead();
    void onReplyFinished();
    void onReplyError(QNetworkReply::NetworkError code);
    void onReplysslError(const QList<QSslError> &errors);
    void onTimeout();

private:
    bool ended() const { return m_quit || m_error || m_timeout || m_done; }
    void fail(int errType, int errCode, const QString &err);

    QPointer<QNetworkReply> m_reply; // cleared when ZmHttpManager::stop deletes it
    QString m_url;
    int m_timeoutMs = 0;
    QByteArray m_buffer;
    qint64 m_startMs = 0;
    bool m_quit = false;
    bool m_error = false;
    bool m_timeout = false;
    QVariant m_userData;
    bool m_done = false; // an outcome was reported
    int m_timerId = 0;
};
