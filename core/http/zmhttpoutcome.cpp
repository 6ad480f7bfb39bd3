#include "zmhttpoutcome.h"

#include <QTimer>

ZmHttpOutcome::ZmHttpOutcome(QNetworkReply *reply, const QString &url, int noReplyType, int noReplyCode,
                             const QString &noReplyText)
    : m_reply(reply), m_url(url)
{
    connect(this, &ZmHttpOutcome::onFinish, this, &QObject::deleteLater);
    if (!m_reply) {
        // Fail from the event loop, like a reply would: the caller connects first.
        QTimer::singleShot(0, this, [this, noReplyType, noReplyCode, noReplyText] {
            if (!ended())
                fail(noReplyType, noReplyCode, noReplyText);
        });
    }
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
