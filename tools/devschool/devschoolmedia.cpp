/*
 * Runs a Janus process as the SFU and, in front of it, a WebSocket broker that speaks a small JSON
 * protocol with its clients: requests carry "op", events carry "ev". MediaBroker keeps the clients
 * and the order of admissions in its own thread and gives a joining client its own JanusLink. Over
 * that link a join runs as a chain of replies: session, handle, room, admission; publishing and
 * subscribing follow. A reply can come after its client has left, so callbacks look the client up
 * again first. DevSchoolMedia starts and stops the thread and passes calls from outside into it.
 */
#include "devschoolmedia.h"

#include "devschoolserverthread.h"
#include "devschoolstate.h"
#include "devschooltls.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkRequest>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QThread>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>
#include <QWebSocketServer>

#include <functional>

#include <csignal>
#include <sys/prctl.h>

Q_LOGGING_CATEGORY(lcMedia, "zm.devschool.media")

namespace {
// Limits incoming messages on both sides, from clients and from the SFU, and also the SDP texts
// that publish and startSubscription accept.
const int kMaxFrame = 256 * 1024; // an SDP with candidates is a few kB
// The pause keeps an SFU that ends right after its start from being started again in a tight loop.
const int kRestartDelayMs = 300;

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// A UUID without braces and dashes is 32 hex digits, which can stand between the quotes of the
// SFU's configuration without escaping.
QString randomSecret() { return QUuid::createUuid().toString(QUuid::WithoutBraces).remove(QLatin1Char('-')); }

// Port 0 lets the system pick a free port. The probe gives it up again on return, so that the SFU
// can bind it. 0 means failure, which writeConfig passes on.
quint16 freeTcpPort()
{
    QTcpServer probe;
    if (!probe.listen(QHostAddress::LocalHost, 0))
        return 0;
    return probe.serverPort();
}

// Takes 1 to 18 digits. The largest, 999999999999999999, still fits a signed 64-bit number. Digits
// alone also keep the line break out, which separates channel and uid in m_admissionOrder.
bool isUid(const QString &text)
{
    if (text.isEmpty() || text.size() > 18)
        return false;
    for (QChar c : text)
        if (!c.isDigit())
            return false;
    return true;
}

// An id of the SFU (session or handle): a JSON number below 2^53.
qint64 idOf(const QJsonValue &v) { return qint64(v.toDouble()); }

// One WebSocket to the SFU, carrying one session.
class JanusLink : public QObject
{
public:
    using Reply = std::function<void(const QJsonObject &)>;

    // Opening is asynchronous: the socket connects, the session is created, and then onReady runs.
    // The creator can therefore set the callbacks right after construction, before the event loop
    // turns.
    JanusLink(quint16 port, const QString &secret, QObject *parent) : QObject(parent), m_secret(secret)
    {
        // Socket and timer are members and children at once. Members are destroyed before the
        // QObject base deletes its children, and they take themselves off the parent's list, so
        // they are not deleted twice.
        m_socket.setParent(this);
        m_socket.setMaxAllowedIncomingMessageSize(kMaxFrame);
        connect(&m_socket, &QWebSocket::connected, this, [this] {
            request({{"janus", "create"}}, [this](const QJsonObject &r) {
                if (r.value("janus").toString() != QLatin1String("success")) {
                    fail();
                    return;
                }
                // Until this is set, requests go out without a session id, as "create" must. From
                // here on request() adds it.
                m_session = idOf(r.value("data").toObject().value("id"));
                m_keepAlive.start();
                const auto ready = onReady;
                if (ready)
                    ready();
            });
        });
        connect(&m_socket, &QWebSocket::disconnected, this, [this] { fail(); });
        connect(&m_socket, &QWebSocket::textMessageReceived, this, &JanusLink::onText);
        m_keepAlive.setParent(this);
        // The SFU's configuration drops a session after 60 seconds of silence; at 20 seconds, one
        // or two late keepalives do not end it. The answers are acks, which onText discards.
        m_keepAlive.setInterval(20000);
        connect(&m_keepAlive, &QTimer::timeout, this, [this] { request({{"janus", "keepalive"}}, nullptr); });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        // The WebSocket transport of Janus expects this subprotocol name.
        req.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
        m_socket.open(req);
    }

    ~JanusLink() override { close(); }

    // Called once the session exists; onLost once the link is gone.
    std::function<void()> onReady;
    // Runs at most once, since fail() marks the link closed first, and not at all after close().
    std::function<void()> onLost;
    // Gets the messages that answer no pending request, such as news about other publishers.
    std::function<void(const QJsonObject &)> onEvent;

    // Sends a request under a fresh transaction number, by which onText finds the reply. The reply
    // is not certain to run: on a closed link nothing is sent, and a lost link drops what is
    // pending. Code that has to know of the loss must use onLost. A handle of 0 addresses the
    // session itself.
    void request(QJsonObject msg, Reply reply, qint64 handle = 0)
    {
        if (m_closed)
            return;
        const QString tx = QString::number(++m_tx);
        msg.insert("transaction", tx);
        msg.insert("apisecret", m_secret);
        if (m_session)
            msg.insert("session_id", double(m_session));
        if (handle)
            msg.insert("handle_id", double(handle));
        if (reply)
            m_pending.insert(tx, reply);
        m_socket.sendTextMessage(QString::fromUtf8(compact(msg)));
    }

