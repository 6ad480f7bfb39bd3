#include "devschoolrelay.h"

#include "devschoolserverthread.h"
#include "devschoolstate.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QStringView>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>
#include <mutex>
#include <vector>

Q_LOGGING_CATEGORY(lcRelay, "devschool.relay")

const QString DevSchoolRelay::SignalService = QStringLiteral("signal");

namespace {

enum Code {
    CodeRefused = 1,
    CodeNotInChannel = 5,
    CodePeerOffline = 6,
    CodeBadRequest = 7,
    CodeTooLarge = 8,
    CodeLogout = 101,
    CodeElsewhere = 103,
};

// The attributes of one login: names and values of at most these many
// characters, and at most this many names.
const int kMaxAttrNameChars = 64;
const int kMaxAttrValueChars = 4096;
const int kMaxAttrs = 32;

// A message of a logged-in connection; before the login only a login fits.
const qint64 kMaxFrameBytes = 1 << 20;
const qint64 kMaxLoginFrameBytes = 16 * 1024;
// What may wait to be sent to one connection: a peer that does not read is
// dropped past it.
const qint64 kMaxQueuedBytes = 8 << 20;
// While the relay works through a flood from one connection, what piles up
// for another goes out as soon as it reaches this size; less waits for the
// end of the event loop's turn.
const qint64 kFlushBytes = 64 * 1024;
// A delivery to many receivers is made into a frame once, up to this size
// (one frame with a 16-bit length); a longer one is sent by each socket.
const int kMaxSharedFrameBytes = 0xffff;

// A request whose top level is a JSON object of plain strings: no escape
// sequences, no control characters, no name given twice. Its fields point
// into the received text. Such a string is written back by QJsonDocument
// exactly as it came, so it can be passed on as it is. Anything else (and
// any "data") is left to the general parser.
struct PlainRequest
{
    QStringView op;
    QStringView channel;
    QStringView to;
    QStringView id;
    QStringView text;

    bool parse(const QString &frame)
    {
        const QChar *p = frame.constData();
        const QChar *const end = p + frame.size();
        QStringView names[8];
        int count = 0;
        skipSpace(p, end);
        if (p == end || *p != QLatin1Char('{'))
            return false;
        ++p;
        skipSpace(p, end);
        if (p != end && *p == QLatin1Char('}')) {
            ++p;
        } else {
            for (;;) {
                QStringView name, value;
                if (!readString(p, end, name))
                    return false;
                skipSpace(p, end);
                if (p == end || *p != QLatin1Char(':'))
                    return false;
                ++p;
                skipSpace(p, end);
                if (!readString(p, end, value) || count == 8)
                    return false;
                for (int i = 0; i < count; ++i)
                    if (names[i] == name)
                        return false;
                names[count++] = name;
                if (!take(name, value))
                    return false;
                skipSpace(p, end);
                if (p == end)
                    return false;
                if (*p == QLatin1Char('}')) {
                    ++p;
                    break;
                }
                if (*p != QLatin1Char(','))
                    return false;
                ++p;
                skipSpace(p, end);
            }
        }
        skipSpace(p, end);
        return p == end;
    }

private:
    static void skipSpace(const QChar *&p, const QChar *end)
    {
        while (p != end && (*p == QLatin1Char(' ') || *p == QLatin1Char('\t') || *p == QLatin1Char('\n')
                            || *p == QLatin1Char('\r')))
            ++p;
    }

    static bool readString(const QChar *&p, const QChar *end, QStringView &out)
    {
        if (p == end || *p != QLatin1Char('"'))
            return false;
        const QChar *start = ++p;
        for (; p != end; ++p) {
            const ushort c = p->unicode();
            if (c == '"') {
                out = QStringView(start, p - start);
                ++p;
                return true;
            }
            if (c == '\\' || c < 0x20)
                return false;
        }
        return false;
    }

