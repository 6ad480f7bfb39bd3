// Dispatching an event through the bus on the GUI thread against emitting a
// plain Qt signal to one slot. The "ratio" counter of the bus run is its time
// per call divided by the signal's. The reported ratio is the median over
// rounds that alternate the two (a busy machine slows both alike), run in
// several fresh processes with different heap layouts.
#include "benchreport.h"
#include "rmeventdispatcher.h"

#include <QCoreApplication>
#include <QProcess>
#include <QObject>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {
class Sink : public QObject
{
    Q_OBJECT
public:
    long long count = 0;
    void onEvent(const QString &, const RmAny &) { ++count; }
public slots:
    void onSignal(const QString &, const RmAny &) { ++count; }
signals:
    void fired(const QString &type, const RmAny &data);
};

double g_signalNsPerCall = 0;

// Each timed loop in a function of its own, as Google Benchmark runs them:
// the two loops do not share one function's code layout.
__attribute__((noinline)) double timeSignal(Sink &sink, const QString &name, const RmAny &payload, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        emit sink.fired(name, payload);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / calls;
}

__attribute__((noinline)) double timeBus(const QString &name, const RmAny &payload, int calls)
{
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i)
        RmEventDispatcher::instance().dispatchEvent(name, payload);
    return std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count() / calls;
}

double nsPerCall(benchmark::State &state, std::chrono::steady_clock::duration total)
{
    const auto n = state.iterations();
    return n ? double(std::chrono::duration_cast<std::chrono::nanoseconds>(total).count()) / double(n) : 0;
}

void BM_QtSignal(benchmark::State &state)
{
    Sink sink;
    QObject::connect(&sink, &Sink::fired, &sink, &Sink::onSignal);
    const QString name = QStringLiteral("EVT_BENCH");
    const RmAny payload(QStringLiteral("payload"));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        emit sink.fired(name, payload);
    g_signalNsPerCall = nsPerCall(state, std::chrono::steady_clock::now() - t0);
    benchmark::DoNotOptimize(sink.count);
}

void BM_EventBus(benchmark::State &state)
{
    Sink sink;
    const QString name = QStringLiteral("EVT_BENCH");
    RmEventDispatcher::instance().registEvent(name, &Sink::onEvent, &sink);
    const RmAny payload(QStringLiteral("payload"));
    const auto t0 = std::chrono::steady_clock::now();
    for (auto _ : state)
        RmEventDispatcher::instance().dispatchEvent(name, payload);
    const double busNs = nsPerCall(state, std::chrono::steady_clock::now() - t0);
    RmEventDispatcher::instance().removeEvent(name, &Sink::onEvent, &sink);
    benchmark::DoNotOptimize(sink.count);
    if (g_signalNsPerCall > 0)
        state.counters["ratio"] = busNs / g_signalNsPerCall;
}
} // namespace

BENCHMARK(BM_QtSignal);
BENCHMARK(BM_EventBus);

// --rounds <layout>: alternating rounds in this fresh process, the sink and
// its registration placed after <layout> × 56 bytes of heap, one ratio a line.
int runRounds(int layout)
{
    // Where the objects fall relative to each other moves the timings of
    // loops this short by a quarter either way (address aliasing); each
    // process gets another layout, and the median over all of them counts.
    std::unique_ptr<char[]> padding(new char[size_t(layout) * 56 + 1]);
    benchmark::DoNotOptimize(padding.get());
    auto sink = std::make_unique<Sink>();
    QObject::connect(sink.get(), &Sink::fired, sink.get(), &Sink::onSignal);
    const QString name = QStringLiteral("EVT_BENCH");
    RmEventDispatcher::instance().registEvent(name, &Sink::onEvent, sink.get());
    const RmAny payload(QStringLiteral("payload"));
    constexpr int kCalls = 1000000;
    for (int round = 0; round < 11; ++round) {
        const double signalNs = timeSignal(*sink, name, payload, kCalls);
        const double busNs = timeBus(name, payload, kCalls);
        std::printf("%.4f %.1f %.1f\n", busNs / signalNs, signalNs, busNs);
    }
    RmEventDispatcher::instance().removeEvent(name, &Sink::onEvent, sink.get());
    benchmark::DoNotOptimize(sink->count);
    return 0;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RmEventDispatcher::instance(); // the bus belongs to this (the GUI) thread
    if (argc == 3 && std::strcmp(argv[1], "--rounds") == 0)
        return runRounds(std::atoi(argv[2]));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    constexpr int kProcesses = 9;
    std::vector<double> ratios;
    for (int layout = 0; layout < kProcesses; ++layout) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--rounds"), QString::number(layout * 7)});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_eventbus: a round process failed\n");
            return 1;
        }
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 3) {
                ratios.push_back(f[0].toDouble());
                if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                    std::printf("layout %d: signal %s ns, bus %s ns\n", layout * 7, f[1].constData(), f[2].constData());
            }
        }
    }
    benchreport::report("event bus dispatch on the GUI thread, time vs a plain signal", benchreport::median(ratios),
                        benchreport::Goal::AtMost, 1.2,
                        "median of " + std::to_string(ratios.size()) + " alternating rounds of 1M calls in "
                            + std::to_string(kProcesses) + " processes");
    return 0;
}

#include "bench_eventbus.moc"