    // A VideoRoom request on a handle.
    void message(qint64 handle, const QJsonObject &body, const QJsonObject &jsep, Reply reply)
    {
        QJsonObject msg{{"janus", "message"}, {"body", body}};
        if (!jsep.isEmpty())
            msg.insert("jsep", jsep);
        request(msg, reply, handle);
    }

    // The new handle's id comes in the reply under data.id. A client uses one handle for
    // publishing and one for each feed it subscribes to.
    void attach(Reply reply) { request({{"janus", "attach"}, {"plugin", "janus.plugin.videoroom"}}, reply); }
    void detach(qint64 handle) { request({{"janus", "detach"}}, nullptr, handle); }

    // Ends the session on the SFU and the link, without onLost.
    void close()
    {
        if (m_closed)
            return;
        // This has to come before m_closed is set, because request() sends nothing on a closed
        // link.
        if (m_session && m_socket.state() == QAbstractSocket::ConnectedState)
            request({{"janus", "destroy"}}, nullptr);
        // Closing the socket can emit disconnected; with the flag already set, fail() returns at
        // once and onLost stays silent.
        m_closed = true;
        m_keepAlive.stop();
        // Pushes the "destroy" out before the socket closes.
        m_socket.flush();
        m_socket.close();
    }

private:
    void fail()
    {
        if (m_closed)
            return;
        m_closed = true;
        m_keepAlive.stop();
        // The pending replies are dropped without being called; onLost stands for all of them.
        m_pending.clear();
        // The callback may end this link's use (and clear the callbacks).
        const auto lost = onLost;
        if (lost)
            lost();
    }

    void onText(const QString &text)
    {
        QJsonParseError err;
        const QJsonObject o = QJsonDocument::fromJson(text.toUtf8(), &err).object();
        if (err.error != QJsonParseError::NoError)
            return;
        const QString kind = o.value("janus").toString();
        // Janus first acknowledges an asynchronous request and sends the result later under the
        // same transaction. Taking the ack for the reply would use up the callback before the
        // result is there.
        if (kind == QLatin1String("ack"))
            return;
        const QString tx = o.value("transaction").toString();
        if (!tx.isEmpty() && m_pending.contains(tx)) {
            if (kind == QLatin1String("event") || kind == QLatin1String("success") || kind == QLatin1String("error")) {
                // Taken out before the call, because the reply may send further requests, which
                // insert into m_pending, or may close this link.
                const Reply reply = m_pending.take(tx);
                reply(o);
            }
            return;
        }
        const auto event = onEvent;
        if (event)
            event(o);
    }

    QWebSocket m_socket;
    QTimer m_keepAlive;
    QString m_secret;
    qint64 m_session = 0;
    quint64 m_tx = 0;
    bool m_closed = false;
    QHash<QString, Reply> m_pending;
};

// Errors come in two forms: Janus itself answers "error" with a reason, while the plugin puts its
// error into the data of an otherwise normal event. An empty result means that neither was found.
QString pluginError(const QJsonObject &r)
{
    if (r.value("janus").toString() == QLatin1String("error"))
        return r.value("error").toObject().value("reason").toString();
    const QJsonObject data = r.value("plugindata").toObject().value("data").toObject();
    if (data.contains("error"))
        return data.value("error").toString();
    return {};
}

// Missing parts give an empty object, so callers can read from it without checking first.
QJsonObject pluginData(const QJsonObject &r) { return r.value("plugindata").toObject().value("data").toObject(); }

// The SFU process: it ends with the thread that started it, also when this
// process dies without stopping it (a crashed test must not leave it running).
class SfuProcess : public QProcess
{
protected:
    // Runs in the forked child just before the program is executed. The setting outlasts the exec,
    // so the SIGTERM reaches the SFU itself.
    void setupChildProcess() override { ::prctl(PR_SET_PDEATHSIG, SIGTERM); }
};

// A client goes from neither flag to joining, then to admitted, and dropClient takes it back to
// neither; both are not set together. The record lasts as long as the connection, so it can serve
// several joins one after the other.
struct Client
{
    QPointer<QWebSocket> ws;
    QString channel;
    QString uid;
    bool admitted = false;
    bool joining = false;
    JanusLink *link = nullptr;
    // The handle that joined the room; 0 until the SFU has answered the attach.
    qint64 publisher = 0;
    // A handle of 0 marks a subscription whose attach is still under way.
    QHash<QString, qint64> subscriptions; // feed uid -> handle
};
} // namespace

// Lives in the media thread: the SFU process and the broker's server.
class MediaBroker : public QObject
{
public:
    MediaBroker(DevSchoolState &state, const QString &configDir)
        : m_state(state), m_configDir(configDir), m_server(QStringLiteral("devschool-media"), QWebSocketServer::NonSecureMode)
    {
        connect(&m_server, &QWebSocketServer::newConnection, this, &MediaBroker::onNewConnection);
        m_janus.setParent(this);
        m_janus.setProcessChannelMode(QProcess::MergedChannels);
        connect(&m_janus, qOverload<int, QProcess::ExitStatus>(&QProcess::finished), this, [this] { onJanusFinished(); });
        // QProcess does not emit finished for a program that failed to start, so this case is led
        // to the same place by hand.
        connect(&m_janus, &QProcess::errorOccurred, this, [this](QProcess::ProcessError e) {
            if (e == QProcess::FailedToStart)
                onJanusFinished();
        });
        m_probeTimer.setParent(this);
        m_probeTimer.setInterval(100);
        connect(&m_probeTimer, &QTimer::timeout, this, &MediaBroker::probe);
    }

