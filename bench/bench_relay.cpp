// Channel messages of 1 KB between two messaging engines in two processes,
// through the relay of the local school services on loopback.
//
// The benchmark process runs the relay and the receiving engine; it starts
// itself again with --peer as the sending engine. Each message carries its
// sequence number and the sender's monotonic clock (shared by all processes
// of the machine), so the receiver measures one-way delays.
//
// With 1, 10 and 50 receivers in the channel (the receiving engine, and
// plain WebSocket members in processes of their own that only read, as the
// observers of a class are each on a machine of their own):
//   Throughput: bursts of messages sent back to back; messages per second
//               from the start of each burst to its last arrival at any
//               receiver, summed over all bursts (with the spread of the
//               bursts), and deliveries per second (messages times
//               receivers).
//   Paced:      one message per millisecond, 10,000 of them; the delays at
//               the engine (p50, p99 over every message, and the spread of
//               the p99 of each 2000) of a relay that is not queueing.
//   Relay CPU:  the relay thread's CPU time per message, in the bursts and
//               paced.
#include "benchreport.h"
#include "devschool.h"
#include "devschoolrelay.h"
#include "devschoolstate.h"
#include "kaliveimagora.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QHostAddress>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTcpSocket>
#include <QTextStream>
#include <QTimer>
#include <QUuid>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <memory>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

const char *const kChannel = "bench";
const char *const kReceiver = "90001";
const char *const kSender = "90002";
const int kMessageBytes = 1024;

qint64 nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

QString makeMessage(int seq)
{
    QString text = QStringLiteral("%1 %2 ").arg(seq).arg(nowNs());
    text.append(QString(kMessageBytes - text.size(), QLatin1Char('x')));
    return text;
}

// CPU time in ns that the relay's thread (of this process) has used so far,
// from the scheduler's own account; -1 when the system does not keep one.
qint64 relayCpuNs()
{
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QStringLiteral("/comm")));
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "devschool-relay")
            continue;
        QFile stat(tasks.filePath(tid + QStringLiteral("/schedstat")));
        bool ok = false;
        const qint64 ns = stat.open(QIODevice::ReadOnly) ? stat.readAll().split(' ').value(0).toLongLong(&ok) : 0;
        return ok ? ns : -1;
    }
    return -1;
}

// --- sending side, in the --peer process ----------------------------------

int runPeer(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    KaLiveImParams params;
    params.appId = QStringLiteral("zemiko-bench");
    params.account = QString::fromLatin1(kSender);
    params.channel = QString::fromLatin1(kChannel);
    params.token = qEnvironmentVariable("BENCH_PEER_TOKEN");

    KaLiveImAgora engine;
    QTextStream out(stdout);
    QObject::connect(&engine, &KaLiveImObject::onLoginSuccess, &app, [&](const QString &uid) {
        if (uid == params.account)
            out << "ready" << Qt::endl;
    });
    QObject::connect(&engine, &KaLiveImObject::onLoginFail, &app, [&] { app.exit(2); });
    QObject::connect(&engine, &KaLiveImObject::onLogout, &app, [&] { app.exit(0); });
    QObject::connect(&engine, &KaLiveImObject::onNetworkDisconnected, &app, [&] { app.exit(3); });

    // Commands on stdin: "burst N", "paced N", "quit".
    QTimer pacer;
    pacer.setTimerType(Qt::PreciseTimer);
    pacer.setInterval(1);
    int seq = 0, pacedLeft = 0;
    QObject::connect(&pacer, &QTimer::timeout, &app, [&] {
        engine.sendMessage(makeMessage(seq++), QUuid::createUuid().toString(QUuid::WithoutBraces));
        if (--pacedLeft <= 0)
            pacer.stop();
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char line[128] = {};
        const ssize_t n = ::read(STDIN_FILENO, line, sizeof line - 1);
        if (n <= 0) {
            input.setEnabled(false);
            engine.logout();
            return;
        }
        const QStringList words = QString::fromLatin1(line).simplified().split(QLatin1Char(' '));
        const int count = words.value(1).toInt();
        if (words.first() == QLatin1String("burst")) {
            for (int i = 0; i < count; ++i)
                engine.sendMessage(makeMessage(seq++), QUuid::createUuid().toString(QUuid::WithoutBraces));
        } else if (words.first() == QLatin1String("paced")) {
            pacedLeft = count;
            pacer.start();
        } else if (words.first() == QLatin1String("quit")) {
            engine.logout();
        }
    });

    engine.setParams(params);
    engine.login();
    return app.exec();
}