    // False for a field that only the general parser handles.
    bool take(QStringView name, QStringView value)
    {
        if (name == QLatin1String("op"))
            op = value;
        else if (name == QLatin1String("channel"))
            channel = value;
        else if (name == QLatin1String("to"))
            to = value;
        else if (name == QLatin1String("id"))
            id = value;
        else if (name == QLatin1String("text"))
            text = value;
        else if (name == QLatin1String("data"))
            return false;
        return true;
    }
};

// `value` as a JSON string, written the way QJsonDocument writes it.
QString jsonString(const QString &value)
{
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

struct DevSchoolRelayAuth
{
    std::mutex mutex;
    QHash<QString, DevSchoolRelay::Authenticator> checks;
    QHash<QString, DevSchoolRelay::ChannelCheck> channelChecks;

    // Whether the service admits members by a check (then peers talk only
    // within a shared channel).
    bool hasChannelCheck(const QString &service)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return bool(channelChecks.value(service));
    }

    bool mayJoin(const QString &service, const QString &account, const QString &channel)
    {
        DevSchoolRelay::ChannelCheck f;
        {
            std::lock_guard<std::mutex> lock(mutex);
            f = channelChecks.value(service);
        }
        return !f || f(account, channel);
    }

    bool check(const QString &service, const QString &account, const QString &token)
    {
        DevSchoolRelay::Authenticator f;
        {
            std::lock_guard<std::mutex> lock(mutex);
            f = checks.value(service);
        }
        return f && f(account, token);
    }
};

namespace {

struct Session
{
    QWebSocket *socket = nullptr;
    // The connection under the socket: a frame made once for many
    // receivers is written to it as it is.
    QPointer<QTcpSocket> tcp;
    QString service;
    QString account;
    QString accountJson; // the account as a JSON string, quotes included
    bool loggedIn = false;
    bool flushQueued = false;
    QTimer *loginTimer = nullptr;
    QStringList attrOrder;
    QJsonObject attrs;
    QStringList channels;
};

// Lives in the relay's thread; holds all of its state.
class RelayServer : public QObject
{
    Q_OBJECT
public:
    RelayServer(DevSchoolRelayAuth &auth, int loginTimeoutMs)
        : m_auth(auth)
        , m_loginTimeoutMs(loginTimeoutMs)
        , m_server(QStringLiteral("devschool-relay"), QWebSocketServer::NonSecureMode)
    {
        // Connections are accepted here, so that every socket is set up
        // before the WebSocket server takes it over.
        connect(&m_tcp, &QTcpServer::newConnection, this, &RelayServer::onNewTcpConnection);
        connect(&m_server, &QWebSocketServer::newConnection, this, &RelayServer::onNewConnection);
    }

    ~RelayServer() override
    {
        m_tcp.close();
        m_server.close();
        const auto sessions = m_sessions;
        for (Session *s : sessions) {
            s->socket->disconnect(this);
            s->socket->abort();
            delete s->socket;
            delete s;
        }
    }

    bool listen(quint16 port) { return m_tcp.listen(QHostAddress::LocalHost, port); }
    quint16 port() const { return m_tcp.serverPort(); }

    bool drop(const QString &service, const QString &account)
    {
        Session *s = online(service, account);
        if (!s)
            return false;
        s->socket->abort();
        return true;
    }

    bool kick(const QString &service, const QString &account, int code)
    {
        Session *s = online(service, account);
        if (!s)
            return false;
        endLogin(s, code);
        return true;
    }

    bool removeFromChannel(const QString &service, const QString &channel, const QString &account)
    {
        Session *s = online(service, account);
        if (!s || !s->channels.contains(channel))
            return false;
        leave(s, channel, 1);
        return true;
    }

    bool isOnline(const QString &service, const QString &account) const
    {
        return online(service, account) != nullptr;
    }

    QStringList members(const QString &service, const QString &channel) const
    {
        return m_channels.value(service).value(channel);
    }

    QStringList attributeNames(const QString &service, const QString &account) const
    {
        const Session *s = online(service, account);
        return s ? s->attrOrder : QStringList();
    }

private:
    Session *online(const QString &service, const QString &account) const
    {
        return m_online.value(service).value(account, nullptr);
    }

    static QString frameText(const QJsonObject &frame)
    {
        return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
    }

    void send(Session *s, const QJsonObject &frame) { sendText(s, frameText(frame)); }

    // A text as one unmasked WebSocket frame (a server's), as the socket
    // would write it; empty when the text is too long for one frame here.
    static QByteArray textFrame(const QString &text)
    {
        const QByteArray payload = text.toUtf8();
        if (payload.size() > kMaxSharedFrameBytes)
            return {};
        QByteArray frame;
        frame.reserve(payload.size() + 4);
        frame.append(char(0x81)); // the last (only) frame of a text message
        if (payload.size() < 126) {
            frame.append(char(payload.size()));
        } else {
            frame.append(char(126));
            frame.append(char((payload.size() >> 8) & 0xff));
            frame.append(char(payload.size() & 0xff));
        }
        frame.append(payload);
        return frame;
    }

