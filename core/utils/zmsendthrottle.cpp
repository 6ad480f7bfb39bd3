/*
 * Folds a burst of requests into one send per pause, using one flag for a waiting request and one
 * for a running pause.
 */
#include "zmsendthrottle.h"

#include <QTimer>

ZmSendThrottle::ZmSendThrottle(int intervalMs, Sender send, PauseStarter startPause, QObject *parent)
    : QObject(parent), m_intervalMs(intervalMs), m_send(std::move(send)), m_startPause(std::move(startPause))
{
}

void ZmSendThrottle::request()
{
    m_due = true;
    if (!m_inPause)
        sendDue();
}

void ZmSendThrottle::drop()
{
    m_due = false;
}

void ZmSendThrottle::sendDue()
{
    if (!m_due)
        return;
    m_due = false;
    if (!m_send())
        return;
    m_inPause = true;
    const quint64 pause = ++m_pause;
    auto end = [this, pause] { endPause(pause); };
    if (m_startPause)
        m_startPause(m_intervalMs, this, end);
    else
        QTimer::singleShot(m_intervalMs, this, end);
}

void ZmSendThrottle::endPause(quint64 pause)
{
    if (!m_inPause || pause != m_pause)
        return;
    m_inPause = false;
    // A request from during the pause goes out here and, if something was sent, opens the next
    // pause.
    sendDue();
}
