#include "agorasignalsdk.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <atomic>
#include <functional>
#include <initializer_list>
#include <vector>

Q_LOGGING_CATEGORY(lcSignaling, "zm.signaling")

using namespace agora_sdk_win;

namespace {

const char *const kRelayUrlVariable = "ZM_SIGNAL_RELAY_URL";
const int kRetryDelayMs = 200;

QString fromBytes(const char *data, size_t size)
{
    if (!data || !size)
        return QString();
    return QString::fromUtf8(data, int(size));
}

// Several texts packed into one buffer, back to back, without terminators.
class Packed
{
public:
    Packed(std::initializer_list<QByteArray> parts)
    {
        for (const QByteArray &part : parts) {
            m_offsets.push_back(m_buffer.size());
            m_sizes.push_back(unsigned(part.size()));
            m_buffer.append(part);
        }
    }
    const char *data(int i) const { return m_buffer.constData() + m_offsets[size_t(i)]; }
    unsigned int size(int i) const { return m_sizes[size_t(i)]; }

private:
    QByteArray m_buffer;
    std::vector<int> m_offsets;
    std::vector<unsigned int> m_sizes;
};

bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Lives in the service's thread; owns the connection to the relay.
class SignalWorker : public QObject
{
    Q_OBJECT
public:
    explicit SignalWorker(std::atomic<ICallBack *> &handler) : m_handler(handler)
    {
        m_retryTimer.setSingleShot(true);
        m_retryTimer.setInterval(kRetryDelayMs);
        connect(&m_retryTimer, &QTimer::timeout, this, &SignalWorker::openConnection);
    }
    ~SignalWorker() override { closeSocket(); }

    void login(const QString &appId, const QString &account, const QString &token,
               int retryTimeSec, int retryCount)
    {
        closeSocket();
        m_retryTimer.stop();
        m_phase = Idle;

        const QUrl url(QString::fromUtf8(qgetenv(kRelayUrlVariable)));
        if (!url.isValid() || url.scheme() != QLatin1String("ws") || !isLoopback(url)) {
            qCWarning(lcSignaling) << "no usable relay address in" << kRelayUrlVariable;
            call([](ICallBack *h) { h->onLoginFailed(ErrorUnreachable); });
            return;
        }
        m_url = url;
        m_appId = appId;
        m_account = account;
        m_token = token;
        m_retryCount = qMax(1, retryCount);
        m_retryTimeMs = qMax(1, retryTimeSec) * 1000;
        m_attempts = 0;
        m_since.start();
        m_phase = Connecting;
        openConnection();
    }

    void logout()
    {
        switch (m_phase) {
        case LoggedIn:
            m_phase = LoggingOut;
            send({{QStringLiteral("op"), QStringLiteral("logout")}});
            break;
        case Connecting:
        case LoggingIn:
            closeSocket();
            m_retryTimer.stop();
            m_phase = Idle;
            m_token.clear();
            call([](ICallBack *h) { h->onLoginFailed(ErrorCancelled); });
            break;
        case Idle:
        case LoggingOut:
            break;
        }
    }

    void channelJoin(const QString &channel)
    {
        if (m_phase != LoggedIn) {
            const Packed p{channel.toUtf8()};
            call([&p](ICallBack *h) { h->onChannelJoinFailed(p.data(0), p.size(0), ErrorNotLoggedIn); });
            return;
        }
        send({{QStringLiteral("op"), QStringLiteral("join")}, {QStringLiteral("channel"), channel}});
    }

    void channelLeave(const QString &channel)
    {
        if (m_phase == LoggedIn)
            send({{QStringLiteral("op"), QStringLiteral("leave")}, {QStringLiteral("channel"), channel}});
    }

    void channelSend(const QString &channel, const QString &message, const QString &id)
    {
        if (m_phase != LoggedIn)
            return sendError(id, ErrorNotLoggedIn);
        send({{QStringLiteral("op"), QStringLiteral("channelMessage")},
              {QStringLiteral("channel"), channel},
              {QStringLiteral("id"), id},
              {QStringLiteral("text"), message}});
    }

    void peerSend(const QString &account, const QString &message, const QString &id)
    {
        if (m_phase != LoggedIn)
            return sendError(id, ErrorNotLoggedIn);
        send({{QStringLiteral("op"), QStringLiteral("peerMessage")},
              {QStringLiteral("to"), account},
              {QStringLiteral("id"), id},
              {QStringLiteral("text"), message}});
    }