    // Frames are queued on the connection; everything queued for it during
    // this turn of the event loop goes out together when the turn is over.
    void sendText(Session *s, const QString &text) { sendFrame(s, text, QByteArray()); }

    // `frame`, when not empty, is `text` made into a frame already (textFrame).
    void sendFrame(Session *s, const QString &text, const QByteArray &frame)
    {
        if (s->socket->state() != QAbstractSocket::ConnectedState)
            return;
        if (!frame.isEmpty() && s->tcp && s->tcp->state() == QAbstractSocket::ConnectedState)
            s->tcp->write(frame);
        else
            s->socket->sendTextMessage(text);
        if (s->socket->bytesToWrite() > kMaxQueuedBytes) {
            // A peer that does not read is cut off, not buffered for.
            qCDebug(lcRelay) << "dropping a connection that does not read" << s->service << s->account;
            QMetaObject::invokeMethod(s->socket, &QWebSocket::abort, Qt::QueuedConnection);
            return;
        }
        if (s->flushQueued)
            return;
        s->flushQueued = true;
        m_toFlush.push_back(s->socket);
        if (m_toFlush.size() == 1)
            QMetaObject::invokeMethod(this, &RelayServer::flushConnections, Qt::QueuedConnection);
    }

    // Sends on what has piled up for connections other than `current`
    // (whose frames are being read), so that a flood from one connection is
    // passed on while it is still coming in. Called between requests only: a
    // connection that fails while being written to is closed (and its
    // session ended) right here.
    void flushFilled(const QWebSocket *current)
    {
        for (size_t i = 0; i < m_toFlush.size(); ++i) {
            const QPointer<QWebSocket> socket = m_toFlush[i];
            if (socket && socket != current && socket->bytesToWrite() >= kFlushBytes && m_sessions.contains(socket))
                socket->flush();
        }
    }

    // At the end of a turn, outside of any request.
    void flushConnections()
    {
        std::vector<QPointer<QWebSocket>> sockets;
        sockets.swap(m_toFlush);
        for (const QPointer<QWebSocket> &socket : sockets) {
            Session *s = socket ? m_sessions.value(socket) : nullptr;
            if (!s)
                continue;
            s->flushQueued = false;
            socket->flush();
        }
    }

    void onNewTcpConnection()
    {
        while (QTcpSocket *socket = m_tcp.nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            // Found again by its peer's port when its handshake is done
            // (every peer is on 127.0.0.1).
            for (auto it = m_handshaking.begin(); it != m_handshaking.end();)
                it = it.value() ? std::next(it) : m_handshaking.erase(it);
            m_handshaking.insert(socket->peerPort(), socket);
            m_server.handleConnection(socket);
        }
    }

    void onNewConnection()
    {
        while (QWebSocket *socket = m_server.nextPendingConnection()) {
            socket->setParent(this);
            socket->setMaxAllowedIncomingFrameSize(kMaxLoginFrameBytes);
            socket->setMaxAllowedIncomingMessageSize(kMaxLoginFrameBytes);
            auto *s = new Session;
            s->socket = socket;
            const QPointer<QTcpSocket> tcp = m_handshaking.take(socket->peerPort());
            if (tcp && tcp->peerPort() == socket->peerPort() && tcp->peerAddress() == socket->peerAddress())
                s->tcp = tcp;
            // A connection that does not log in soon is closed.
            s->loginTimer = new QTimer(socket);
            s->loginTimer->setSingleShot(true);
            connect(s->loginTimer, &QTimer::timeout, socket, &QWebSocket::abort);
            s->loginTimer->start(m_loginTimeoutMs);
            m_sessions.insert(socket, s);
            connect(socket, &QWebSocket::textMessageReceived, this,
                    [this, s](const QString &text) { onFrame(s, text); });
            connect(socket, &QWebSocket::disconnected, this, [this, s] { onClosed(s); });
        }
    }

    void onClosed(Session *s)
    {
        if (!m_sessions.contains(s->socket))
            return;
        endSession(s);
        m_sessions.remove(s->socket);
        s->socket->disconnect(this);
        s->socket->deleteLater();
        delete s;
    }

