/*
 * Runs the client side of a WebSocket connection over a QTcpSocket. Client sends the upgrade
 * request, collects the reply head and checks it, then passes what follows to FrameReader, which
 * cuts the byte stream into messages and control frames. Outgoing frames gather masked in m_out
 * until flush() hands them to the socket. Client's m_state decides what each socket signal means
 * and keeps closed() from being reported twice for one connection. Payload pointers from
 * FrameReader lead into its own buffers and must be used before it is called again.
 */
#include "signalsocket.h"

#include "signalframe.h"

#include <QCryptographicHash>
#include <QTcpSocket>

#include <cstring>

namespace signalsocket {

namespace {

const int kMaxReplyHead = 16 * 1024;
// Queued writes leave at once past this size, without waiting for flush().
const int kFlushBytes = 64 * 1024;
const char kAcceptSuffix[] = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// The value a server must send back in Sec-WebSocket-Accept: the SHA-1 of the key's Base64 text
// joined with the fixed suffix, itself in Base64. The key is not decoded first.
QByteArray acceptFor(const QByteArray &key)
{
    return QCryptographicHash::hash(key + kAcceptSuffix, QCryptographicHash::Sha1).toBase64();
}

// XORs `size` bytes with the repeated 4-byte key, eight at a time. (Kept out
// of line: inlined, the compiler loses track of the buffer's size and warns.)
Q_NEVER_INLINE void applyMask(char *data, size_t size, const unsigned char key[4])
{
    quint32 key32;
    // Copying the key in and the words out by memcpy keeps its bytes in memory order, so the
    // result does not depend on the machine's byte order.
    std::memcpy(&key32, key, 4);
    const quint64 wide = quint64(key32) | quint64(key32) << 32;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        quint64 word;
        std::memcpy(&word, data + i, 8);
        word ^= wide;
        std::memcpy(data + i, &word, 8);
    }
    // i is a multiple of 8 here, so i & 3 carries on at the right key byte.
    for (; i < size; ++i)
        data[i] = char(data[i] ^ key[i & 3]);
}

} // namespace

// Appends one complete, unfragmented frame. The payload is masked in its copy inside out, so the
// caller's bytes stay as they are.
void appendClientFrame(QByteArray &out, Opcode opcode, const char *payload, size_t size, quint32 mask)
{
    // The largest head is 2 bytes, 8 of extended length and 4 of mask.
    unsigned char head[14];
    int n = 0;
    head[n++] = static_cast<unsigned char>(0x80 | opcode);
    // The shortest length form that fits is chosen. A size of 300 goes out as FE 01 2C: the mask
    // bit with the marker 126, then the size with its high byte first.
    if (size < 126) {
        head[n++] = static_cast<unsigned char>(0x80 | size);
    } else if (size < 65536) {
        head[n++] = 0x80 | 126;
        head[n++] = static_cast<unsigned char>(size >> 8);
        head[n++] = static_cast<unsigned char>(size);
    } else {
        head[n++] = 0x80 | 127;
        for (int shift = 56; shift >= 0; shift -= 8)
            head[n++] = static_cast<unsigned char>(quint64(size) >> shift);
    }
    unsigned char key[4];
    for (int i = 0; i < 4; ++i)
        key[i] = static_cast<unsigned char>(mask >> (8 * i));
    std::memcpy(head + n, key, 4);
    n += 4;

    out.reserve(out.size() + n + int(size));
    out.append(reinterpret_cast<const char *>(head), n);
    const int start = out.size();
    out.append(payload, int(size));
    applyMask(out.data() + start, size, key);
}

QByteArray upgradeRequest(const QUrl &url, const QByteArray &key)
{
    QByteArray resource = url.path(QUrl::FullyEncoded).toLatin1();
    // A request line needs a path even when the URL has none.
    if (resource.isEmpty())
        resource = "/";
    if (url.hasQuery())
        resource += '?' + url.query(QUrl::FullyEncoded).toLatin1();
    QByteArray host = url.host(QUrl::FullyEncoded).toLatin1();
    // A colon in the host means an IPv6 address, which needs brackets so that its colons are not
    // mistaken for the one before the port.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (url.port() != -1)
        host += ':' + QByteArray::number(url.port());
    return "GET " + resource + " HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key
        + "\r\nSec-WebSocket-Version: 13\r\n\r\n";
}