    ~MediaBroker() override
    {
        // Set first, so that the end of the SFU further down does not schedule a new start.
        m_stopping = true;
        // Nothing is announced, as the other members are being dropped as well.
        for (Client *c : qAsConst(m_clients))
            dropClient(c, false);
        qDeleteAll(m_clients);
        m_clients.clear();
        m_server.close();
        stopJanus();
    }

    // The system picks the port, and port() tells which. A failed start of the SFU does not make
    // this fail: clients can connect, and their joins are answered "unavailable" until the SFU is
    // ready.
    bool listen()
    {
        if (!m_server.listen(QHostAddress::LocalHost, 0))
            return false;
        startJanus();
        return true;
    }

    quint16 port() const { return m_server.serverPort(); }
    bool sfuReady() const { return m_ready; }
    qint64 sfuPid() const { return m_janus.state() == QProcess::Running ? m_janus.processId() : 0; }

    // The process's end arrives later through onJanusFinished, which also starts it again. Until
    // then sfuReady() can still say true, so a wait for readiness right after this call may
    // succeed on the old process.
    bool killSfu()
    {
        if (m_janus.state() != QProcess::Running)
            return false;
        m_janus.kill();
        return true;
    }

    // The event goes out before the connection closes. Closing can remove the client from
    // m_clients and delete it, so the loop must not go on afterwards, and `c` must not be used
    // again.
    bool kick(const QString &channel, const QString &uid)
    {
        for (Client *c : qAsConst(m_clients)) {
            if (c->admitted && c->channel == channel && c->uid == uid) {
                sendTo(c, {{"ev", "kicked"}});
                dropClient(c, true);
                if (c->ws)
                    c->ws->close();
                return true;
            }
        }
        return false;
    }

    QStringList participants(const QString &channel) const
    {
        QStringList out;
        for (const QString &key : m_admissionOrder) {
            // For "room1\n42" the cut is at 5: the left part is "room1", and from position 6 on
            // comes "42".
            const int cut = key.indexOf(QLatin1Char('\n'));
            if (key.left(cut) == channel)
                out << key.mid(cut + 1);
        }
        return out;
    }

private:
    // --- the SFU -------------------------------------------------------------

    bool writeConfig()
    {
        QDir().mkpath(m_configDir);
        m_janusPort = freeTcpPort();
        m_apiSecret = randomSecret();
        m_adminKey = randomSecret();
        const QString libDir = QStringLiteral("/usr/lib/x86_64-linux-gnu/janus");
        // Three settings tie in with code below: api_secret goes with each link request, admin_key
        // is what ensureRoom must present to create a room, and string_ids lets channel names and
        // uids serve as ids as they are. The three values of the first text are filled in by one
        // arg() call, so a "%" within the path is not taken for a placeholder.
        const QMap<QString, QString> files{
            {"janus.jcfg",
             QStringLiteral("general: {\n"
                            "  configs_folder = \"%1\"\n"
                            "  plugins_folder = \"%2/plugins\"\n"
                            "  transports_folder = \"%2/transports\"\n"
                            "  events_folder = \"%2/events\"\n"
                            "  loggers_folder = \"%2/loggers\"\n"
                            "  debug_level = 3\n"
                            "  interface = \"127.0.0.1\"\n"
                            "  api_secret = \"%3\"\n"
                            "  session_timeout = 60\n"
                            "  protected_folders = [\"/bin\", \"/boot\", \"/dev\", \"/etc\", \"/lib\", \"/proc\", \"/sys\", \"/usr\", \"/var\"]\n"
                            "}\n"
                            "certificates: {}\n"
                            "media: {\n  ipv6 = false\n  rtp_port_range = \"20000-60000\"\n  dtls_timeout = 500\n}\n"
                            "nat: {\n  ice_enforce_list = \"127.0.0.1\"\n  ignore_mdns = true\n  nice_debug = false\n  full_trickle = false\n}\n"
                            "plugins: {\n  disable = \"libjanus_audiobridge.so,libjanus_duktape.so,libjanus_echotest.so,libjanus_lua.so,"
                            "libjanus_nosip.so,libjanus_recordplay.so,libjanus_sip.so,libjanus_streaming.so,libjanus_textroom.so,"
                            "libjanus_videocall.so,libjanus_voicemail.so\"\n}\n"
                            "transports: {\n  disable = \"libjanus_http.so,libjanus_mqtt.so,libjanus_nanomsg.so,libjanus_pfunix.so,libjanus_rabbitmq.so\"\n}\n"
                            "loggers: {\n  disable = \"libjanus_jsonlog.so\"\n}\n"
                            "events: {\n  broadcast = false\n}\n")
                 .arg(m_configDir, libDir, m_apiSecret)},
            {"janus.transport.websockets.jcfg",
             QStringLiteral("general: {\n  json = \"compact\"\n  ws = true\n  ws_port = %1\n  ws_ip = \"127.0.0.1\"\n  wss = false\n}\n"
                            "admin: {\n  admin_ws = false\n  admin_wss = false\n}\n")
                 .arg(m_janusPort)},
            {"janus.plugin.videoroom.jcfg",
             QStringLiteral("general: {\n  admin_key = \"%1\"\n  lock_rtp_forward = true\n  string_ids = true\n}\n").arg(m_adminKey)},
        };
        for (auto it = files.begin(); it != files.end(); ++it) {
            // The SFU's configuration holds its secrets: private from creation on.
            QFile f;
            const QByteArray text = it.value().toUtf8();
            if (!devSchoolOpenPrivateFile(f, m_configDir + QLatin1Char('/') + it.key()) || f.write(text) != text.size())
                return false;
        }
        // Without a free port the files are written all the same, but the start is given up.
        return m_janusPort != 0;
    }