    // Ends the login of a connection: out of its channels, offline,
    // attributes gone. The connection itself stays until it closes.
    void endSession(Session *s)
    {
        if (!s->loggedIn)
            return;
        const QStringList channels = s->channels;
        for (const QString &c : channels)
            leave(s, c, -1);
        auto &accounts = m_online[s->service];
        if (accounts.value(s->account) == s)
            accounts.remove(s->account);
        s->loggedIn = false;
        s->attrs = QJsonObject();
        s->attrOrder.clear();
        qCDebug(lcRelay) << "logged out" << s->service << s->account;
    }

    void endLogin(Session *s, int code)
    {
        send(s, {{QStringLiteral("ev"), QStringLiteral("loggedOut")}, {QStringLiteral("code"), code}});
        endSession(s);
        s->socket->close();
    }

    // code < 0: the member is gone, tell only the others.
    void leave(Session *s, const QString &channel, int code)
    {
        s->channels.removeAll(channel);
        auto &channels = m_channels[s->service];
        QStringList &members = channels[channel];
        members.removeAll(s->account);
        if (code >= 0)
            send(s, {{QStringLiteral("ev"), QStringLiteral("left")},
                     {QStringLiteral("channel"), channel},
                     {QStringLiteral("code"), code}});
        const QJsonObject note{{QStringLiteral("ev"), QStringLiteral("memberLeft")},
                               {QStringLiteral("channel"), channel},
                               {QStringLiteral("account"), s->account}};
        for (const QString &m : qAsConst(members))
            if (Session *other = online(s->service, m))
                send(other, note);
        if (members.isEmpty())
            channels.remove(channel);
    }

    void onFrame(Session *s, const QString &text)
    {
        flushFilled(s->socket);
        // Messages take the short way when they are plain; they are the
        // bulk of the traffic.
        if (s->loggedIn) {
            PlainRequest r;
            if (r.parse(text) && !r.id.isNull() && !r.text.isNull()) {
                if (r.op == QLatin1String("channelMessage") && forwardToChannel(s, r))
                    return;
                if (r.op == QLatin1String("peerMessage") && forwardToPeer(s, r))
                    return;
            }
        }
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
        const QJsonObject f = doc.object();
        const QString op = f.value(QStringLiteral("op")).toString();
        if (!s->loggedIn) {
            if (op == QLatin1String("login"))
                return login(s, f);
            send(s, {{QStringLiteral("ev"), QStringLiteral("error")}, {QStringLiteral("op"), op},
                     {QStringLiteral("code"), CodeBadRequest}});
            s->socket->close();
            return;
        }
        if (op == QLatin1String("logout"))
            endLogin(s, CodeLogout);
        else if (op == QLatin1String("join"))
            join(s, f.value(QStringLiteral("channel")).toString());
        else if (op == QLatin1String("leave"))
            s->channels.contains(f.value(QStringLiteral("channel")).toString())
                ? leave(s, f.value(QStringLiteral("channel")).toString(), 0)
                : void();
        else if (op == QLatin1String("channelMessage"))
            channelMessage(s, f);
        else if (op == QLatin1String("peerMessage"))
            peerMessage(s, f);
        else if (op == QLatin1String("setAttr"))
            setAttr(s, f);
        else if (op == QLatin1String("queryStatus"))
            queryStatus(s, f.value(QStringLiteral("account")).toString());
        else if (op == QLatin1String("getAttrs"))
            getAttrs(s, f.value(QStringLiteral("account")).toString());
        else
            send(s, {{QStringLiteral("ev"), QStringLiteral("error")}, {QStringLiteral("op"), op},
                     {QStringLiteral("code"), CodeBadRequest}});
    }