    void setAttribute(const QString &name, const QString &value)
    {
        if (m_phase == LoggedIn)
            send({{QStringLiteral("op"), QStringLiteral("setAttr")},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("value"), value}});
    }

    void query(const QString &op, const QString &account)
    {
        if (m_phase == LoggedIn)
            send({{QStringLiteral("op"), op}, {QStringLiteral("account"), account}});
    }

private:
    enum Phase { Idle, Connecting, LoggingIn, LoggedIn, LoggingOut };

    template<typename F>
    void call(F &&f)
    {
        if (ICallBack *h = m_handler.load())
            f(h);
    }

    void sendError(const QString &id, int code)
    {
        const Packed p{id.toUtf8()};
        call([&p, code](ICallBack *h) { h->onMessageSendError(p.data(0), p.size(0), code); });
    }

    // Frames queued in one turn of the event loop leave together, at the end
    // of the turn, instead of waiting for the socket's next write notice.
    void send(const QJsonObject &frame)
    {
        if (!m_socket)
            return;
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
        if (m_flushPending)
            return;
        m_flushPending = true;
        QMetaObject::invokeMethod(this, [this] {
            m_flushPending = false;
            if (m_socket)
                m_socket->flush();
        }, Qt::QueuedConnection);
    }

    void closeSocket()
    {
        if (!m_socket)
            return;
        QWebSocket *socket = m_socket;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }

