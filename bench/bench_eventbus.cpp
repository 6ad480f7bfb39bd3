// Dispatching an event through the bus on the GUI thread against emitting a
// plain Qt signal to one slot. The "ratio" counter of the bus run is its time
// per call divided by the signal's. The reported ratio is the median over
// rounds that alternate the two (a busy machine slows both alike).
#include "benchreport.h"
#include "rmeventdispatcher.h"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

#include <chrono>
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

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RmEventDispatcher::instance(); // the bus belongs to this (the GUI) thread
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    Sink sink;
    QObject::connect(&sink, &Sink::fired, &sink, &Sink::onSignal);
    const QString name = QStringLiteral("EVT_BENCH");
    RmEventDispatcher::instance().registEvent(name, &Sink::onEvent, &sink);
    const RmAny payload(QStringLiteral("payload"));
    constexpr int kCalls = 1000000;
    std::vector<double> ratios;
    for (int round = 0; round < 31; ++round) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            emit sink.fired(name, payload);
        const auto t1 = std::chrono::steady_clock::now();
        for (int i = 0; i < kCalls; ++i)
            RmEventDispatcher::instance().dispatchEvent(name, payload);
        const auto t2 = std::chrono::steady_clock::now();
        ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
        if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
            std::printf("signal %.1f ns, bus %.1f ns\n", std::chrono::duration<double, std::nano>(t1 - t0).count() / kCalls, std::chrono::duration<double, std::nano>(t2 - t1).count() / kCalls);
    }
    RmEventDispatcher::instance().removeEvent(name, &Sink::onEvent, &sink);
    benchmark::DoNotOptimize(sink.count);
    benchreport::report("event bus dispatch on the GUI thread, time vs a plain signal", benchreport::median(ratios),
                        benchreport::Goal::AtMost, 1.2, "median of 31 alternating rounds of 1M calls");
    return 0;
}

#include "bench_eventbus.moc"