    void login(Session *s, const QJsonObject &f)
    {
        const QString service = f.value(QStringLiteral("service")).toString();
        const QString account = f.value(QStringLiteral("account")).toString();
        const QString token = f.value(QStringLiteral("token")).toString();
        if (service.isEmpty() || account.isEmpty() || !m_auth.check(service, account, token)) {
            qCDebug(lcRelay) << "login refused" << service << account;
            send(s, {{QStringLiteral("ev"), QStringLiteral("loginFailed")}, {QStringLiteral("code"), CodeRefused}});
            s->socket->close();
            return;
        }
        if (Session *earlier = online(service, account))
            endLogin(earlier, CodeElsewhere);
        s->service = service;
        s->account = account;
        s->loggedIn = true;
        s->loginTimer->stop();
        s->socket->setMaxAllowedIncomingFrameSize(kMaxFrameBytes);
        s->socket->setMaxAllowedIncomingMessageSize(kMaxFrameBytes);
        s->accountJson = jsonString(account);
        m_online[service].insert(account, s);
        qCDebug(lcRelay) << "logged in" << service << account;
        send(s, {{QStringLiteral("ev"), QStringLiteral("loginOk")},
                 {QStringLiteral("account"), account},
                 {QStringLiteral("uid"), ++m_lastUid}});
    }

    void join(Session *s, const QString &channel)
    {
        if (channel.isEmpty()) {
            send(s, {{QStringLiteral("ev"), QStringLiteral("joinFailed")},
                     {QStringLiteral("channel"), channel},
                     {QStringLiteral("code"), CodeBadRequest}});
            return;
        }
        if (!s->channels.contains(channel) && !m_auth.mayJoin(s->service, s->account, channel)) {
            qCDebug(lcRelay) << "join refused" << s->service << s->account << channel;
            send(s, {{QStringLiteral("ev"), QStringLiteral("joinFailed")},
                     {QStringLiteral("channel"), channel},
                     {QStringLiteral("code"), CodeRefused}});
            return;
        }
        QStringList &members = m_channels[s->service][channel];
        if (!s->channels.contains(channel)) {
            const QJsonObject note{{QStringLiteral("ev"), QStringLiteral("memberJoined")},
                                   {QStringLiteral("channel"), channel},
                                   {QStringLiteral("account"), s->account}};
            for (const QString &m : qAsConst(members))
                if (Session *other = online(s->service, m))
                    send(other, note);
            members.append(s->account);
            s->channels.append(channel);
        }
        send(s, {{QStringLiteral("ev"), QStringLiteral("joined")},
                 {QStringLiteral("channel"), channel},
                 {QStringLiteral("members"), QJsonArray::fromStringList(members)}});
    }

    static QJsonObject delivery(const char *ev, const Session *from, const QJsonObject &f)
    {
        QJsonObject out{{QStringLiteral("ev"), QLatin1String(ev)},
                        {QStringLiteral("from"), from->account},
                        {QStringLiteral("text"), f.value(QStringLiteral("text")).toString()}};
        if (f.contains(QStringLiteral("data")))
            out.insert(QStringLiteral("data"), f.value(QStringLiteral("data")));
        return out;
    }

    void sendResult(Session *s, const QJsonObject &f, int code)
    {
        const QJsonValue id = f.value(QStringLiteral("id"));
        if (code)
            send(s, {{QStringLiteral("ev"), QStringLiteral("sendFailed")}, {QStringLiteral("id"), id},
                     {QStringLiteral("code"), code}});
        else
            send(s, {{QStringLiteral("ev"), QStringLiteral("sent")}, {QStringLiteral("id"), id}});
    }

    void channelMessage(Session *s, const QJsonObject &f)
    {
        const QString channel = f.value(QStringLiteral("channel")).toString();
        if (!s->channels.contains(channel))
            return sendResult(s, f, CodeNotInChannel);
        QJsonObject out = delivery("channelMessage", s, f);
        out.insert(QStringLiteral("channel"), channel);
        sendToOthers(s, channel, frameText(out));
        sendResult(s, f, 0);
    }

    // One text for every member of the channel but the sender, made into a
    // frame once for all of them.
    void sendToOthers(Session *s, const QString &channel, const QString &text)
    {
        const QStringList members = m_channels.value(s->service).value(channel);
        if (members.size() <= 1)
            return;
        const QHash<QString, Session *> online = m_online.value(s->service);
        const QByteArray frame = textFrame(text);
        for (const QString &m : members)
            if (m != s->account)
                if (Session *other = online.value(m, nullptr))
                    sendFrame(other, text, frame);
    }