    void startJanus()
    {
        if (m_stopping)
            return;
        const QString program = QStandardPaths::findExecutable(QStringLiteral("janus"));
        // No further attempt is scheduled from here: m_ready stays false and joins are answered
        // "unavailable" with a retry.
        if (program.isEmpty() || !writeConfig()) {
            qCWarning(lcMedia) << "the SFU cannot be started (janus missing or config not writable)";
            return;
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Replaces an inherited LD_PRELOAD rather than adding to it.
        env.insert(QStringLiteral("LD_PRELOAD"), devSchoolMediaPreloadPath());
        // Sanitizer options meant for this process are not passed on to the SFU.
        env.remove(QStringLiteral("ASAN_OPTIONS"));
        m_janus.setProcessEnvironment(env);
        // Append keeps the output of earlier runs when the SFU is started again.
        m_janus.setStandardOutputFile(m_configDir + QStringLiteral("/janus.log"), QIODevice::Append);
        m_janus.start(program, {QStringLiteral("-F"), m_configDir, QStringLiteral("-C"), m_configDir + QStringLiteral("/janus.jcfg"),
                                QStringLiteral("-o")});
        // A started process does not yet accept connections, so readiness waits until a probe gets
        // an answer.
        m_ready = false;
        m_probeTimer.start();
    }

    // Asks with SIGTERM first and kills after 3 seconds. Both waits block the calling thread, in
    // the worst case for about 6 seconds together.
    void stopJanus()
    {
        m_probeTimer.stop();
        delete m_probe;
        m_probe = nullptr;
        if (m_janus.state() != QProcess::NotRunning) {
            m_janus.terminate();
            if (!m_janus.waitForFinished(3000)) {
                m_janus.kill();
                m_janus.waitForFinished(3000);
            }
        }
    }

    // Reached when the process ends and when it cannot be started. The clients are not told here:
    // their links break with the SFU, and onLost reports it to each of them.
    void onJanusFinished()
    {
        m_ready = false;
        m_probeTimer.stop();
        if (m_stopping)
            return;
        qCWarning(lcMedia) << "the SFU ended; starting it again";
        QTimer::singleShot(kRestartDelayMs, this, [this] { startJanus(); });
    }

    // Asks the SFU for its info until it answers.
    void probe()
    {
        // One probe at a time. The timer ticks every 100 ms; a refused connection clears m_probe
        // when it disconnects, so a later tick tries again.
        if (m_probe)
            return;
        auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_probe = ws;
        connect(ws, &QWebSocket::connected, ws, [ws, this] {
            ws->sendTextMessage(QString::fromUtf8(compact({{"janus", "info"}, {"transaction", "probe"}, {"apisecret", m_apiSecret}})));
        });
        // Any text frame counts as the answer; its content is not looked at.
        connect(ws, &QWebSocket::textMessageReceived, ws, [ws, this](const QString &) {
            m_ready = true;
            m_probeTimer.stop();
            // Cleared before closing, so that a later probe is not held up by this one.
            m_probe = nullptr;
            ws->close();
            ws->deleteLater();
        });
        connect(ws, &QWebSocket::disconnected, ws, [ws, this] {
            // By now m_probe may be null or a newer probe, which must stay as it is.
            if (m_probe == ws)
                m_probe = nullptr;
            ws->deleteLater();
        });
        QNetworkRequest req(QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_janusPort)));
        req.setRawHeader("Sec-WebSocket-Protocol", "janus-protocol");
        ws->open(req);
    }

    // --- clients ---------------------------------------------------------------

    void onNewConnection()
    {
        // Several connections may be waiting by the time the signal is handled, so all of them are
        // taken.
        while (QWebSocket *ws = m_server.nextPendingConnection()) {
            ws->setParent(this);
            ws->setMaxAllowedIncomingMessageSize(kMaxFrame);
            auto *c = new Client;
            c->ws = ws;
            m_clients.insert(ws, c);
            connect(ws, &QWebSocket::textMessageReceived, this, [this, ws](const QString &text) { onRequest(ws, text); });
            connect(ws, &QWebSocket::disconnected, this, [this, ws] {
                // take() removes the entry first, so nothing that runs during dropClient can find
                // the client any more. This is where a record is deleted while the broker runs.
                if (Client *c = m_clients.take(ws)) {
                    dropClient(c, true);
                    delete c;
                }
                ws->deleteLater();
            });
        }
    }

    // The client of a connection while its SFU link is still `link`.
    Client *clientOf(const QPointer<QWebSocket> &ws, const JanusLink *link) const
    {
        // Comparing the link matters when a client leaves and joins again on the same connection:
        // a late reply of the first link then finds the second one in place and is ignored.
        Client *c = ws ? m_clients.value(ws) : nullptr;
        return c && c->link == link ? c : nullptr;
    }

    // Without a socket the event is dropped silently.
    void sendTo(Client *c, const QJsonObject &o)
    {
        if (c->ws)
            c->ws->sendTextMessage(QString::fromUtf8(compact(o)));
    }

    // Reads the channel of `from` even when that client is no longer admitted; dropClient relies
    // on this for its "left".
    void toOthers(Client *from, const QJsonObject &o)
    {
        for (Client *c : qAsConst(m_clients))
            if (c != from && c->admitted && c->channel == from->channel)
                sendTo(c, o);
    }

    // Ends the client's SFU session; tells the others when it was admitted.
    void dropClient(Client *c, bool announce)
    {
        // Remembered because the flags are cleared before anything is announced. Channel and uid
        // stay set, as the admission key and the "left" event below still need them.
        const bool wasAdmitted = c->admitted;
        c->admitted = false;
        c->joining = false;
        if (c->link) {
            // With the callbacks cleared, the link can no longer reach this client. This may run
            // inside one of them, which is why the link works on a copy of the function it calls.
            c->link->onLost = nullptr;
            c->link->onEvent = nullptr;
            c->link->close();
            // The link's own code can be further up the stack, for example in onText, so it is
            // deleted from the event loop and not here.
            c->link->deleteLater();
            c->link = nullptr;
        }
        c->publisher = 0;
        c->subscriptions.clear();
        if (wasAdmitted) {
            m_admissionOrder.removeAll(c->channel + QLatin1Char('\n') + c->uid);
            if (announce)
                toOthers(c, {{"ev", "left"}, {"uid", c->uid}});
        }
    }

    // `retry` tells the client whether a later attempt can help: true when the SFU is at fault,
    // false when the request itself is.
    void refuseJoin(Client *c, const QString &reason, bool retry)
    {
        sendTo(c, {{"ev", "joinFailed"}, {"reason", reason}, {"retry", retry}});
    }

    // Takes one JSON object per frame. "join" is open to everyone; the other operations need an
    // admitted client, so during a join in progress they are refused too. "leave" ends the
    // membership but not the connection, and the client may join again on it.
    void onRequest(QWebSocket *ws, const QString &text)
    {
        Client *c = m_clients.value(ws);
        if (!c)
            return;
        QJsonParseError err;
        const QJsonObject r = QJsonDocument::fromJson(text.toUtf8(), &err).object();
        const QString op = r.value("op").toString();
        if (err.error != QJsonParseError::NoError || op.isEmpty()) {
            sendTo(c, {{"ev", "error"}, {"reason", "bad request"}});
            return;
        }
        if (op == QLatin1String("join")) {
            join(c, r);
            return;
        }
        if (!c->admitted) {
            sendTo(c, {{"ev", "error"}, {"op", op}, {"reason", "not joined"}});
            return;
        }
        if (op == QLatin1String("publish"))
            publish(c, r.value("sdp").toString());
        else if (op == QLatin1String("subscribe"))
            subscribe(c, r.value("feed").toString());
        else if (op == QLatin1String("answer"))
            startSubscription(c, r.value("feed").toString(), r.value("sdp").toString());
        else if (op == QLatin1String("unsubscribe"))
            unsubscribe(c, r.value("feed").toString());
        else if (op == QLatin1String("message"))
            toOthers(c, {{"ev", "message"}, {"from", c->uid}, {"text", r.value("text").toString()}});
        else if (op == QLatin1String("mute"))
            toOthers(c, {{"ev", "mute"}, {"uid", c->uid}, {"kind", r.value("kind").toInt()}, {"muted", r.value("muted").toBool()}});
        else if (op == QLatin1String("rtt"))
            // A participant's round-trip time to the SFU, for the others' delay figures.
            toOthers(c, {{"ev", "rtt"}, {"uid", c->uid}, {"ms", qBound(0, r.value("ms").toInt(), 60000)}});
        else if (op == QLatin1String("leave"))
            dropClient(c, true);
        else
            sendTo(c, {{"ev", "error"}, {"op", op}, {"reason", "unknown op"}});
        // Passes the socket and not the client, as the sender is to be left out: its own output
        // can wait for the event loop.
        flushOthers(ws);
    }

    // A connection's frames are read in one go, without a turn of the event
    // loop between them, and what is sent meanwhile waits for the next turn:
    // a flood from one member would hold back everything for the others,
    // and a member that has part of a frame gives up when the rest is late.
    // What piled up for the others goes out between requests. A connection
    // that fails here is closed (and its client removed) at once.
    void flushOthers(const QWebSocket *current)
    {
        // Collected first, because a flush that fails can take entries out of m_clients while it
        // would be iterated.
        QList<QPointer<QWebSocket>> pending;
        for (auto it = m_clients.cbegin(); it != m_clients.cend(); ++it)
            if (it.key() != current && it.key()->bytesToWrite() > 0)
                pending << it.key();
        // Checked again for each one, since an earlier flush may have closed this connection as
        // well.
        for (const QPointer<QWebSocket> &ws : qAsConst(pending))
            if (ws && m_clients.contains(ws.data()))
                ws->flush();
    }

    void join(Client *c, const QJsonObject &r)
    {
        const QString channel = r.value("channel").toString();
        const QString uid = r.value("uid").toString();
        const QString key = r.value("key").toString();
        if (c->admitted || c->joining) {
            refuseJoin(c, QStringLiteral("already joined"), false);
            return;
        }
        // The key is checked before the SFU's state, so a wrong key is refused for good, and the
        // connection closed, even while the SFU is down. The log gets at most 64 characters of a
        // channel name that a client may choose at will.
        if (channel.isEmpty() || channel.size() > 64 || !isUid(uid) || !m_state.checkChannelKey(channel, uid, key)) {
            qCInfo(lcMedia) << "join refused for uid" << uid << "in channel" << channel.left(64);
            refuseJoin(c, QStringLiteral("refused"), false);
            if (c->ws)
                c->ws->close();
            return;
        }
        if (!m_ready) {
            refuseJoin(c, QStringLiteral("unavailable"), true);
            return;
        }
        // A second join of the same participant ends the first. Closing a
        // connection removes its client from m_clients: collect first.
        QList<Client *> earlier;
        for (Client *other : qAsConst(m_clients))
            if (other != c && (other->admitted || other->joining) && other->channel == channel && other->uid == uid)
                earlier << other;
        for (Client *other : qAsConst(earlier)) {
            sendTo(other, {{"ev", "kicked"}});
            dropClient(other, true);
            if (QPointer<QWebSocket> ws = other->ws)
                ws->close(); // may delete `other`
        }
        // Set after the earlier participant is gone, so that its "left" and the removal of its
        // admission key, which is the same text, come before the new admission.
        c->channel = channel;
        c->uid = uid;
        c->joining = true;
        // Nothing arrives before the event loop turns, so c->link and the callbacks below are in
        // place in time.
        auto *link = new JanusLink(m_janusPort, m_apiSecret, this);
        c->link = link;
        QPointer<QWebSocket> ws = c->ws;
        auto alive = [this, ws, link]() -> Client * { return clientOf(ws, link); };
        link->onLost = [this, alive] {
            if (Client *cc = alive()) {
                // Asked before dropClient, which clears both flags. The connection itself stays
                // open, so the client hears of the loss and can join again.
                const bool wasIn = cc->admitted || cc->joining;
                dropClient(cc, false);
                if (wasIn)
                    sendTo(cc, {{"ev", "sfuLost"}});
            }
        };
        link->onEvent = [this, alive](const QJsonObject &o) {
            if (Client *cc = alive())
                onJanusEvent(cc, o);
        };
        // The join goes on in steps, each started by the reply to the one before: attach,
        // ensureRoom, joinRoom. A client that went away in between ends the chain at the next
        // lookup.
        link->onReady = [this, alive, link] {
            link->attach([this, alive, link](const QJsonObject &a) {
                Client *cc = alive();
                if (!cc)
                    return;
                if (!pluginError(a).isEmpty() || a.value("janus").toString() != QLatin1String("success")) {
                    failJoin(cc, pluginError(a));
                    return;
                }
                cc->publisher = idOf(a.value("data").toObject().value("id"));
                ensureRoom(cc);
            });
        };
    }

    // Nothing is announced, as the client was not admitted yet. The connection stays open for
    // another attempt.
    void failJoin(Client *c, const QString &why)
    {
        qCWarning(lcMedia) << "join failed at the SFU:" << why.left(200);
        dropClient(c, false);
        refuseJoin(c, QStringLiteral("unavailable"), true);
    }

    // Each join asks for the room to be created instead of checking whether it exists. When two
    // clients join a new channel together, one creates the room, the other gets error 427, and
    // both go on.
    void ensureRoom(Client *c)
    {
        QJsonObject create{{"request", "create"}, {"room", c->channel}, {"admin_key", m_adminKey},
                           {"publishers", 32}, {"videocodec", "vp8"}, {"audiocodec", "opus"},
                           {"is_private", true}, {"bitrate", 512000}, {"fir_freq", 10},
                           {"audiolevel_event", false}, {"notify_joining", false}};
        QPointer<QWebSocket> ws = c->ws;
        JanusLink *link = c->link;
        link->message(c->publisher, create, {}, [this, ws, link](const QJsonObject &r) {
            Client *cc = clientOf(ws, link);
            if (!cc)
                return;
            const QJsonObject data = pluginData(r);
            // 427: the room exists already.
            if (!pluginError(r).isEmpty() && data.value("error_code").toInt() != 427) {
                failJoin(cc, pluginError(r));
                return;
            }
            joinRoom(cc);
        });
    }

    // The uid becomes the participant's id in the room. That is why subscribe can pass a uid as
    // the feed, and why ids in the SFU's events can be compared with uids directly.
    void joinRoom(Client *c)
    {
        QJsonObject body{{"request", "join"}, {"ptype", "publisher"}, {"room", c->channel}, {"id", c->uid}, {"display", c->uid}};
        QPointer<QWebSocket> ws = c->ws;
        JanusLink *link = c->link;
        link->message(c->publisher, body, {}, [this, ws, link](const QJsonObject &r) {
            Client *cc = clientOf(ws, link);
            if (!cc)
                return;
            const QJsonObject data = pluginData(r);
            if (data.value("videoroom").toString() != QLatin1String("joined")) {
                failJoin(cc, pluginError(r));
                return;
            }
            // From here the client gets the channel's messages and may use the other operations.
            // The flags change together, so that it is not joining and admitted at once.
            cc->joining = false;
            cc->admitted = true;
            m_admissionOrder << cc->channel + QLatin1Char('\n') + cc->uid;
            QJsonArray publishers;
            // Those who are publishing already; later ones are reported one by one by
            // onJanusEvent.
            for (const QJsonValue &p : data.value("publishers").toArray())
                publishers.append(p.toObject().value("id").toString());
            sendTo(cc, {{"ev", "joined"}, {"uid", cc->uid}, {"publishers", publishers}});
        });
    }

    void onJanusEvent(Client *c, const QJsonObject &o)
    {
        const QString kind = o.value("janus").toString();
        const qint64 sender = idOf(o.value("sender"));
        // The publisher's media connection has ended, so the whole membership ends and the others
        // are told. A hangup of a subscription has another sender and is ignored.
        if (kind == QLatin1String("hangup") && sender == c->publisher) {
            sendTo(c, {{"ev", "sfuLost"}});
            dropClient(c, true);
            return;
        }
        if (kind != QLatin1String("event") || sender != c->publisher)
            return;
        const QJsonObject data = pluginData(o);
        for (const QJsonValue &p : data.value("publishers").toArray()) {
            const QString id = p.toObject().value("id").toString();
            if (!id.isEmpty() && id != c->uid)
                sendTo(c, {{"ev", "publisher"}, {"uid", id}});
        }
        // The value is "ok" when the event is about this client itself, otherwise the id of the
        // participant concerned.
        for (const char *gone : {"unpublished", "leaving"}) {
            const QString id = data.value(QLatin1String(gone)).toString();
            if (id == QLatin1String("ok")) {
                // An "ok" without this reason confirms the client's own step and needs no event.
                // After a kick the loop must end, because the client has been dropped.
                if (data.value("reason").toString() == QLatin1String("kicked")) {
                    sendTo(c, {{"ev", "kicked"}});
                    dropClient(c, true);
                    return;
                }
            } else if (!id.isEmpty() && id != c->uid) {
                // Stopping to publish and leaving the room are both reported as "left". The
                // broker's own announcement may name the same uid, so a client has to cope with
                // hearing it twice.
                sendTo(c, {{"ev", "left"}, {"uid", id}});
            }
        }
    }

    // Sends the client's offer on the handle that joined the room. The SFU's answer comes back
    // through the reply.
    void publish(Client *c, const QString &sdp)
    {
        if (sdp.isEmpty() || sdp.size() > kMaxFrame) {
            sendTo(c, {{"ev", "error"}, {"op", "publish"}, {"reason", "no offer"}});
            return;
        }
        QPointer<QWebSocket> ws = c->ws;
        JanusLink *link = c->link;
        link->message(c->publisher, {{"request", "publish"}, {"audio", true}, {"video", true}},
                      {{"type", "offer"}, {"sdp", sdp}}, [this, ws, link](const QJsonObject &r) {
                          Client *cc = ws ? m_clients.value(ws) : nullptr;
                          if (!cc || cc->link != link)
                              return;
                          const QString answer = r.value("jsep").toObject().value("sdp").toString();
                          // A reply without an SDP counts as a failure, whatever its form; the
                          // reason may then be empty.
                          if (answer.isEmpty()) {
                              sendTo(cc, {{"ev", "error"}, {"op", "publish"}, {"reason", pluginError(r)}});
                              return;
                          }
                          sendTo(cc, {{"ev", "answer"}, {"sdp", answer}});
                      });
    }

    // Runs in two steps: attach a handle of its own for the feed, then join the room on it as a
    // subscriber. The SFU makes the offer here, so the client has to reply with "answer", which
    // startSubscription passes on.
    void subscribe(Client *c, const QString &feed)
    {
        if (!isUid(feed) || feed == c->uid || c->subscriptions.contains(feed)) {
            sendTo(c, {{"ev", "error"}, {"op", "subscribe"}, {"feed", feed}, {"reason", "bad feed"}});
            return;
        }
        QPointer<QWebSocket> ws = c->ws;
        JanusLink *link = c->link;
        // Reserves the feed while the attach is under way: a second subscribe is refused, and an
        // answer sent too early finds no handle.
        c->subscriptions.insert(feed, 0);
        link->attach([this, ws, link, feed](const QJsonObject &a) {
            Client *cc = ws ? m_clients.value(ws) : nullptr;
            if (!cc || cc->link != link || !cc->subscriptions.contains(feed))
                return;
            const qint64 handle = idOf(a.value("data").toObject().value("id"));
            if (!handle) {
                cc->subscriptions.remove(feed);
                sendTo(cc, {{"ev", "error"}, {"op", "subscribe"}, {"feed", feed}, {"reason", pluginError(a)}});
                return;
            }
            // Replaces the 0 with the real handle; from now on an answer or an unsubscribe can
            // reach it.
            cc->subscriptions.insert(feed, handle);
            QJsonObject body{{"request", "join"}, {"ptype", "subscriber"}, {"room", cc->channel},
                             {"streams", QJsonArray{QJsonObject{{"feed", feed}}}}};
            link->message(handle, body, {}, [this, ws, link, feed, handle](const QJsonObject &r) {
                Client *c2 = ws ? m_clients.value(ws) : nullptr;
                // After an unsubscribe and a new subscribe the feed has another handle, so the
                // reply for the old one is ignored.
                if (!c2 || c2->link != link || c2->subscriptions.value(feed) != handle)
                    return;
                const QString offer = r.value("jsep").toObject().value("sdp").toString();
                // Without an offer there is nothing to answer: the entry is removed, so the client
                // may subscribe again, and the handle is given back.
                if (offer.isEmpty()) {
                    c2->subscriptions.remove(feed);
                    link->detach(handle);
                    sendTo(c2, {{"ev", "error"}, {"op", "subscribe"}, {"feed", feed}, {"reason", pluginError(r)}});
                    return;
                }
                sendTo(c2, {{"ev", "offer"}, {"feed", feed}, {"sdp", offer}});
            });
        });
    }

    void startSubscription(Client *c, const QString &feed, const QString &sdp)
    {
        // Gives 0 both for an unknown feed and for one still being attached; both are refused.
        const qint64 handle = c->subscriptions.value(feed);
        if (!handle || sdp.isEmpty() || sdp.size() > kMaxFrame) {
            sendTo(c, {{"ev", "error"}, {"op", "answer"}, {"feed", feed}, {"reason", "no such subscription"}});
            return;
        }
        QPointer<QWebSocket> ws = c->ws;
        c->link->message(handle, {{"request", "start"}}, {{"type", "answer"}, {"sdp", sdp}},
                         [this, ws, feed](const QJsonObject &r) {
                             Client *cc = ws ? m_clients.value(ws) : nullptr;
                             if (cc && pluginError(r).isEmpty())
                                 sendTo(cc, {{"ev", "started"}, {"feed", feed}});
                         });
    }

    void unsubscribe(Client *c, const QString &feed)
    {
        // An unknown feed gives 0 and nothing is sent. The client gets no event in either case.
        const qint64 handle = c->subscriptions.take(feed);
        if (handle && c->link)
            c->link->detach(handle);
    }

    DevSchoolState &m_state;
    const QString m_configDir;
    QWebSocketServer m_server;
    SfuProcess m_janus;
    QTimer m_probeTimer;
    QWebSocket *m_probe = nullptr;
    quint16 m_janusPort = 0;
    QString m_apiSecret;
    QString m_adminKey;
    // True from a probe's answer until the process ends or is started anew; join depends on it.
    bool m_ready = false;
    bool m_stopping = false;
    // Owns the Client records; the sockets are children of the broker.
    QHash<QWebSocket *, Client *> m_clients;
    QStringList m_admissionOrder; // channel + '\n' + uid
};