// --- plain members, in a --listeners process ---------------------------------

// One plain member: a WebSocket client of the relay that logs in, joins the
// bench channel and then only counts the channel messages it reads. It reads
// the relay's frames in place (a server's frames are not masked) without
// making texts of them: the observers of a class each read on a machine of
// their own, so what their reading costs here is the bench's, not the
// relay's, and is kept small.
class Listener : public QObject
{
public:
    Listener(const QUrl &url, const QString &account, const QString &token, std::function<void()> joined,
             std::function<void()> message)
        : m_account(account.toLatin1()), m_token(token.toLatin1()), m_joined(std::move(joined)),
          m_message(std::move(message))
    {
        m_socket.setSocketOption(QAbstractSocket::LowDelayOption, 1);
        connect(&m_socket, &QTcpSocket::connected, this, [this, url] {
            m_socket.write("GET / HTTP/1.1\r\nHost: " + url.authority().toLatin1()
                           + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
        });
        connect(&m_socket, &QTcpSocket::readyRead, this, &Listener::onReadable);
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(url.port()));
    }

private:
    // A client's text frame, masked with a zero key (the text goes as it is).
    void sendText(const QByteArray &text)
    {
        QByteArray frame;
        frame.append(char(0x81));
        if (text.size() < 126) {
            frame.append(char(0x80 | text.size()));
        } else {
            frame.append(char(0x80 | 126));
            frame.append(char((text.size() >> 8) & 0xff));
            frame.append(char(text.size() & 0xff));
        }
        frame.append(4, '\0');
        frame.append(text);
        m_socket.write(frame);
    }

    void onReadable()
    {
        m_buffer.append(m_socket.readAll());
        if (!m_upgraded) {
            const int end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            if (!m_buffer.startsWith("HTTP/1.1 101")) {
                m_socket.abort();
                return;
            }
            m_buffer.remove(0, end + 4);
            m_upgraded = true;
            sendText("{\"account\":\"" + m_account + "\",\"appId\":\"zemiko-bench\",\"op\":\"login\","
                     "\"service\":\"signal\",\"token\":\"" + m_token + "\"}");
        }
        static const QByteArray channelMessage =
            QByteArrayLiteral("{\"channel\":\"") + kChannel + QByteArrayLiteral("\",\"ev\":\"channelMessage\"");
        int at = 0;
        for (;;) {
            const int left = m_buffer.size() - at;
            if (left < 2)
                break;
            const auto *head = reinterpret_cast<const uchar *>(m_buffer.constData() + at);
            qint64 length = head[1] & 0x7f;
            int headSize = 2;
            if (length == 126) {
                headSize = 4;
                if (left < headSize)
                    break;
                length = (head[2] << 8) | head[3];
            } else if (length == 127) {
                headSize = 10;
                if (left < headSize)
                    break;
                length = 0;
                for (int i = 2; i < 10; ++i)
                    length = (length << 8) | head[i];
            }
            if (left - headSize < length)
                break;
            const QByteArray payload = QByteArray::fromRawData(m_buffer.constData() + at + headSize, int(length));
            at += headSize + int(length);
            if (payload.startsWith(channelMessage))
                m_message();
            else if (payload.contains("\"ev\":\"loginOk\""))
                sendText(QByteArrayLiteral("{\"channel\":\"") + kChannel + QByteArrayLiteral("\",\"op\":\"join\"}"));
            else if (payload.contains("\"ev\":\"joined\""))
                m_joined();
        }
        m_buffer.remove(0, at);
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_upgraded = false;
    const QByteArray m_account;
    const QByteArray m_token;
    const std::function<void()> m_joined;
    const std::function<void()> m_message;
};

// Members that join the channel and only read. Arguments: the relay's URL,
// then account:token pairs. Prints "joined" once every member is in the
// channel. Commands on stdin: "expect N" prints "reached <ns>" (the clock of
// the last arrival) once the members received N messages in all since the
// previous command; "quit" or the end of the input ends it.
int runListeners(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QUrl url(args.value(2));
    std::vector<std::unique_ptr<Listener>> members;
    int joined = 0;
    qint64 received = 0, target = -1, lastArrival = 0;
    QTextStream out(stdout);
    auto check = [&] {
        if (target >= 0 && received >= target) {
            out << "reached " << lastArrival << Qt::endl;
            target = -1;
        }
    };
    for (int i = 3; i < args.size(); ++i) {
        members.push_back(std::make_unique<Listener>(
            url, args[i].section(QLatin1Char(':'), 0, 0), args[i].section(QLatin1Char(':'), 1),
            [&] {
                if (++joined == args.size() - 3)
                    out << "joined" << Qt::endl;
            },
            [&] {
                ++received;
                lastArrival = nowNs();
                check();
            }));
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buf[256];
        const ssize_t n = ::read(STDIN_FILENO, buf, sizeof buf);
        if (n <= 0) {
            app.quit();
            return;
        }
        pending.append(buf, int(n));
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            const QList<QByteArray> words = pending.left(nl).simplified().split(' ');
            pending.remove(0, nl + 1);
            if (words.value(0) == "expect") {
                received = 0;
                target = words.value(1).toLongLong();
                check();
            } else if (words.value(0) == "quit") {
                app.quit();
            }
        }
    });
    return app.exec();
}

