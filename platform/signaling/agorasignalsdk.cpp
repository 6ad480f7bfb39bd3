/*
 * Carries out signalling calls against a relay on this machine and reports its events through
 * ICallBack. SignalService copies the arguments on the caller's thread and queues each call in a
 * batch; SignalThread runs the event loop in which SignalWorker executes the batch, owns the
 * socket and follows the login through its phases. Frames from the relay take the opposite way,
 * from the socket through onFrame to the callback. The threads share the atomic handler pointer
 * and the pending batch, which has a lock.
 */
#include "agorasignalsdk.h"

#include "signalframe.h"
#include "signalsocket.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QLoggingCategory>
#include <QMutex>
#include <QPointer>
#include <QSemaphore>
#include <QThread>
#include <QTimer>
#include <QUrl>

#include <atomic>
#include <functional>
#include <vector>

Q_LOGGING_CATEGORY(lcSignaling, "zm.signaling")

using namespace agora_sdk_win;
using signalframe::Request;
using signalframe::Slice;

namespace {

const char *const kRelayUrlVariable = "ZM_SIGNAL_RELAY_URL";
// Serves both as the pause before a retry and as the share of the time limit that onClosed reckons
// for it.
const int kRetryDelayMs = 200;

// The bytes of a text handed to the SDK (none when the pointer is null).
QByteArray bytes(const char *data, size_t size)
{
    // Makes a deep copy, so the caller may reuse its buffer as soon as the SDK call returns.
    return data && size ? QByteArray(data, int(size)) : QByteArray();
}

// A slice as a callback's text: never a null pointer.
const char *text(const Slice &s)
{
    return s.data ? s.data : "";
}

// Accepts "localhost" by name and loopback addresses written as numbers. QHostAddress does no name
// lookup, so another host name gives a null address and is refused.
bool isLoopback(const QUrl &url)
{
    const QString host = url.host();
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

// Lives in the service's thread; owns the connection to the relay.
//
// Requests arrive as finished frame texts (built once, on the caller's
// thread); events are read in place from the received bytes and handed to
// the callbacks as slices of them.
class SignalWorker : public QObject
{
    Q_OBJECT
public:
    explicit SignalWorker(std::atomic<ICallBack *> &handler) : m_handler(handler)
    {
        // Each failed attempt starts the timer anew from onClosed, so there is never more than one
        // retry waiting.
        m_retryTimer.setSingleShot(true);
        m_retryTimer.setInterval(kRetryDelayMs);
        connect(&m_retryTimer, &QTimer::timeout, this, &SignalWorker::openConnection);
    }
    ~SignalWorker() override { closeSocket(); }

    // Starts afresh from any phase; a session or login under way is dropped without a callback of
    // its own. The address is read again each time, so a changed environment counts from the next
    // login.
    void login(const QByteArray &appId, const QByteArray &account, const QByteArray &token,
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
        // Both limits are raised to at least 1, so one attempt is always made. The count covers
        // all attempts, the first included.
        m_retryCount = qMax(1, retryCount);
        m_retryTimeMs = qMax(1, retryTimeSec) * 1000;
        m_attempts = 0;
        m_since.start();
        // Must be set before openConnection, which does nothing in any other phase.
        m_phase = Connecting;
        openConnection();
    }

    // What happens depends on the phase. A logged-in session asks the relay and reports onLogout
    // when the answer comes or the connection closes; an unfinished login is cut off at once and
    // reported as cancelled. A second logout() while the first is pending does nothing.
    void logout()
    {
        switch (m_phase) {
        case LoggedIn:
            m_phase = LoggingOut;
            send(Request("logout").finish());
            break;
        case Connecting:
        case LoggingIn:
            closeSocket();
            // Between two attempts there is no socket, only the running timer, so it has to be
            // stopped as well.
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

    void channelJoin(const QByteArray &channel)
    {
        // Answered here without asking the relay, so that the caller still gets a result for its
        // join.
        if (m_phase != LoggedIn) {
            call([&channel](ICallBack *h) {
                h->onChannelJoinFailed(channel.constData(), unsigned(channel.size()), ErrorNotLoggedIn);
            });
            return;
        }
        send(Request("join").add("channel", channel).finish());
    }

    void channelLeave(const QByteArray &channel)
    {
        // Outside a login the request is dropped without a callback, unlike a join.
        if (m_phase == LoggedIn)
            send(Request("leave").add("channel", channel).finish());
    }

    // A channel or peer message, its frame already written.
    void sendMessage(const QByteArray &frame, const QByteArray &id)
    {
        if (m_phase != LoggedIn) {
            // The id goes back with the error so that the caller can tell which message failed.
            call([&id](ICallBack *h) { h->onMessageSendError(id.constData(), unsigned(id.size()), ErrorNotLoggedIn); });
            return;
        }
        send(frame);
    }

    // A request that only counts once logged in.
    void sendLoggedIn(const QByteArray &frame)
    {
        if (m_phase == LoggedIn)
            send(frame);
    }

    // Writes what the calls of this turn queued.
    void flush()
    {
        if (m_socket)
            m_socket->flush();
    }

private:
    enum Phase { Idle, Connecting, LoggingIn, LoggedIn, LoggingOut };

    template<typename F>
    void call(F &&f)
    {
        // The pointer is loaded once, so the null test and the call use the same handler even if
        // callbackSet changes it meanwhile. Without a handler the event is dropped.
        if (ICallBack *h = m_handler.load())
            f(h);
    }

    void send(const QByteArray &frame)
    {
        if (m_socket)
            m_socket->sendText(frame);
    }

    // Drops the connection without onClosed hearing of it: the member is cleared and the signals
    // are cut before abort(). The object is deleted later because onFrame can get here from within
    // the socket's own message handler.
    void closeSocket()
    {
        if (!m_socket)
            return;
        signalsocket::Client *socket = m_socket;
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
        auto *socket = new signalsocket::Client(this);
        m_socket = socket;
        socket->setMessageHandler([this](const char *data, size_t size) { onFrame(data, size); });
        connect(socket, &signalsocket::Client::connected, this, &SignalWorker::onConnected);
        // The socket is captured so that onClosed can tell a late signal of an earlier connection
        // from the present one.
        connect(socket, &signalsocket::Client::closed, this, [this, socket] { onClosed(socket); });
        socket->open(m_url);
    }

    // The connection alone is not a login: the phase becomes LoggedIn only when the relay answers
    // with loginOk.
    void onConnected()
    {
        m_phase = LoggingIn;
        send(Request("login", size_t(m_token.size() + m_account.size() + m_appId.size()))
                 .add("service", "signal", 6)
                 .add("appId", m_appId)
                 .add("account", m_account)
                 .add("token", m_token)
                 .finish());
        // This runs from a socket signal and not from runPending, so nothing else would flush the
        // request here.
        flush();
    }

    // Handles a close that the worker did not cause itself. The phase as it was at the close
    // decides between a retry, a failed login and a logout, and it is reset before any callback is
    // made.
    void onClosed(signalsocket::Client *socket)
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
            // Another attempt needs both a count left and time for the pause. With a limit of 1000
            // ms, a close at 750 ms is retried (950 < 1000) but one at 800 ms is not. The token is
            // kept for the retry, as onConnected sends it again.
            if (m_attempts < m_retryCount && m_since.elapsed() + kRetryDelayMs < m_retryTimeMs) {
                // Back from Idle, or the timer's openConnection would return at once.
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

    // Reads one frame and makes the matching callback before returning, because the slices point
    // into the received data. Unreadable frames are logged and dropped, and an event name that
    // matches no branch is ignored.
    void onFrame(const char *data, size_t size)
    {
        signalframe::Event f;
        if (!m_reader.read(data, size, f)) {
            qCDebug(lcSignaling) << "unreadable frame of" << size << "bytes from the relay";
            return;
        }
        const Slice &ev = f.ev;
        const int code = int(f.code);

        if (ev == "channelMessage") {
            call([&f](ICallBack *h) {
                h->onChannelMessage(text(f.channel), f.channel.size, text(f.from), f.from.size, 0, text(f.text),
                                    f.text.size);
            });
        } else if (ev == "sent") {
            call([&f](ICallBack *h) { h->onMessageSent(text(f.id), f.id.size); });
        } else if (ev == "peerMessage") {
            call([&f](ICallBack *h) { h->onPeerMessage(text(f.from), f.from.size, 0, text(f.text), f.text.size); });
        } else if (ev == "loginOk") {
            // Only counts as the answer to a login request; in any other phase it must not change
            // the state.
            if (m_phase != LoggingIn)
                return;
            m_phase = LoggedIn;
            // No longer needed: a connection lost after this point is reported and not reopened.
            m_token.clear();
            const unsigned int uid = unsigned(f.uid);
            call([uid](ICallBack *h) { h->onLoginSuccess(uid, 0); });
        } else if (ev == "loginFailed") {
            // Closing first keeps onClosed from taking the relay's hang-up for a failed attempt,
            // so a refusal is final and not retried.
            closeSocket();
            m_phase = Idle;
            m_token.clear();
            call([](ICallBack *h) { h->onLoginFailed(ErrorRefused); });
        } else if (ev == "loggedOut") {
            // With the socket gone, onClosed cannot report a second logout. The relay's code is
            // passed on unchanged and was copied out of the frame beforehand.
            closeSocket();
            m_phase = Idle;
            call([code](ICallBack *h) { h->onLogout(code); });
        } else if (ev == "joined") {
            call([&f](ICallBack *h) { h->onChannelJoined(text(f.channel), f.channel.size); });
        } else if (ev == "joinFailed") {
            call([&f, code](ICallBack *h) { h->onChannelJoinFailed(text(f.channel), f.channel.size, code); });
        } else if (ev == "left") {
            call([&f, code](ICallBack *h) { h->onChannelLeaved(text(f.channel), f.channel.size, code); });
        } else if (ev == "memberJoined") {
            call([&f](ICallBack *h) { h->onChannelUserJoined(text(f.account), f.account.size, 0); });
        } else if (ev == "memberLeft") {
            call([&f](ICallBack *h) { h->onChannelUserLeaved(text(f.account), f.account.size, 0); });
        } else if (ev == "sendFailed") {
            call([&f, code](ICallBack *h) { h->onMessageSendError(text(f.id), f.id.size, code); });
        } else if (ev == "status") {
            // The status is a one-character text, hence the size of 1 in the callback.
            const char *online = f.online ? "1" : "0";
            call([&f, online](ICallBack *h) { h->onUserStatus(text(f.account), f.account.size, online, 1); });
        } else if (ev == "attrs") {
            call([&f](ICallBack *h) {
                h->onUserAttributes(text(f.account), f.account.size, text(f.attrs), f.attrs.size);
            });
        } else if (ev == "error") {
            // Logged only; the application gets no callback for it.
            qCWarning(lcSignaling) << "relay refused a request, code" << code;
        }
    }

    // Refers to the service's own pointer, so a handler set later is used from the next callback
    // on.
    std::atomic<ICallBack *> &m_handler;
    // Null whenever no connection is open or being opened, which send() and flush() rely on.
    QPointer<signalsocket::Client> m_socket;
    signalframe::EventReader m_reader;
    QTimer m_retryTimer;
    // Started once per login and not per attempt, so the time limit spans all retries.
    QElapsedTimer m_since;
    Phase m_phase = Idle;
    QUrl m_url;
    QByteArray m_appId;
    QByteArray m_account;
    // Cleared once the login is accepted, refused, given up or cancelled.
    QByteArray m_token;
    int m_retryCount = 1;
    int m_retryTimeMs = 1000;
    int m_attempts = 0;
};

// Gives the worker a thread with an event loop. The worker is a local of run(), so it, its timer
// and its sockets are created and destroyed on the thread that uses them.
class SignalThread : public QThread
{
public:
    explicit SignalThread(std::atomic<ICallBack *> &handler) : m_handler(handler) {}
    SignalWorker *worker() const { return m_worker; }
    void startAndWait()
    {
        start();
        // Returns only once the worker exists; post() uses worker() without a null check.
        m_ready.acquire();
    }

protected:
    void run() override
    {
        {
            SignalWorker worker(m_handler);
            m_worker = &worker;
            m_ready.release();
            // Runs until quit(). The worker is destroyed afterwards, still on this thread, and
            // closes the connection.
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

    // Takes effect with the next callback but does not wait for one already running, so the old
    // handler may still be in use when this returns.
    void callbackSet(ICallBack *handler) override { m_handler.store(handler); }

    // The uid and device id are not sent; the uid given to onLoginSuccess is the relay's.
    void login(const char *appId, size_t appIdSize, const char *account, size_t accountSize,
               const char *token, size_t tokenSize, unsigned int uid, const char *deviceId,
               size_t deviceIdSize, int retryTimeSec, int retryCount) override
    {
        (void)uid;
        (void)deviceId;
        (void)deviceIdSize;
        const QByteArray a = bytes(appId, appIdSize), acc = bytes(account, accountSize),
                         t = bytes(token, tokenSize);
        post([=](SignalWorker &w) { w.login(a, acc, t, retryTimeSec, retryCount); });
    }

    void logout() override
    {
        post([](SignalWorker &w) { w.logout(); });
    }

    void channelJoin(const char *channel, size_t channelSize) override
    {
        const QByteArray c = bytes(channel, channelSize);
        post([=](SignalWorker &w) { w.channelJoin(c); });
    }

    void channelLeave(const char *channel, size_t channelSize) override
    {
        const QByteArray c = bytes(channel, channelSize);
        post([=](SignalWorker &w) { w.channelLeave(c); });
    }

    // A message's frame is written here, once, on the caller's thread.
    void channelSendMessage(const char *channel, size_t channelSize, const char *message,
                            size_t messageSize, const char *messageId, size_t messageIdSize) override
    {
        const QByteArray c = bytes(channel, channelSize), m = bytes(message, messageSize),
                         id = bytes(messageId, messageIdSize);
        // The frame holds copies of all the texts; the id is also passed on separately because the
        // worker needs it to report a failed send.
        const QByteArray frame = Request("channelMessage", size_t(c.size() + m.size() + id.size()))
                                     .add("channel", c)
                                     .add("id", id)
                                     .add("text", m)
                                     .finish();
        post([frame, id](SignalWorker &w) { w.sendMessage(frame, id); });
    }

    void peerSendMessage(const char *account, size_t accountSize, unsigned int uid,
                         const char *message, size_t messageSize, const char *messageId,
                         size_t messageIdSize) override
    {
        (void)uid;
        const QByteArray a = bytes(account, accountSize), m = bytes(message, messageSize),
                         id = bytes(messageId, messageIdSize);
        const QByteArray frame = Request("peerMessage", size_t(a.size() + m.size() + id.size()))
                                     .add("to", a)
                                     .add("id", id)
                                     .add("text", m)
                                     .finish();
        post([frame, id](SignalWorker &w) { w.sendMessage(frame, id); });
    }

    void setAttribute(const char *name, size_t nameSize, const char *value, size_t valueSize) override
    {
        const QByteArray frame =
            Request("setAttr").add("name", bytes(name, nameSize)).add("value", bytes(value, valueSize)).finish();
        // Dropped without a callback if no login is in force when the worker gets to it, as are
        // the two queries below.
        post([frame](SignalWorker &w) { w.sendLoggedIn(frame); });
    }

    void getUserAttributes(const char *account, size_t accountSize) override
    {
        const QByteArray frame = Request("getAttrs").add("account", bytes(account, accountSize)).finish();
        post([frame](SignalWorker &w) { w.sendLoggedIn(frame); });
    }

    void queryUserStatus(const char *account, size_t accountSize) override
    {
        const QByteArray frame = Request("queryStatus").add("account", bytes(account, accountSize)).finish();
        post([frame](SignalWorker &w) { w.sendLoggedIn(frame); });
    }

    // The handler is cleared first so that the remaining work makes no new callbacks, and waiting
    // for the thread lets a running one end before the object goes. Call it from another thread
    // than the service's, since a thread cannot wait for itself. The pointer is invalid
    // afterwards.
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
            // Read under the same lock as the insertion, so exactly one caller sees each batch
            // empty. Three calls made before the worker wakes give one event and a batch of three.
            first = m_pending.empty();
            m_pending.push_back(std::move(f));
        }
        if (first) {
            SignalWorker *w = m_thread.worker();
            QMetaObject::invokeMethod(w, [this, w] { runPending(*w); }, Qt::QueuedConnection);
        }
    }

    // Takes the whole batch under the lock but runs it without, so a callback may call the service
    // again. Such a call finds the list empty and queues an event for the next batch.
    void runPending(SignalWorker &w)
    {
        std::vector<std::function<void(SignalWorker &)>> batch;
        {
            QMutexLocker locker(&m_pendingLock);
            batch.swap(m_pending);
        }
        for (const auto &f : batch)
            f(w);
        // One flush for the batch: the requests above were only handed to the socket.
        w.flush();
    }

    // Declared before the thread, whose worker keeps a reference to it.
    std::atomic<ICallBack *> m_handler{nullptr};
    QMutex m_pendingLock;
    std::vector<std::function<void(SignalWorker &)>> m_pending;
    SignalThread m_thread; // last: its worker ends before the batch goes
};

} // namespace

// Only checks that an id is given; the one sent to the relay is that passed to login(). The
// service's thread is already running on return, and the caller ends it with release().
IAgoraSignal *getAgoraSDKInstanceWin(const char *appId, size_t appIdSize)
{
    if (!appId || !appIdSize)
        return nullptr;
    return new SignalService;
}

#include "agorasignalsdk.moc"