// Gives the size of the head with its closing blank line, 0 while that line has not arrived, or -1
// when the head is over the limit.
int replyHeadSize(const QByteArray &received)
{
    const int end = received.indexOf("\r\n\r\n");
    if (end >= 0)
        return end + 4 <= kMaxReplyHead ? end + 4 : -1;
    return received.size() >= kMaxReplyHead ? -1 : 0;
}

bool upgradeAccepted(const QByteArray &head, const QByteArray &key)
{
    const QList<QByteArray> lines = head.split('\n');
    if (lines.isEmpty())
        return false;
    const QByteArray status = lines.first().trimmed();
    // The prefix is 12 characters long, so at(12) is the one after the status code; this refuses a
    // code such as 1010.
    if (!status.startsWith("HTTP/1.1 101") || (status.size() > 12 && status.at(12) != ' '))
        return false;
    bool upgrade = false, connection = false, accepted = false;
    for (int i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.isEmpty())
            continue;
        const int colon = line.indexOf(':');
        if (colon <= 0)
            return false;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade") {
            upgrade = value.toLower() == "websocket";
        } else if (name == "connection") {
            // Connection holds a list and may be repeated, so one matching token anywhere is
            // enough, as in "keep-alive, Upgrade".
            for (const QByteArray &token : value.split(','))
                connection = connection || token.trimmed().toLower() == "upgrade";
        } else if (name == "sec-websocket-accept") {
            accepted = value == acceptFor(key);
        } else if (name == "sec-websocket-extensions" || name == "sec-websocket-protocol") {
            // The request offered no extension or subprotocol, so a server that names one has not
            // answered this request.
            if (!value.isEmpty())
                return false;
        }
    }
    return upgrade && connection && accepted;
}

// --- FrameReader ---------------------------------------------------------------

FrameReader::FrameReader(qint64 maxMessageBytes) : m_maxMessageBytes(maxMessageBytes)
{
    // A reserved buffer keeps its room when it is emptied.
    m_buffer.reserve(kFlushBytes);
}

// Makes room for size bytes at the end and returns where to write them. Bytes already consumed are
// removed first, which moves the buffer and ends the life of payload pointers into it. commit()
// must follow before next() is called, or the unfilled room would be parsed as frames.
char *FrameReader::reserve(qint64 size)
{
    if (m_pos > 0) {
        if (m_pos == m_buffer.size())
            m_buffer.resize(0);
        else
            m_buffer.remove(0, m_pos);
        m_pos = 0;
    }
    m_reservedFrom = m_buffer.size();
    m_buffer.resize(m_reservedFrom + int(size));
    return m_buffer.data() + m_reservedFrom;
}

void FrameReader::commit(qint64 size)
{
    m_buffer.resize(m_reservedFrom + int(size));
}

void FrameReader::append(const char *data, qint64 size)
{
    std::memcpy(reserve(size), data, size_t(size));
}

FrameReader::Result FrameReader::fail(int code)
{
    m_failCode = code;
    return Failed;
}

