/*
 * Keeps each text the relay sends twice, parsed in `inbox` and as it came in `frames`. The waits
 * run the event loop, which is what brings new frames in, then look through a list and take the
 * match out. Taking from one list leaves the other alone, so a frame can be waited for once parsed
 * and once as text. A peer has to be open before it sends.
 */
#include "relaypeer.h"

#include <QJsonDocument>
#include <QtTest/QtTest>

RelayPeer::RelayPeer(QObject *parent) : QObject(parent)
{
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        // Text that is no JSON object goes in as an empty object, which matches no "ev" and simply
        // stays there.
        inbox.append(QJsonDocument::fromJson(text.toUtf8()).object());
        frames.append(text);
    });
    connect(&m_socket, &QWebSocket::disconnected, this, [this] { m_closed = true; });
}

bool RelayPeer::open(const QUrl &url)
{
    // Without this reset a peer opened again would still count as closed, and login() would give
    // up before its answer came.
    m_closed = false;
    m_socket.open(url);
    return QTest::qWaitFor([this] { return m_socket.state() == QAbstractSocket::ConnectedState; }, kWaitMs);
}

bool RelayPeer::login(const QUrl &url, const QString &account, const QString &token, const QString &service)
{
    if (!isOpen() && !open(url))
        return false;
    send({{"op", "login"}, {"service", service}, {"account", account}, {"token", token}, {"appId", "test"}});
    QString answer;
    const bool ended = QTest::qWaitFor(
        [this, &answer] {
            // The inbox is searched before `m_closed` is looked at, so an answer that arrived just
            // ahead of the close still counts.
            for (int k = 0; k < inbox.size(); ++k) {
                const QString ev = inbox.at(k).value("ev").toString();
                if (ev == "loginOk" || ev == "loginFailed") {
                    answer = inbox.takeAt(k).value("ev").toString();
                    return true;
                }
            }
            return m_closed;
        },
        kWaitMs);
    return ended && answer == "loginOk";
}

bool RelayPeer::join(const QString &channel)
{
    send({{"op", "join"}, {"channel", channel}});
    return !waitFor("joined", kWaitMs, "channel", channel).isEmpty();
}

void RelayPeer::send(const QJsonObject &frame)
{
    sendRaw(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

void RelayPeer::sendRaw(const QString &text)
{
    m_socket.sendTextMessage(text);
}

QJsonObject RelayPeer::waitFor(const QString &ev, int timeoutMs, const QString &key, const QJsonValue &value)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        for (int k = 0; k < inbox.size(); ++k) {
            const QJsonObject &f = inbox.at(k);
            if (f.value("ev").toString() == ev && (key.isEmpty() || f.value(key) == value))
                return inbox.takeAt(k);
        }
        // The clock is read after the search, so even a time-out of 0 looks through the inbox
        // once.
        if (timer.elapsed() > timeoutMs)
            return QJsonObject();
        QTest::qWait(5);
    }
}

QString RelayPeer::waitForFrame(const QString &ev, int timeoutMs)
{
    QString found;
    const bool got = QTest::qWaitFor(
        [&] {
            for (int k = 0; k < frames.size(); ++k) {
                if (QJsonDocument::fromJson(frames.at(k).toUtf8()).object().value("ev").toString() == ev) {
                    found = frames.takeAt(k);
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
    return got ? found : QString();
}

bool RelayPeer::settle()
{
    // A fresh marker for each call ("settle-1", then "settle-2") keeps a late answer to an earlier
    // call from ending this one.
    const QString marker = QStringLiteral("settle-%1").arg(++m_settles);
    send({{"op", "queryStatus"}, {"account", marker}});
    return !waitFor("status", kWaitMs, "account", marker).isEmpty();
}

bool RelayPeer::has(const QString &ev) const
{
    for (const QJsonObject &f : inbox)
        if (f.value("ev").toString() == ev)
            return true;
    return false;
}

bool RelayPeer::waitClosed(int timeoutMs)
{
    // The flag stays set until the next open(), so a close that has already happened is reported
    // at once.
    return QTest::qWaitFor([this] { return m_closed; }, timeoutMs);
}