// --- receiving side ----------------------------------------------------------

class Receiver
{
public:
    bool setUp()
    {
        DevSchool::Options options;
        options.seedDemo = false;
        school = std::make_unique<DevSchool>(options);
        if (!school->start())
            return false;
        DevSchoolRelay *relay = school->module<DevSchoolRelay>();
        // The bench channel is not a lesson: every member may join it.
        relay->setChannelCheck(DevSchoolRelay::SignalService, nullptr);
        qputenv("ZM_SIGNAL_RELAY_URL", relay->url().toString().toUtf8());

        QObject::connect(engine.get(), &KaLiveImObject::onLoginSuccess, [this](const QString &uid) {
            if (uid == QLatin1String(kSender))
                senderJoined = true;
        });
        QObject::connect(engine.get(), &KaLiveImObject::onMessage, [this](const QString &message, const QString &) {
            const qint64 now = nowNs();
            const QStringList parts = message.left(64).split(QLatin1Char(' '));
            delaysNs.push_back(now - parts.value(1).toLongLong());
            lastArrival = now;
            if (int(delaysNs.size()) >= expected && loop)
                loop->quit();
        });

        KaLiveImParams params;
        params.appId = QStringLiteral("zemiko-bench");
        params.account = QString::fromLatin1(kReceiver);
        params.channel = QString::fromLatin1(kChannel);
        params.token = school->state().issueSignalToken(params.account);
        engine->setParams(params);
        engine->login();
        if (!waitFor([this] { return engine->isConnected(); }))
            return false;

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("BENCH_PEER_TOKEN"), school->state().issueSignalToken(QString::fromLatin1(kSender)));
        peer.setProcessEnvironment(env);
        peer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        peer.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--peer")});
        return peer.waitForStarted() && waitFor([this] { return senderJoined; });
    }

    void tearDown()
    {
        peer.write("quit\n");
        peer.waitForFinished(5000);
        engine->logout();
        waitFor([] { return false; }, 200);
        engine.reset();
        school.reset();
    }

    // Sends a command to the sender and collects `count` messages, at the
    // engine and at every plain member; lastArrival is the latest of all.
    bool collect(const char *command, int count)
    {
        delaysNs.clear();
        expected = count;
        for (auto &g : groups) {
            g.process->write(QStringLiteral("expect %1\n").arg(qint64(count) * qint64(g.members)).toLatin1());
            g.process->waitForBytesWritten(1000);
        }
        start = nowNs();
        peer.write(QStringLiteral("%1 %2\n").arg(QLatin1String(command)).arg(count).toLatin1());
        QEventLoop l;
        loop = &l;
        QTimer::singleShot(60000, &l, &QEventLoop::quit);
        if (int(delaysNs.size()) < count)
            l.exec();
        loop = nullptr;
        if (int(delaysNs.size()) < count)
            return false;
        for (auto &g : groups) {
            const QByteArray line = lineStarting(*g.process, "reached", 60000);
            if (line.isEmpty())
                return false;
            lastArrival = std::max(lastArrival, line.split(' ').value(1).toLongLong());
        }
        return true;
    }

    static QByteArray lineStarting(QProcess &p, const QByteArray &word, int ms)
    {
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < ms && p.state() == QProcess::Running) {
            while (p.canReadLine()) {
                const QByteArray line = p.readLine().trimmed();
                if (line.startsWith(word))
                    return line;
            }
            p.waitForReadyRead(50);
        }
        return {};
    }

    template<typename F>
    bool waitFor(F done, int timeoutMs = 10000)
    {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        return done();
    }

    // Adds plain members to the channel until it has `receivers` receivers
    // (the engine being one of them), in processes of at most 10 members.
    bool addMembers(int receivers)
    {
        const QUrl url = school->module<DevSchoolRelay>()->url();
        while (members() + 1 < receivers) {
            const int count = std::min(10, receivers - 1 - members());
            QStringList args{QStringLiteral("--listeners"), url.toString()};
            for (int i = 0; i < count; ++i) {
                const QString account = QString::number(91000 + members() + i);
                args << account + QLatin1Char(':') + school->state().issueSignalToken(account);
            }
            Group g;
            g.members = count;
            g.process = std::make_unique<QProcess>();
            g.process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            g.process->start(QCoreApplication::applicationFilePath(), args);
            if (!g.process->waitForStarted() || lineStarting(*g.process, "joined", 30000).isEmpty())
                return false;
            groups.push_back(std::move(g));
        }
        return true;
    }

    int members() const
    {
        int n = 0;
        for (const auto &g : groups)
            n += g.members;
        return n;
    }

    void endMembers()
    {
        for (auto &g : groups) {
            g.process->write("quit\n");
            g.process->closeWriteChannel();
            if (!g.process->waitForFinished(5000))
                g.process->kill();
        }
        groups.clear();
    }

    // The relay thread's CPU time per message over `bursts` bursts of
    // `count`, once every member has every message; -1 when unknown.
    double relayCpuPerMessageUs(int bursts, int count)
    {
        const qint64 before = relayCpuNs();
        for (int i = 0; i < bursts; ++i)
            if (!collect("burst", count))
                return -1;
        const qint64 after = relayCpuNs();
        return before < 0 || after < before ? -1 : double(after - before) / 1000.0 / (double(bursts) * count);
    }

    struct Group
    {
        std::unique_ptr<QProcess> process;
        int members = 0;
    };
    std::vector<Group> groups; // processes of plain members
    std::unique_ptr<DevSchool> school;
    std::unique_ptr<KaLiveImAgora> engine = std::make_unique<KaLiveImAgora>();
    QProcess peer;
    std::vector<qint64> delaysNs;
    qint64 start = 0;
    qint64 lastArrival = 0;
    int expected = 0;
    QEventLoop *loop = nullptr;
    bool senderJoined = false;
};