    void openConnection()
    {
        if (m_phase != Connecting)
            return;
        ++m_attempts;
        QWebSocket *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
        m_socket = socket;
        connect(socket, &QWebSocket::connected, this, &SignalWorker::onConnected);
        connect(socket, &QWebSocket::disconnected, this, [this, socket] { onClosed(socket); });
        // A refused connection reports an error only.
        connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
                [this, socket](QAbstractSocket::SocketError) {
                    if (socket->state() == QAbstractSocket::UnconnectedState)
                        onClosed(socket);
                });
        connect(socket, &QWebSocket::textMessageReceived, this, &SignalWorker::onFrame);
        socket->open(m_url);
    }

    void onConnected()
    {
        // Messages are small and interactive: no coalescing of writes.
        if (auto *tcp = m_socket ? m_socket->findChild<QAbstractSocket *>() : nullptr)
            tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        m_phase = LoggingIn;
        send({{QStringLiteral("op"), QStringLiteral("login")},
              {QStringLiteral("service"), QStringLiteral("signal")},
              {QStringLiteral("appId"), m_appId},
              {QStringLiteral("account"), m_account},
              {QStringLiteral("token"), m_token}});
    }

    void onClosed(QWebSocket *socket)
    {
        if (socket != m_socket)
            return;
        m_socket = nullptr;
        socket->disconnect(this);
        socket->deleteLater();
        const Phase phase = m_phase;
        m_phase = Idle;
        switch (phase) {
        case Connecting:
        case LoggingIn:
            if (m_attempts < m_retryCount && m_since.elapsed() + kRetryDelayMs < m_retryTimeMs) {
                m_phase = Connecting;
                m_retryTimer.start();
                return;
            }
            qCWarning(lcSignaling) << "relay not reachable after" << m_attempts << "attempts";
            m_token.clear();
            call([](ICallBack *h) { h->onLoginFailed(ErrorUnreachable); });
            break;
        case LoggedIn:
            call([](ICallBack *h) { h->onLogout(LogoutConnectionLost); });
            break;
        case LoggingOut:
            call([](ICallBack *h) { h->onLogout(LogoutOrderly); });
            break;
        case Idle:
            break;
        }
    }

    void onFrame(const QString &text)
    {
        const QJsonObject f = QJsonDocument::fromJson(text.toUtf8()).object();
        const QString ev = f.value(QStringLiteral("ev")).toString();
        auto str = [&f](const char *key) { return f.value(QLatin1String(key)).toString().toUtf8(); };
        const int code = f.value(QStringLiteral("code")).toInt();

        if (ev == QLatin1String("loginOk")) {
            if (m_phase != LoggingIn)
                return;
            m_phase = LoggedIn;
            m_token.clear();
            const unsigned int uid = unsigned(f.value(QStringLiteral("uid")).toInt());
            call([uid](ICallBack *h) { h->onLoginSuccess(uid, 0); });
        } else if (ev == QLatin1String("loginFailed")) {
            closeSocket();
            m_phase = Idle;
            m_token.clear();
            call([](ICallBack *h) { h->onLoginFailed(ErrorRefused); });
        } else if (ev == QLatin1String("loggedOut")) {
            closeSocket();
            m_phase = Idle;
            call([code](ICallBack *h) { h->onLogout(code); });
        } else if (ev == QLatin1String("joined")) {
            const Packed p{str("channel")};
            call([&p](ICallBack *h) { h->onChannelJoined(p.data(0), p.size(0)); });
        } else if (ev == QLatin1String("joinFailed")) {
            const Packed p{str("channel")};
            call([&p, code](ICallBack *h) { h->onChannelJoinFailed(p.data(0), p.size(0), code); });
        } else if (ev == QLatin1String("left")) {
            const Packed p{str("channel")};
            call([&p, code](ICallBack *h) { h->onChannelLeaved(p.data(0), p.size(0), code); });
        } else if (ev == QLatin1String("memberJoined")) {
            const Packed p{str("account")};
            call([&p](ICallBack *h) { h->onChannelUserJoined(p.data(0), p.size(0), 0); });
        } else if (ev == QLatin1String("memberLeft")) {
            const Packed p{str("account")};
            call([&p](ICallBack *h) { h->onChannelUserLeaved(p.data(0), p.size(0), 0); });
        } else if (ev == QLatin1String("channelMessage")) {
            const Packed p{str("channel"), str("from"), str("text")};
            call([&p](ICallBack *h) {
                h->onChannelMessage(p.data(0), p.size(0), p.data(1), p.size(1), 0, p.data(2), p.size(2));
            });
        } else if (ev == QLatin1String("peerMessage")) {
            const Packed p{str("from"), str("text")};
            call([&p](ICallBack *h) { h->onPeerMessage(p.data(0), p.size(0), 0, p.data(1), p.size(1)); });
        } else if (ev == QLatin1String("sent")) {
            const Packed p{str("id")};
            call([&p](ICallBack *h) { h->onMessageSent(p.data(0), p.size(0)); });
        } else if (ev == QLatin1String("sendFailed")) {
            const Packed p{str("id")};
            call([&p, code](ICallBack *h) { h->onMessageSendError(p.data(0), p.size(0), code); });
        } else if (ev == QLatin1String("status")) {
            const bool online = f.value(QStringLiteral("online")).toBool();
            const Packed p{str("account"), QByteArray(online ? "1" : "0")};
            call([&p](ICallBack *h) { h->onUserStatus(p.data(0), p.size(0), p.data(1), p.size(1)); });
        } else if (ev == QLatin1String("attrs")) {
            const QJsonValue attrs = f.value(QStringLiteral("attrs"));
            const QByteArray json = attrs.isObject()
                ? QJsonDocument(attrs.toObject()).toJson(QJsonDocument::Compact) : QByteArray();
            const Packed p{str("account"), json};
            call([&p](ICallBack *h) { h->onUserAttributes(p.data(0), p.size(0), p.data(1), p.size(1)); });
        } else if (ev == QLatin1String("error")) {
            qCWarning(lcSignaling) << "relay refused" << f.value(QStringLiteral("op")).toString()
                                   << "code" << code;
        }
    }

    std::atomic<ICallBack *> &m_handler;
    QPointer<QWebSocket> m_socket;
    QTimer m_retryTimer;
    QElapsedTimer m_since;
    Phase m_phase = Idle;
    QUrl m_url;
    QString m_appId;
    QString m_account;
    QString m_token;
    int m_retryCount = 1;
    int m_retryTimeMs = 1000;
    int m_attempts = 0;
    bool m_flushPending = false;
};

class SignalThread : public QThread
{
public:
    explicit SignalThread(std::atomic<ICallBack *> &handler) : m_handler(handler) {}
    SignalWorker *worker() const { return m_worker; }
    void startAndWait()
    {
        start();
        m_ready.acquire();
    }

protected:
    void run() override
    {
        {
            SignalWorker worker(m_handler);
            m_worker = &worker;
            m_ready.release();
            exec();
            m_worker = nullptr;
        }
    }

private:
    std::atomic<ICallBack *> &m_handler;
    SignalWorker *m_worker = nullptr;
    QSemaphore m_ready;
};

