/*
 * Brings a request to a single outcome: fail and reportQuit both pass through settle, where the
 * first caller wins, then emit their own signal followed by onFinish, which schedules the
 * deletion.
 */
#include "zmhttpoutcome.h"

#include <QTimer>

ZmHttpOutcome::ZmHttpOutcome(const QString &url) : m_url(url)
{
    connect(this, &ZmHttpOutcome::onFinish, this, &QObject::deleteLater);
}

void ZmHttpOutcome::failLater(int errType, int errCode, const QString &err)
{
    // Like a reply would: from the event loop.
    QTimer::singleShot(0, this, [this, errType, errCode, err] {
        // A quit may have come before this turn of the event loop.
        if (!ended())
            fail(errType, errCode, err);
    });
}

ZmHttpOutcome::~ZmHttpOutcome()
{
    // Disconnected first: the abort reports nothing more.
    m_reply.reset();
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
    // Set before the checks stop and signals go out, so a nested call finds the outcome taken.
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