// Parses from m_pos until there is something to report. An incomplete frame leaves m_pos where it
// is, so its head is read afresh when more bytes come. A failure is permanent: later calls return
// Failed again.
FrameReader::Result FrameReader::next()
{
    m_payload = nullptr;
    m_payloadSize = 0;
    if (m_failCode)
        return Failed;
    for (;;) {
        const qint64 available = m_buffer.size() - m_pos;
        if (available == 0) {
            m_buffer.resize(0);
            m_pos = 0;
            return NeedMore;
        }
        if (available < 2)
            return NeedMore;
        const unsigned char *p = reinterpret_cast<const unsigned char *>(m_buffer.constData()) + m_pos;
        const bool final = p[0] & 0x80;
        const int opcode = p[0] & 0x0F;
        if (p[0] & 0x70)
            return fail(CloseProtocolError); // no extension was agreed
        if (p[1] & 0x80)
            return fail(CloseProtocolError); // a server never masks
        quint64 length = p[1] & 0x7F;
        int head = 2;
        if (length == 126) {
            if (available < 4)
                return NeedMore;
            length = quint64(p[2]) << 8 | p[3];
            head = 4;
            // A length must use its shortest form, so 126 as marker followed by 100 is refused;
            // the 8-byte form below has the same rule.
            if (length < 126)
                return fail(CloseProtocolError);
        } else if (length == 127) {
            if (available < 10)
                return NeedMore;
            length = 0;
            for (int i = 2; i < 10; ++i)
                length = length << 8 | p[i];
            head = 10;
            if (length >> 63 || length < 65536)
                return fail(CloseProtocolError);
        }
        const bool control = opcode & 0x8;
        // Control frames may come between the fragments of a message, so they are handled without
        // touching m_inMessage or m_fragments.
        if (control) {
            if (!final || length > 125 || (opcode != Close && opcode != Ping && opcode != Pong))
                return fail(CloseProtocolError);
        } else if (opcode == Continuation) {
            if (!m_inMessage)
                return fail(CloseProtocolError);
            // The limit covers the whole message. Each fragment is checked before it is added, so
            // the difference does not go negative. As the check uses the head alone, an oversized
            // message is refused before its payload arrives.
            if (length > quint64(m_maxMessageBytes - m_fragments.size()))
                return fail(CloseTooBig);
        } else if (opcode == Text || opcode == Binary) {
            if (m_inMessage)
                return fail(CloseProtocolError);
            if (length > quint64(m_maxMessageBytes))
                return fail(CloseTooBig);
        } else {
            return fail(CloseProtocolError);
        }
        if (quint64(available - head) < length)
            return NeedMore;
        const char *data = m_buffer.constData() + m_pos + head;
        const int size = int(length);
        m_pos += head + size;

        switch (opcode) {
        case Close:
            // A close payload is either empty or begins with a two-byte code, so a single byte
            // cannot be valid.
            if (size == 1)
                return fail(CloseProtocolError);
            if (size > 2 && !signalframe::isValidUtf8(data + 2, size_t(size - 2)))
                return fail(CloseInvalidData);
            m_payload = data;
            m_payloadSize = size;
            return CloseFrame;
        case Ping:
            m_payload = data;
            m_payloadSize = size;
            return PingFrame;
        case Pong:
            continue;
        case Text:
        case Binary:
            if (!final) {
                m_inMessage = true;
                m_textMessage = opcode == Text;
                m_fragments = QByteArray(data, size);
                continue;
            }
            if (opcode == Binary) // the relay speaks text only
                continue;
            if (!signalframe::isValidUtf8(data, size_t(size)))
                return fail(CloseInvalidData);
            m_payload = data;
            m_payloadSize = size;
            return TextMessage;
        default: // Continuation
            m_fragments.append(data, size);
            if (!final)
                continue;
            m_inMessage = false;
            // Fragments of a binary message are collected like text, and so count against the
            // limit, but are dropped at the end.
            if (!m_textMessage) {
                m_fragments.clear();
                continue;
            }
            // Checked only on the joined message, because a UTF-8 sequence may be split between
            // two fragments.
            if (!signalframe::isValidUtf8(m_fragments.constData(), size_t(m_fragments.size())))
                return fail(CloseInvalidData);
            m_payload = m_fragments.constData();
            m_payloadSize = m_fragments.size();
            return TextMessage;
        }
    }
}

// --- Client --------------------------------------------------------------------

Client::Client(QObject *parent)
    : QObject(parent)
    , m_reader(kMaxMessageBytes)
    , m_random(QRandomGenerator::system()->generate())
{
}

Client::~Client()
{
    abort();
}

void Client::open(const QUrl &url)
{
    abort();
    m_url = url;
    m_state = Connecting;
    m_tcp = new QTcpSocket(this);
    connect(m_tcp, &QTcpSocket::connected, this, &Client::onTcpConnected);
    connect(m_tcp, &QTcpSocket::readyRead, this, &Client::onReadyRead);
    connect(m_tcp, &QTcpSocket::disconnected, this, &Client::onTcpGone);
    // A refused connection reports an error only.
    connect(m_tcp, &QAbstractSocket::errorOccurred, this, [this] {
        if (m_tcp && m_tcp->state() == QAbstractSocket::UnconnectedState)
            onTcpGone();
    });
    m_tcp->connectToHost(url.host(), quint16(url.port(80)));
}

void Client::onTcpConnected()
{
    // Messages are small and interactive: no coalescing of writes.
    m_tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    m_state = Handshaking;
    // Sixteen random bytes, filled as four 32-bit values. The key made from them is kept to check
    // the server's answer.
    QByteArray nonce(16, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(nonce.data()), 4);
    m_key = nonce.toBase64();
    m_tcp->write(upgradeRequest(m_url, m_key));
    m_tcp->flush();
}