double percentileUs(std::vector<qint64> delays, double p)
{
    std::sort(delays.begin(), delays.end());
    if (delays.empty())
        return 0;
    const size_t i = std::min(delays.size() - 1, size_t(p * double(delays.size())));
    return double(delays[i]) / 1000.0;
}

const size_t kPacedBlock = 2000;

struct Figures
{
    int receivers = 0;
    bool ok = false;
    double rate = 0;                 // messages per second over all bursts
    std::vector<double> burstRates;  // of each burst
    double relayCpuUs = -1;          // the relay thread's CPU per message
    double relayCpuPacedUs = -1;     // the same, per paced message
    double pacedP50Us = 0, pacedP99Us = 0;
    size_t pacedCount = 0;
    std::vector<double> blockP99sUs; // p99 of each block of 2000 paced messages
};

// Bursts of `count` back to back, then `paced` messages one a millisecond.
Figures measure(Receiver &r, int receivers, int bursts, int count, int paced)
{
    Figures f;
    f.receivers = receivers;
    double seconds = 0;
    const qint64 cpuBefore = relayCpuNs();
    for (int i = 0; i < bursts; ++i) {
        if (!r.collect("burst", count))
            return f;
        const double s = double(r.lastArrival - r.start) / 1e9;
        seconds += s;
        f.burstRates.push_back(double(count) / s);
    }
    const qint64 cpuAfter = relayCpuNs();
    f.rate = double(count) * bursts / seconds;
    if (cpuBefore >= 0 && cpuAfter >= cpuBefore)
        f.relayCpuUs = double(cpuAfter - cpuBefore) / 1000.0 / (double(count) * bursts);
    const qint64 pacedCpuBefore = relayCpuNs();
    if (!r.collect("paced", paced))
        return f;
    const qint64 pacedCpuAfter = relayCpuNs();
    if (pacedCpuBefore >= 0 && pacedCpuAfter >= pacedCpuBefore)
        f.relayCpuPacedUs = double(pacedCpuAfter - pacedCpuBefore) / 1000.0 / paced;
    const std::vector<qint64> &delays = r.delaysNs;
    f.pacedP50Us = percentileUs(delays, 0.50);
    f.pacedP99Us = percentileUs(delays, 0.99);
    f.pacedCount = delays.size();
    for (size_t at = 0; at + kPacedBlock <= delays.size(); at += kPacedBlock)
        f.blockP99sUs.push_back(percentileUs(
            std::vector<qint64>(delays.begin() + std::ptrdiff_t(at), delays.begin() + std::ptrdiff_t(at + kPacedBlock)),
            0.99));
    f.ok = true;
    return f;
}