class DevSchoolMediaThread : public DevSchoolServerThread<MediaBroker>
{
public:
    // A null result tells that the broker could not listen. `state` is held by reference and must
    // outlive the thread, while configDir is copied.
    DevSchoolMediaThread(DevSchoolState &state, const QString &configDir)
        : DevSchoolServerThread(QStringLiteral("devschool-media"), [&state, configDir]() {
              auto broker = std::make_unique<MediaBroker>(state, configDir);
              return broker->listen() ? std::move(broker) : nullptr;
          })
    {
    }
};

// A library beside the executable is preferred; otherwise the directory fixed at build time is
// used, without checking that the file exists there.
QString devSchoolMediaPreloadPath()
{
    const QString name = QStringLiteral("libdevschool_loopback.so");
    const QString beside = QCoreApplication::applicationDirPath() + QLatin1Char('/') + name;
    if (QFile::exists(beside))
        return beside;
    return QStringLiteral(DEVSCHOOL_PRELOAD_DIR "/") + name;
}

DevSchoolMedia::DevSchoolMedia(DevSchoolState &state, bool enabled) : m_state(state), m_enabled(enabled) {}

DevSchoolMedia::~DevSchoolMedia() { stop(); }

// Being disabled or already running counts as success. When disabled there is no thread:
// brokerUrl() is then empty and waitForSfu() returns false at once.
bool DevSchoolMedia::start()
{
    if (!m_enabled || m_thread)
        return true;
    return devSchoolStartThread(m_thread, new DevSchoolMediaThread(m_state, configDir()));
}

