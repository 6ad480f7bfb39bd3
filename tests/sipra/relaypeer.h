#pragma once

#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QObject>
#include <QUrl>
#include <QWebSocket>

// The other participant of a test: speaks the relay's protocol directly over
// a WebSocket in the test's thread.
class RelayPeer : public QObject
{
    Q_OBJECT
public:
    explicit RelayPeer(QObject *parent = nullptr);

    // How long a wait for the relay lasts at most: long enough for a loaded
    // machine, and a wait that is met returns at once.
    static const int kWaitMs = 30000;

    bool open(const QUrl &url);
    // Opens and logs in; true on "loginOk".
    bool login(const QUrl &url, const QString &account, const QString &token,
               const QString &service = QStringLiteral("signal"));
    bool join(const QString &channel);
    void send(const QJsonObject &frame);
    void sendRaw(const QString &text);
    // Hands everything sent so far to the system at once.
    void flush() { m_socket.flush(); }

    // The first received frame with this "ev" (optionally matching one more
    // key), taken out of the inbox; an empty object after the time-out.
    QJsonObject waitFor(const QString &ev, int timeoutMs = kWaitMs, const QString &key = QString(),
                        const QJsonValue &value = QJsonValue());
    bool has(const QString &ev) const;
    // A round trip through the relay, which answers a connection's requests
    // in order: whatever it sent this peer before is in the inbox once this
    // returns true. "Nothing came" is checked after it, not after a pause.
    bool settle();
    // The text of the first received frame with this "ev", exactly as it
    // came, taken out of `frames`; empty after the time-out.
    QString waitForFrame(const QString &ev, int timeoutMs = kWaitMs);
    bool waitClosed(int timeoutMs = kWaitMs);
    bool isOpen() const { return m_socket.state() == QAbstractSocket::ConnectedState; }
    void close() { m_socket.close(); }
    quint16 localPort() const { return m_socket.localPort(); }

    QList<QJsonObject> inbox;
    QStringList frames; // every received text, kept apart from `inbox`

private:
    QWebSocket m_socket;
    bool m_closed = false;
    int m_settles = 0;
};