void Client::onReadyRead()
{
    if (m_state == Handshaking) {
        // Reads at most one byte past the limit. Anything beyond that stays in the socket for the
        // loop below.
        m_head.append(m_tcp->read(kMaxReplyHead + 1 - m_head.size()));
        const int head = replyHeadSize(m_head);
        if (head == 0)
            return;
        if (head < 0 || !upgradeAccepted(m_head.left(head), m_key)) {
            m_state = Done; // the abort's own report comes too early
            m_tcp->abort();
            emit closed();
            return;
        }
        // The server may send frames right behind its reply, so the bytes after the head already
        // belong to the reader.
        m_reader.append(m_head.constData() + head, m_head.size() - head);
        m_head.clear();
        m_state = Open;
        emit connected();
    }
    // Also reached right after connected(), whose receiver may have called abort(); m_tcp is then
    // null. While closing, incoming data is read and thrown away.
    if (m_state != Open) {
        if (m_tcp)
            m_tcp->readAll();
        return;
    }
    bool more = true;
    // Takes every complete frame out of the reader before fetching more from the socket, and goes
    // on until both are drained. Pongs and texts queued by the handler then normally leave
    // together in the flush at the end.
    while (more) {
        for (;;) {
            const FrameReader::Result r = m_reader.next();
            if (r == FrameReader::NeedMore)
                break;
            if (r == FrameReader::TextMessage) {
                if (m_handler)
                    m_handler(m_reader.payload(), size_t(m_reader.payloadSize()));
                // The handler may have called abort(), after which m_tcp is gone and nothing more
                // may be delivered.
                if (m_state != Open)
                    return;
            } else if (r == FrameReader::PingFrame) {
                queueFrame(Pong, m_reader.payload(), size_t(m_reader.payloadSize()));
            } else if (r == FrameReader::CloseFrame) {
                // Answer with the server's code, then end the connection.
                queueFrame(Close, m_reader.payload(), m_reader.payloadSize() >= 2 ? 2 : 0);
                flush();
                // Set before disconnecting, since the socket may report disconnected() from within
                // that call; setting it afterwards would overwrite the Done left by finish().
                m_state = Closing;
                m_tcp->disconnectFromHost();
                return;
            } else {
                closeWith(m_reader.failCode());
                return;
            }
        }
        const qint64 available = m_tcp->bytesAvailable();
        more = available > 0;
        if (more) {
            char *room = m_reader.reserve(available);
            const qint64 got = m_tcp->read(room, available);
            m_reader.commit(got > 0 ? got : 0);
        }
    }
    flush();
}

void Client::closeWith(int code)
{
    // The code goes out with its high byte first: 1002 becomes 03 EA.
    const char payload[2] = {char(code >> 8), char(code & 0xFF)};
    queueFrame(Close, payload, 2);
    flush();
    m_state = Closing;
    m_tcp->disconnectFromHost();
}

void Client::onTcpGone()
{
    // An error and a disconnect can both report the same end; the first leaves Done, so the second
    // is ignored.
    if (m_state == Idle || m_state == Done)
        return;
    finish();
}

void Client::finish()
{
    m_state = Done;
    emit closed();
}

void Client::queueFrame(Opcode opcode, const char *payload, size_t size)
{
    appendClientFrame(m_out, opcode, payload, size, m_random.generate());
}

void Client::sendText(const char *data, size_t size)
{
    // Text given before the connection is open or after it began to close is dropped without a
    // report.
    if (m_state != Open)
        return;
    queueFrame(Text, data, size);
    if (m_out.size() >= kFlushBytes)
        flush();
}

void Client::flush()
{
    if (!m_tcp || m_out.isEmpty())
        return;
    m_tcp->write(m_out);
    m_out.clear();
    m_tcp->flush();
}

void Client::abort()
{
    if (m_tcp) {
        // Signals are cut off first, so the socket's abort does not come back into this object and
        // closed() is not emitted.
        m_tcp->disconnect(this);
        m_tcp->abort();
        // This may run inside a slot called by the socket itself, so the socket must outlive the
        // call and is deleted later.
        m_tcp->deleteLater();
        m_tcp = nullptr;
    }
    m_state = Idle;
    m_out.clear();
    m_head.clear();
}

} // namespace signalsocket
