#pragma once

#include <QObject>

#include <functional>

// Sends at most once a pause. A request while no pause runs is sent at once,
// and when something went out a pause begins; the requests that come during
// the pause are sent together, once, at its end. The sender reads the state
// to send when it is called, so what goes out is always the latest. GUI
// thread.
class ZmSendThrottle : public QObject
{
    Q_OBJECT
public:
    // Sends what is due; false when there was nothing new to send (then no
    // pause follows).
    using Sender = std::function<bool()>;
    // Begins a pause of `ms` and calls `end` once it is over, unless
    // `context` is gone by then. Left empty: a single-shot timer.
    using PauseStarter = std::function<void(int ms, QObject *context, std::function<void()> end)>;

    ZmSendThrottle(int intervalMs, Sender send, PauseStarter startPause = PauseStarter(), QObject *parent = nullptr);

    // Something changed: sent now, or at the end of the running pause.
    void request();
    // A request waiting for the end of the pause is forgotten; the pause
    // goes on.
    void drop();

private:
    void sendDue();
    void endPause(quint64 pause);

    const int m_intervalMs;
    const Sender m_send;
    const PauseStarter m_startPause;
    bool m_due = false;
    bool m_inPause = false;
    quint64 m_pause = 0; // which pause runs: only its own end ends it
};