    // The delivery of a plain message, as delivery() and QJsonDocument would
    // write it: names in sorted order, the plain strings as they came.
    static QString plainDelivery(const char *ev, const Session *from, const PlainRequest &r, bool withChannel)
    {
        QString out;
        out.reserve(int(r.text.size() + r.channel.size()) + from->accountJson.size() + 64);
        if (withChannel) {
            out.append(QLatin1String("{\"channel\":\""));
            out.append(r.channel.data(), int(r.channel.size()));
            out.append(QLatin1String("\",\"ev\":\""));
        } else {
            out.append(QLatin1String("{\"ev\":\""));
        }
        out.append(QLatin1String(ev));
        out.append(QLatin1String("\",\"from\":"));
        out.append(from->accountJson);
        out.append(QLatin1String(",\"text\":\""));
        out.append(r.text.data(), int(r.text.size()));
        out.append(QLatin1String("\"}"));
        return out;
    }

    void sendPlainResult(Session *s, const PlainRequest &r)
    {
        QString out;
        out.reserve(int(r.id.size()) + 24);
        out.append(QLatin1String("{\"ev\":\"sent\",\"id\":\""));
        out.append(r.id.data(), int(r.id.size()));
        out.append(QLatin1String("\"}"));
        sendText(s, out);
    }

    // False when the message is refused: the general path answers that.
    bool forwardToChannel(Session *s, const PlainRequest &r)
    {
        const QString channel = r.channel.toString();
        if (!s->channels.contains(channel))
            return false;
        sendToOthers(s, channel, plainDelivery("channelMessage", s, r, true));
        sendPlainResult(s, r);
        return true;
    }

    // In a service that admits channel members by a check, peers talk only
    // when they share a channel.
    bool mayTalk(const Session *from, const Session *to)
    {
        if (!m_auth.hasChannelCheck(from->service))
            return true;
        for (const QString &c : from->channels)
            if (to->channels.contains(c))
                return true;
        return false;
    }

    bool forwardToPeer(Session *s, const PlainRequest &r)
    {
        Session *to = online(s->service, r.to.toString());
        if (!to || !mayTalk(s, to))
            return false;
        sendText(to, plainDelivery("peerMessage", s, r, false));
        sendPlainResult(s, r);
        return true;
    }

    void peerMessage(Session *s, const QJsonObject &f)
    {
        Session *to = online(s->service, f.value(QStringLiteral("to")).toString());
        if (!to)
            return sendResult(s, f, CodePeerOffline);
        if (!mayTalk(s, to))
            return sendResult(s, f, CodeNotInChannel);
        send(to, delivery("peerMessage", s, f));
        sendResult(s, f, 0);
    }

    void setAttr(Session *s, const QJsonObject &f)
    {
        const QString name = f.value(QStringLiteral("name")).toString();
        if (name.isEmpty())
            return;
        const QString value = f.value(QStringLiteral("value")).toString();
        if (name.size() > kMaxAttrNameChars || value.size() > kMaxAttrValueChars
            || (!s->attrs.contains(name) && s->attrOrder.size() >= kMaxAttrs)) {
            send(s, {{QStringLiteral("ev"), QStringLiteral("error")}, {QStringLiteral("op"), QStringLiteral("setAttr")},
                     {QStringLiteral("code"), CodeTooLarge}});
            return;
        }
        if (!s->attrs.contains(name))
            s->attrOrder.append(name);
        s->attrs.insert(name, value);
    }

    // The login of `account` as far as the asker may know of it: only an
    // account that shares a lesson with it (in a service that admits channel
    // members by a check) is told that it is online or what its attributes
    // are; to any other it is as if offline.
    const Session *visible(const Session *asker, const QString &account)
    {
        const Session *who = online(asker->service, account);
        return who && (who == asker || mayTalk(asker, who)) ? who : nullptr;
    }

    void queryStatus(Session *s, const QString &account)
    {
        send(s, {{QStringLiteral("ev"), QStringLiteral("status")},
                 {QStringLiteral("account"), account},
                 {QStringLiteral("online"), visible(s, account) != nullptr}});
    }

    void getAttrs(Session *s, const QString &account)
    {
        const Session *who = visible(s, account);
        send(s, {{QStringLiteral("ev"), QStringLiteral("attrs")},
                 {QStringLiteral("account"), account},
                 {QStringLiteral("attrs"), who ? QJsonValue(who->attrs) : QJsonValue(QJsonValue::Null)}});
    }

