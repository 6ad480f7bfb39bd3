#pragma once

// An HTTPS server on 127.0.0.1 that answers each request with bytes the test
// writes itself: heads and bodies that the school's server never sends (a
// range that is not the one asked for, a length that does not fit the body,
// an encoding nobody asked for). Runs on the test's thread; the download's
// transfer runs on a thread of its own, so the test waits for events as usual.

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QPair>
#include <QPointer>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslSocket>
#include <QTcpServer>

#include <functional>

class ZmRawHttpsServer : public QTcpServer
{
public:
    // The answer to the n-th request (0 first), whole: status line, head and
    // body. After it the connection closes.
    using Answer = std::function<QByteArray(int n, const QByteArray &requestHead)>;

    // With the certificate and key of the school's server (signed by the
    // authority that the client trusts in tests).
    bool start(const QString &certPath, const QString &keyPath, Answer answer)
    {
        QFile cert(certPath);
        QFile key(keyPath);
        if (!cert.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            return false;
        m_cert = QSslCertificate(cert.readAll(), QSsl::Pem);
        const QByteArray pem = key.readAll();
        m_key = QSslKey(pem, QSsl::Ec, QSsl::Pem);
        if (m_key.isNull())
            m_key = QSslKey(pem, QSsl::Rsa, QSsl::Pem);
        m_answer = std::move(answer);
        return !m_cert.isNull() && !m_key.isNull() && listen(QHostAddress::LocalHost);
    }

    QString url(const QString &path) const
    {
        return QStringLiteral("https://127.0.0.1:%1%2").arg(serverPort()).arg(path);
    }

    // Each answer is sent up to `bytes` only; the rest waits for release().
    void holdAfter(int bytes) { m_holdAfter = bytes; }
    // Answers held, at their hold point now.
    int heldCount() const { return m_held.size(); }
    // Sends the rest of every held answer.
    void release()
    {
        const auto held = m_held;
        m_held.clear();
        for (const auto &h : held) {
            if (h.first) {
                h.first->write(h.second);
                h.first->disconnectFromHost();
            }
        }
    }

    // The heads of the requests taken so far, in their order.
    const QList<QByteArray> &requests() const { return m_requests; }

    // The value of header `name` (lower case) in request n; empty when absent.
    QByteArray requestHeader(int n, const QByteArray &name) const
    {
        if (n < 0 || n >= m_requests.size())
            return QByteArray();
        for (const QByteArray &line : m_requests.at(n).split('\n')) {
            const int colon = line.indexOf(':');
            if (colon > 0 && line.left(colon).trimmed().toLower() == name)
                return line.mid(colon + 1).trimmed();
        }
        return QByteArray();
    }

protected:
    void incomingConnection(qintptr descriptor) override
    {
        auto *socket = new QSslSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        socket->setLocalCertificate(m_cert);
        socket->setPrivateKey(m_key);
        socket->setPeerVerifyMode(QSslSocket::VerifyNone);
        auto *head = new QByteArray;
        connect(socket, &QObject::destroyed, [head] { delete head; });
        connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QSslSocket::readyRead, socket, [this, socket, head] {
            head->append(socket->readAll());
            const int end = head->indexOf("\r\n\r\n");
            if (end < 0 || head->size() > 64 * 1024)
                return;
            const QByteArray request = head->left(end);
            head->clear();
            const int n = m_requests.size();
            m_requests.append(request);
            const QByteArray answer = m_answer(n, request);
            if (m_holdAfter >= 0 && m_holdAfter < answer.size()) {
                socket->write(answer.left(m_holdAfter));
                m_held.append(qMakePair(QPointer<QSslSocket>(socket), answer.mid(m_holdAfter)));
                return;
            }
            socket->write(answer);
            socket->disconnectFromHost();
        });
        socket->startServerEncryption();
    }

private:
    QSslCertificate m_cert;
    QSslKey m_key;
    Answer m_answer;
    QList<QByteArray> m_requests;
    int m_holdAfter = -1;
    QList<QPair<QPointer<QSslSocket>, QByteArray>> m_held;
};
