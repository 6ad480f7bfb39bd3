#pragma once

#include "zmhttptransport.h"

#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>

// What ZmHttpRequest and ZmHttpFileRequest share: one reply followed to
// exactly one outcome - success, failure or quit - then onFinish, after which
// the object deletes itself (with its reply) from the event loop.
class ZmHttpOutcome : public QObject
{
    Q_OBJECT
public:
    ~ZmHttpOutcome() override;

    QVariant userData() const;
    void setUserData(const QVariant &data);

signals:
    void onQuit();
    void onFail(int errType, int errCode, QString err);
    void onFinish();

protected:
    explicit ZmHttpOutcome(const QString &url);

    // The failure, reported from the event loop: the caller connects first.
    void failLater(int errType, int errCode, const QString &err);

    bool ended() const { return m_quit || m_error || m_timeout || m_done; }
    // The outcome is decided: stops the checks; false when it already was.
    bool settle();
    // The one failure: settles, then onFail and onFinish.
    void fail(int errType, int errCode, const QString &err);
    // The quit outcome: settles, then onQuit and onFinish.
    void reportQuit();
    // Stops the object's own timers; called once, when the outcome is decided.
    virtual void stopChecks() {}

    // The reply while it lives: null once ZmHttpManager::stop has deleted it.
    ZmHttpReply *reply() const { return m_reply && m_reply->isOpen() ? m_reply.get() : nullptr; }

    std::unique_ptr<ZmHttpReply> m_reply; // of a request; a download runs on its worker
    QString m_url;
    QVariant m_userData;
    bool m_quit = false;
    bool m_error = false;
    bool m_timeout = false;
    bool m_done = false; // an outcome was reported
};