std::string format(const char *pattern, double a, double b = 0, double c = 0, double d = 0, double e = 0)
{
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d, e);
    return text;
}

} // namespace

// The engines' own log lines would drown the results.
static void quietLog(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type != QtDebugMsg && type != QtInfoMsg)
        std::fprintf(stderr, "%s\n", qUtf8Printable(message));
}

int main(int argc, char *argv[])
{
    qInstallMessageHandler(quietLog);
    if (argc >= 2 && std::strcmp(argv[1], "--peer") == 0)
        return runPeer(argc, argv);
    if (argc >= 3 && std::strcmp(argv[1], "--listeners") == 0)
        return runListeners(argc, argv);

    QCoreApplication app(argc, argv);
    Receiver receiver;
    if (!receiver.setUp()) {
        std::fprintf(stderr, "bench_relay: could not set up the relay and the two engines\n");
        return 1;
    }
    std::vector<Figures> all;
    for (int receivers : {1, 10, 50}) {
        if (!receiver.addMembers(receivers)) {
            std::fprintf(stderr, "bench_relay: could not add members to the channel\n");
            break;
        }
        const Figures f = measure(receiver, receivers, 5, 5000, 10000);
        if (!f.ok) {
            std::fprintf(stderr, "bench_relay: messages lost with %d receivers\n", receivers);
            break;
        }
        std::printf("%d receiver(s): %.0f messages/s (%.0f deliveries/s), relay %.2f us CPU per message; paced p50 "
                    "%.3f ms, p99 %.3f ms, relay %.2f us CPU per message\n",
                    receivers, f.rate, f.rate * receivers, f.relayCpuUs, f.pacedP50Us / 1000, f.pacedP99Us / 1000,
                    f.relayCpuPacedUs);
        std::fflush(stdout);
        all.push_back(f);
    }
    receiver.endMembers();
    receiver.tearDown();
    for (const Figures &f : all) {
        const benchreport::Spread bursts = benchreport::spread(f.burstRates);
        std::string detail = format("%.3g deliveries/s; per burst median %.3g (%.3g-%.3g)", f.rate * f.receivers,
                                    bursts.median, bursts.low, bursts.high);
        if (f.relayCpuUs >= 0)
            detail += format("; relay thread %.2f us CPU per message", f.relayCpuUs);
        const std::string who = f.receivers == 1 ? std::string("relay, 1 KB channel messages")
                                                 : "relay, 1 KB channel messages to " + std::to_string(f.receivers)
                                                       + " receivers";
        if (f.receivers == 1)
            benchreport::report(who + ", messages per second (5 bursts of 5000)", f.rate, benchreport::Goal::AtLeast,
                                40000, detail);
        else
            benchreport::info(who + ", messages per second (5 bursts of 5000)", f.rate, detail);
        const benchreport::Spread blocks = benchreport::spread(f.blockP99sUs);
        std::string pacedDetail = format("over %.0f messages; p50 %.3g ms; p99 of each 2000: median %.3g ms (%.3g-%.3g)",
                                         double(f.pacedCount), f.pacedP50Us / 1000.0, blocks.median / 1000.0,
                                         blocks.low / 1000.0, blocks.high / 1000.0);
        if (f.relayCpuPacedUs >= 0)
            pacedDetail += format("; relay thread %.0f us CPU per message", f.relayCpuPacedUs);
        if (f.receivers > 1)
            pacedDetail += format("; bursts: %.3g messages/s, %.3g deliveries/s", f.rate, f.rate * f.receivers);
        const std::string paced = f.receivers == 1 ? std::string("relay, paced 1 KB messages")
                                                   : "relay, paced 1 KB messages to " + std::to_string(f.receivers)
                                                         + " receivers";
        if (f.receivers == 1)
            benchreport::report(paced + ", p99 delay in ms", f.pacedP99Us / 1000.0, benchreport::Goal::Below, 2.0,
                                pacedDetail);
        else if (f.receivers == 50)
            benchreport::report(paced + ", p99 delay in ms", f.pacedP99Us / 1000.0, benchreport::Goal::Below, 5.0,
                                pacedDetail);
        else
            benchreport::info(paced + ", p99 delay in ms", f.pacedP99Us / 1000.0, pacedDetail);
    }
    return all.size() == 3 ? 0 : 1;
}
