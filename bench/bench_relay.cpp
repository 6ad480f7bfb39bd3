// Channel messages of 1 KB between two messaging engines in two processes,
// through the relay of the local school services on loopback.
//
// The benchmark process runs the relay and the receiving engine; it starts
// itself again with --peer as the sending engine. Each message carries its
// sequence number and the sender's monotonic clock (shared by all processes
// of the machine), so the receiver measures one-way delays.
//
//   BM_RelayThroughput: bursts of messages sent back to back; messages per
//                       second from the start of each burst to its last
//                       arrival, summed over all bursts (with the spread of
//                       the bursts), and the delays under that load over all
//                       of them.
//   BM_RelayDelay:      one message per millisecond, 10,000 of them; the
//                       delays (p50, p99 over every message, and the spread
//                       of the p99 of each 2000) of a relay that is not
//                       queueing.
//   Relay per member:   the relay thread's CPU time per message when the
//                       channel has 1, 10 and 50 receivers (the receiving
//                       engine and plain WebSocket members that only read).
#include "benchreport.h"
#include "devschool.h"
#include "devschoolrelay.h"
#include "devschoolstate.h"
#include "kaliveimagora.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>
#include <QTimer>
#include <QUuid>
#include <QWebSocket>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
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

    // Sends a command to the sender and collects `count` messages.
    bool collect(const char *command, int count)
    {
        delaysNs.clear();
        expected = count;
        start = nowNs();
        peer.write(QStringLiteral("%1 %2\n").arg(QLatin1String(command)).arg(count).toLatin1());
        QEventLoop l;
        loop = &l;
        QTimer::singleShot(60000, &l, &QEventLoop::quit);
        if (int(delaysNs.size()) < count)
            l.exec();
        loop = nullptr;
        return int(delaysNs.size()) >= count;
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
    // (the engine being one of them).
    bool addMembers(int receivers)
    {
        const QUrl url = school->module<DevSchoolRelay>()->url();
        while (int(listeners.size()) + 1 < receivers) {
            const QString account = QString::number(91000 + int(listeners.size()));
            auto socket = std::make_unique<QWebSocket>();
            QWebSocket *ws = socket.get();
            auto joined = std::make_shared<bool>(false);
            QObject::connect(ws, &QWebSocket::textMessageReceived, [this, ws, joined](const QString &text) {
                if (text.contains(QLatin1String("\"ev\":\"loginOk\"")))
                    ws->sendTextMessage(QStringLiteral("{\"channel\":\"%1\",\"op\":\"join\"}").arg(QLatin1String(kChannel)));
                else if (text.contains(QLatin1String("\"ev\":\"joined\"")))
                    *joined = true;
                else
                    ++listenerMessages;
            });
            const QString token = school->state().issueSignalToken(account);
            QObject::connect(ws, &QWebSocket::connected, [ws, account, token] {
                ws->sendTextMessage(QStringLiteral("{\"account\":\"%1\",\"appId\":\"zemiko-bench\",\"op\":\"login\","
                                                   "\"service\":\"signal\",\"token\":\"%2\"}")
                                        .arg(account, token));
            });
            ws->open(url);
            listeners.push_back(std::move(socket));
            if (!waitFor([joined] { return *joined; }))
                return false;
        }
        return true;
    }

    // The relay thread's CPU time per message over `bursts` bursts of
    // `count`, once every member has every message; -1 when unknown.
    double relayCpuPerMessageUs(int bursts, int count)
    {
        const qint64 before = relayCpuNs();
        for (int i = 0; i < bursts; ++i) {
            const qint64 expectedListener = listenerMessages + qint64(count) * qint64(listeners.size());
            if (!collect("burst", count) || !waitFor([&] { return listenerMessages >= expectedListener; }, 60000))
                return -1;
        }
        const qint64 after = relayCpuNs();
        return before < 0 || after < before ? -1 : double(after - before) / 1000.0 / (double(bursts) * count);
    }

    std::vector<std::unique_ptr<QWebSocket>> listeners;
    qint64 listenerMessages = 0;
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

Receiver *g_receiver = nullptr;

double percentileUs(std::vector<qint64> delays, double p)
{
    std::sort(delays.begin(), delays.end());
    if (delays.empty())
        return 0;
    const size_t i = std::min(delays.size() - 1, size_t(p * double(delays.size())));
    return double(delays[i]) / 1000.0;
}

double g_burstRate = 0, g_pacedP50Us = 0, g_pacedP99Us = 0, g_relayCpuUs = -1;
size_t g_pacedCount = 0;
std::vector<double> g_burstRates;   // messages per second of each burst
std::vector<double> g_blockP99sUs;  // p99 of each block of 2000 paced messages
const size_t kPacedBlock = 2000;

void BM_RelayThroughput(benchmark::State &state)
{
    const int count = int(state.range(0));
    double seconds = 0;
    std::vector<qint64> delays;
    const qint64 cpuBefore = relayCpuNs();
    g_burstRates.clear();
    for (auto _ : state) {
        if (!g_receiver->collect("burst", count)) {
            state.SkipWithError("messages lost");
            return;
        }
        const double s = double(g_receiver->lastArrival - g_receiver->start) / 1e9;
        state.SetIterationTime(s);
        seconds += s;
        g_burstRates.push_back(double(count) / s);
        delays.insert(delays.end(), g_receiver->delaysNs.begin(), g_receiver->delaysNs.end());
    }
    g_burstRate = double(count) * double(state.iterations()) / seconds;
    state.counters["msgs_per_s"] = g_burstRate;
    // The relay's own share: its thread's CPU time per message relayed
    // (sent back to the sender's answers included).
    const qint64 cpuAfter = relayCpuNs();
    if (cpuBefore >= 0 && cpuAfter >= cpuBefore) {
        g_relayCpuUs = double(cpuAfter - cpuBefore) / 1000.0 / (double(count) * double(state.iterations()));
        state.counters["relay_cpu_us_per_msg"] = g_relayCpuUs;
    }
    state.counters["p50_us"] = percentileUs(delays, 0.50);
    state.counters["p99_us"] = percentileUs(delays, 0.99);
    state.SetBytesProcessed(int64_t(state.iterations()) * count * kMessageBytes);
}
BENCHMARK(BM_RelayThroughput)->Arg(5000)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_RelayDelay(benchmark::State &state)
{
    const int count = int(state.range(0));
    std::vector<qint64> delays;
    for (auto _ : state) {
        if (!g_receiver->collect("paced", count)) {
            state.SkipWithError("messages lost");
            return;
        }
        delays.insert(delays.end(), g_receiver->delaysNs.begin(), g_receiver->delaysNs.end());
    }
    g_pacedP50Us = percentileUs(delays, 0.50);
    g_pacedP99Us = percentileUs(delays, 0.99);
    g_pacedCount = delays.size();
    g_blockP99sUs.clear();
    for (size_t at = 0; at + kPacedBlock <= delays.size(); at += kPacedBlock)
        g_blockP99sUs.push_back(percentileUs(
            std::vector<qint64>(delays.begin() + std::ptrdiff_t(at), delays.begin() + std::ptrdiff_t(at + kPacedBlock)),
            0.99));
    state.counters["messages"] = double(delays.size());
    state.counters["p50_us"] = percentileUs(delays, 0.50);
    state.counters["p99_us"] = g_pacedP99Us;
}
BENCHMARK(BM_RelayDelay)->Arg(10000)->Iterations(1)->Unit(benchmark::kMillisecond);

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

    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Receiver receiver;
    if (!receiver.setUp()) {
        std::fprintf(stderr, "bench_relay: could not set up the relay and the two engines\n");
        return 1;
    }
    g_receiver = &receiver;
    benchmark::RunSpecifiedBenchmarks();
    g_receiver = nullptr;
    // The relay's cost per message as the channel grows.
    std::vector<std::pair<int, double>> perMembers;
    for (int receivers : {1, 10, 50}) {
        if (!receiver.addMembers(receivers)) {
            std::fprintf(stderr, "bench_relay: could not add members to the channel\n");
            break;
        }
        const double us = receiver.relayCpuPerMessageUs(3, 2000);
        std::printf("relay with %d receivers: %.2f us CPU per message\n", receivers, us);
        if (us >= 0)
            perMembers.emplace_back(receivers, us);
    }
    receiver.listeners.clear();
    receiver.tearDown();
    if (g_burstRate > 0) {
        const benchreport::Spread bursts = benchreport::spread(g_burstRates);
        char text[128];
        std::snprintf(text, sizeof text, "over all bursts; per burst median %.3g (%.3g-%.3g)", bursts.median, bursts.low,
                      bursts.high);
        std::string detail = text;
        if (g_relayCpuUs >= 0)
            detail += "; relay thread " + std::to_string(int(g_relayCpuUs + 0.5)) + " us CPU per message";
        benchreport::report("relay, 1 KB channel messages, messages per second (5 bursts of 5000)", g_burstRate,
                            benchreport::Goal::AtLeast, 40000, detail);
    }
    for (const auto &m : perMembers) {
        std::string detail = "relay thread CPU per message, 3 bursts of 2000";
        if (m.first > 1 && !perMembers.empty() && perMembers.front().first == 1) {
            const double each = (m.second - perMembers.front().second) / (m.first - 1);
            char text[96];
            std::snprintf(text, sizeof text, "; %.2f us per further receiver", each);
            detail += text;
        }
        benchreport::info("relay, 1 KB channel message to " + std::to_string(m.first) + " receiver(s), us", m.second,
                          detail);
    }
    if (g_pacedCount > 0) {
        const benchreport::Spread blocks = benchreport::spread(g_blockP99sUs);
        char text[160];
        std::snprintf(text, sizeof text, "over %zu messages; p50 %.3g ms; p99 of each %zu: median %.3g ms (%.3g-%.3g)",
                      g_pacedCount, g_pacedP50Us / 1000.0, kPacedBlock, blocks.median / 1000.0, blocks.low / 1000.0,
                      blocks.high / 1000.0);
        benchreport::report("relay, paced 1 KB messages, p99 delay in ms", g_pacedP99Us / 1000.0,
                            benchreport::Goal::Below, 2.0, text);
    }
    return 0;
}