    DevSchoolRelayAuth &m_auth;
    const int m_loginTimeoutMs;
    QTcpServer m_tcp;
    QWebSocketServer m_server;
    QHash<QWebSocket *, Session *> m_sessions;
    QHash<quint16, QPointer<QTcpSocket>> m_handshaking; // by the peer's port
    std::vector<QPointer<QWebSocket>> m_toFlush; // connections with frames of this turn
    QHash<QString, QHash<QString, Session *>> m_online;      // service -> account -> login
    QHash<QString, QHash<QString, QStringList>> m_channels;  // service -> channel -> members
    int m_lastUid = 0;
};

} // namespace

class DevSchoolRelayThread : public DevSchoolServerThread<RelayServer>
{
public:
    DevSchoolRelayThread(DevSchoolRelayAuth &auth, quint16 port, int loginTimeoutMs)
        : DevSchoolServerThread(QStringLiteral("devschool-relay"), [&auth, port, loginTimeoutMs]() {
              auto server = std::make_unique<RelayServer>(auth, loginTimeoutMs);
              return server->listen(port) ? std::move(server) : nullptr;
          })
    {
    }
};

DevSchoolRelay::DevSchoolRelay(DevSchoolState &state) : m_state(state), m_auth(new DevSchoolRelayAuth)
{
    DevSchoolState *school = &m_state;
    setAuthenticator(SignalService, [school](const QString &account, const QString &token) {
        return school->checkSignalToken(account, token);
    });
}

DevSchoolRelay::~DevSchoolRelay()
{
    stop();
}

void DevSchoolRelay::installRoutes(httplib::Server &) {}

bool DevSchoolRelay::start()
{
    if (m_thread)
        return true;
    if (!devSchoolStartThread(m_thread, new DevSchoolRelayThread(*m_auth, m_listenPort, m_loginTimeoutMs))) {
        qCWarning(lcRelay) << "relay could not listen on port" << m_listenPort;
        return false;
    }
    return true;
}

void DevSchoolRelay::stop()
{
    devSchoolStopThread(m_thread);
}

void DevSchoolRelay::setListenPort(quint16 port)
{
    m_listenPort = port;
}

void DevSchoolRelay::setLoginTimeout(int ms)
{
    m_loginTimeoutMs = ms;
}

void DevSchoolRelay::setAuthenticator(const QString &service, Authenticator check)
{
    std::lock_guard<std::mutex> lock(m_auth->mutex);
    m_auth->checks.insert(service, std::move(check));
}

void DevSchoolRelay::setChannelCheck(const QString &service, ChannelCheck check)
{
    std::lock_guard<std::mutex> lock(m_auth->mutex);
    if (check)
        m_auth->channelChecks.insert(service, std::move(check));
    else
        m_auth->channelChecks.remove(service);
}

quint16 DevSchoolRelay::port() const
{
    return m_thread ? m_thread->port() : 0;
}

QUrl DevSchoolRelay::url() const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port()));
}

bool DevSchoolRelay::dropConnection(const QString &account, const QString &service)
{
    return m_thread && m_thread->call<bool>([&](RelayServer &s) { return s.drop(service, account); });
}

bool DevSchoolRelay::kickAccount(const QString &account, int code, const QString &service)
{
    return m_thread && m_thread->call<bool>([&](RelayServer &s) { return s.kick(service, account, code); });
}

bool DevSchoolRelay::removeFromChannel(const QString &channel, const QString &account, const QString &service)
{
    return m_thread
        && m_thread->call<bool>([&](RelayServer &s) { return s.removeFromChannel(service, channel, account); });
}

bool DevSchoolRelay::isOnline(const QString &account, const QString &service) const
{
    return m_thread && m_thread->call<bool>([&](RelayServer &s) { return s.isOnline(service, account); });
}

QStringList DevSchoolRelay::members(const QString &channel, const QString &service) const
{
    return m_thread ? m_thread->call<QStringList>([&](RelayServer &s) { return s.members(service, channel); })
                    : QStringList();
}

QStringList DevSchoolRelay::attributeNames(const QString &account, const QString &service) const
{
    return m_thread
        ? m_thread->call<QStringList>([&](RelayServer &s) { return s.attributeNames(service, account); })
        : QStringList();
}

std::unique_ptr<DevSchoolModule> makeDevSchoolRelay(DevSchoolState &state)
{
    return std::make_unique<DevSchoolRelay>(state);
}

#include "devschoolrelay.moc"
