// Dispatching an event through the bus on the GUI thread against emitting a
// plain Qt signal to one slot. The "ratio" counter of the bus run is its time
// per call divided by the signal's.
#include "rmeventdispatcher.h"

#include <QCoreApplication>
#include <QObject>

#include <benchmark/benchmark.h>

#include <chrono>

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
    return 0;
}

#include "bench_eventbus.moc"