void DevSchoolMedia::stop()
{
    devSchoolStopThread(m_thread);
}

QUrl DevSchoolMedia::brokerUrl() const
{
    if (!m_thread)
        return {};
    return QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(m_thread->port()));
}

// Asks the broker's thread every 20 ms, so a timeout of 1000 ms allows about 50 questions at most.
// With a timeout of 0 it returns false without asking.
bool DevSchoolMedia::waitForSfu(int timeoutMs) const
{
    if (!m_thread)
        return false;
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < timeoutMs) {
        if (m_thread->call<bool>([](MediaBroker &b) { return b.sfuReady(); }))
            return true;
        QThread::msleep(20);
    }
    return false;
}

qint64 DevSchoolMedia::sfuPid() const
{
    return m_thread ? m_thread->call<qint64>([](MediaBroker &b) { return b.sfuPid(); }) : 0;
}

bool DevSchoolMedia::killSfu()
{
    return m_thread && m_thread->call<bool>([](MediaBroker &b) { return b.killSfu(); });
}

bool DevSchoolMedia::kick(const QString &channel, const QString &uid)
{
    // The arguments can be captured by reference, since call() returns the lambda's result and so
    // does not come back before it has run.
    return m_thread && m_thread->call<bool>([&](MediaBroker &b) { return b.kick(channel, uid); });
}

QStringList DevSchoolMedia::participants(const QString &channel) const
{
    return m_thread ? m_thread->call<QStringList>([&](MediaBroker &b) { return b.participants(channel); }) : QStringList();
}

QString DevSchoolMedia::configDir() const { return m_state.dataDir() + QStringLiteral("/sfu"); }

std::unique_ptr<DevSchoolModule> makeDevSchoolMedia(DevSchoolState &state, bool enabled)
{
    return std::make_unique<DevSchoolMedia>(state, enabled);
}
