#pragma once

// The client side of a WebSocket (RFC 6455) over a TCP connection, as the
// signalling client needs it: text messages as UTF-8 bytes both ways, with
// no conversion to UTF-16 and no copy beyond the socket's own buffers.
// Writes are gathered and leave together on flush() (or when they pass
// 64 KiB), so a burst of messages costs a few system calls, not one each.

#include <QByteArray>
#include <QObject>
#include <QRandomGenerator>
#include <QUrl>

#include <cstddef>
#include <functional>

class QTcpSocket;

namespace signalsocket {

enum Opcode { Continuation = 0x0, Text = 0x1, Binary = 0x2, Close = 0x8, Ping = 0x9, Pong = 0xA };

enum CloseCode { CloseNormal = 1000, CloseProtocolError = 1002, CloseInvalidData = 1007, CloseTooBig = 1009 };

// Appends one frame as a client sends it: final, masked with `mask`.
void appendClientFrame(QByteArray &out, Opcode opcode, const char *payload, size_t size, quint32 mask);

// The opening handshake: the request, and the check of the server's reply.
QByteArray upgradeRequest(const QUrl &url, const QByteArray &key);
// The size of the reply's head (through the blank line) at the start of
// `received`: 0 while it is incomplete, -1 when it is too long to be one.
int replyHeadSize(const QByteArray &received);
// Whether the head accepts the upgrade for `key`: status 101, the WebSocket
// upgrade and the key's answer, with no extension or sub-protocol we did
// not ask for.
bool upgradeAccepted(const QByteArray &head, const QByteArray &key);

// Splits what a server sends into messages. Received bytes go in with
// append(); next() hands out one message at a time.
class FrameReader
{
public:
    enum Result {
        NeedMore,   // wait for more bytes
        TextMessage,
        PingFrame,
        CloseFrame,
        Failed,     // the stream breaks the protocol; see failCode()
    };

    explicit FrameReader(qint64 maxMessageBytes);

    // Room for `size` more bytes at the end of the buffer; commit() tells how
    // many were filled. The payload of the last message is gone after this.
    char *reserve(qint64 size);
    void commit(qint64 size);
    void append(const char *data, qint64 size);

    // The next message, ping or close. Its payload stays valid until the
    // next call of next(), reserve() or append().
    Result next();
    const char *payload() const { return m_payload; }
    qint64 payloadSize() const { return m_payloadSize; }
    // The close code to answer a stream that Failed.
    int failCode() const { return m_failCode; }
    // What is buffered and not yet read.
    qint64 buffered() const { return m_buffer.size() - m_pos; }

private:
    Result fail(int code);

    const qint64 m_maxMessageBytes;
    QByteArray m_buffer;
    int m_pos = 0;
    int m_reservedFrom = 0;
    QByteArray m_fragments; // the parts so far of a fragmented text message
    bool m_inMessage = false;
    bool m_textMessage = false;
    const char *m_payload = nullptr;
    qint64 m_payloadSize = 0;
    int m_failCode = 0;
};

// One connection to a ws:// server; open() once per object.
class Client : public QObject
{
    Q_OBJECT
public:
    // A server message larger than this ends the connection.
    static const qint64 kMaxMessageBytes = 16 << 20;

    explicit Client(QObject *parent = nullptr);
    ~Client() override;

    // Receives every text message: its UTF-8 bytes, well-formed, valid only
    // during the call. The handler may abort() the client.
    void setMessageHandler(std::function<void(const char *, size_t)> handler) { m_handler = std::move(handler); }

    void open(const QUrl &url);
    // Queues a text message (well-formed UTF-8) until flush().
    void sendText(const char *data, size_t size);
    void sendText(const QByteArray &text) { sendText(text.constData(), size_t(text.size())); }
    void flush();
    // Ends the connection at once; no signal follows.
    void abort();
    bool isOpen() const { return m_state == Open; }

signals:
    void connected();
    // The connection failed, was refused or ended; once per open().
    void closed();

private:
    enum State { Idle, Connecting, Handshaking, Open, Closing, Done };

    void onTcpConnected();
    void onReadyRead();
    void onTcpGone();
    void finish();
    void queueFrame(Opcode opcode, const char *payload, size_t size);
    void closeWith(int code);

    QTcpSocket *m_tcp = nullptr;
    State m_state = Idle;
    QUrl m_url;
    QByteArray m_key;
    QByteArray m_head;
    QByteArray m_out;
    FrameReader m_reader;
    QRandomGenerator m_random;
    std::function<void(const char *, size_t)> m_handler;
};

} // namespace signalsocket