class SignalService final : public IAgoraSignal
{
public:
    SignalService() : m_thread(m_handler)
    {
        m_thread.setObjectName(QStringLiteral("signaling"));
        m_thread.startAndWait();
    }

    void callbackSet(ICallBack *handler) override { m_handler.store(handler); }

    void login(const char *appId, size_t appIdSize, const char *account, size_t accountSize,
               const char *token, size_t tokenSize, unsigned int uid, const char *deviceId,
               size_t deviceIdSize, int retryTimeSec, int retryCount) override
    {
        (void)uid;
        (void)deviceId;
        (void)deviceIdSize;
        const QString a = fromBytes(appId, appIdSize), acc = fromBytes(account, accountSize),
                      t = fromBytes(token, tokenSize);
        post([=](SignalWorker &w) { w.login(a, acc, t, retryTimeSec, retryCount); });
    }

    void logout() override
    {
        post([](SignalWorker &w) { w.logout(); });
    }

    void channelJoin(const char *channel, size_t channelSize) override
    {
        const QString c = fromBytes(channel, channelSize);
        post([=](SignalWorker &w) { w.channelJoin(c); });
    }

    void channelLeave(const char *channel, size_t channelSize) override
    {
        const QString c = fromBytes(channel, channelSize);
        post([=](SignalWorker &w) { w.channelLeave(c); });
    }

    void channelSendMessage(const char *channel, size_t channelSize, const char *message,
                            size_t messageSize, const char *messageId, size_t messageIdSize) override
    {
        const QString c = fromBytes(channel, channelSize), m = fromBytes(message, messageSize),
                      id = fromBytes(messageId, messageIdSize);
        post([=](SignalWorker &w) { w.channelSend(c, m, id); });
    }

    void peerSendMessage(const char *account, size_t accountSize, unsigned int uid,
                         const char *message, size_t messageSize, const char *messageId,
                         size_t messageIdSize) override
    {
        (void)uid;
        const QString a = fromBytes(account, accountSize), m = fromBytes(message, messageSize),
                      id = fromBytes(messageId, messageIdSize);
        post([=](SignalWorker &w) { w.peerSend(a, m, id); });
    }

    void setAttribute(const char *name, size_t nameSize, const char *value, size_t valueSize) override
    {
        const QString n = fromBytes(name, nameSize), v = fromBytes(value, valueSize);
        post([=](SignalWorker &w) { w.setAttribute(n, v); });
    }

    void getUserAttributes(const char *account, size_t accountSize) override
    {
        const QString a = fromBytes(account, accountSize);
        post([=](SignalWorker &w) { w.query(QStringLiteral("getAttrs"), a); });
    }

    void queryUserStatus(const char *account, size_t accountSize) override
    {
        const QString a = fromBytes(account, accountSize);
        post([=](SignalWorker &w) { w.query(QStringLiteral("queryStatus"), a); });
    }

    void release() override
    {
        m_handler.store(nullptr);
        m_thread.quit();
        m_thread.wait();
        delete this;
    }

private:
    ~SignalService() override = default;

    // Calls reach the worker thread in order, in batches: only the call that
    // finds the batch empty queues an event (and wakes the thread), the
    // others join it; a burst of messages costs one hand-over, not one each.
    void post(std::function<void(SignalWorker &)> f)
    {
        bool first;
        {
            QMutexLocker locker(&m_pendingLock);
            first = m_pending.empty();
            m_pending.push_back(std::move(f));
        }
        if (first) {
            SignalWorker *w = m_thread.worker();
            QMetaObject::invokeMethod(w, [this, w] { runPending(*w); }, Qt::QueuedConnection);
        }
    }

    void runPending(SignalWorker &w)
    {
        std::vector<std::function<void(SignalWorker &)>> batch;
        {
            QMutexLocker locker(&m_pendingLock);
            batch.swap(m_pending);
        }
        for (const auto &f : batch)
            f(w);
    }

    std::atomic<ICallBack *> m_handler{nullptr};
    QMutex m_pendingLock;
    std::vector<std::function<void(SignalWorker &)>> m_pending;
    SignalThread m_thread; // last: its worker ends before the batch goes
};

} // namespace

IAgoraSignal *getAgoraSDKInstanceWin(const char *appId, size_t appIdSize)
{
    if (!appId || !appIdSize)
        return nullptr;
    return new SignalService;
}

#include "agorasignalsdk.moc"
