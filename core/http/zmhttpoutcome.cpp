#include "zmhttpoutcome.h"

#include <QTimer>

ZmHttpOutcome::ZmHttpOutcome(QNetworkReply *reply, const QString &url, int noReplyType, int noReplyCode,
                             const QString &noReplyText)
    : m_reply(reply), m_url(url)
{
    connect(this, &ZmHttpOutcome::onFinish, this, &QObject::deleteLater);
    if (!m_reply)
        failLater(noReplyType, noReplyCode, noReplyText);
}

ZmHttpOutcome::ZmHttpOutcome(const QString &url) : m_url(url)
{
    connect(this, &ZmHttpOutcome::onFinish, this, &QObject::deleteLater);
}

void ZmHttpOutcome::failLater(int errType, int errCode, const QString &err)
{
    // Like a reply would: from the event loop.
    QTimer::singleShot(0, this, [this, errType, errCode, err] {
        if (!ended())
            fail(errType, errCode, err);
    });
}

ZmHttpOutcome::~ZmHttpOutcome()
{
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
        m_reply = nullptr;
    }
}

QVariant ZmHttpOutcome::userData() const
{
    return m_userData;
}

void ZmHttpOutcome::setUserData(const QVariant &data)
{
    m_userData = data;
}

bool ZmHttpOutcome::settle()
{
    if (m_done)
        return false;
    m_done = true;
    stopChecks();
    return true;
}

void ZmHttpOutcome::fail(int errType, int errCode, const QString &err)
{
    if (!settle())
        return;
    emit onFail(errType, errCode, err);
    emit onFinish();
}

void ZmHttpOutcome::reportQuit()
{
    if (!settle())
        return;
    emit onQuit();
    emit onFinish();
}
