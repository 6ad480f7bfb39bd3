// Dispatching an event through the bus on the GUI thread against emitting a
// plain Qt signal to one slot, with one name registered on the bus, with the
// names the program registers, and with 100 names. Each row is the median
// (and spread) of interleaved pairs (bus, signal / signal, bus ...: a busy
// machine slows both alike), run in several fresh processes with different
// heap layouts. The loops are timed by the thread's CPU time. The "ratio" counter of the Google Benchmark run is its time
// per call divided by the signal's, one name registered.
#include "benchreport.h"
#include "rmeventdispatcher.h"

#include <QCoreApplication>
#include <QProcess>
#include <QObject>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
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

// The CPU time of this thread in nanoseconds: on a shared machine the wall
// time of a loop this short mostly measures the other processes that got the
// core meanwhile; the thread's own CPU time does not.
double threadCpuNs()
{
    timespec t;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
}

// Each timed loop in a function of its own, as Google Benchmark runs them:
// the two loops do not share one function's code layout.
__attribute__((noinline)) double timeSignal(Sink &sink, const QString &name, const RmAny &payload, int calls)
{
    const double t0 = threadCpuNs();
    for (int i = 0; i < calls; ++i)
        emit sink.fired(name, payload);
    return (threadCpuNs() - t0) / calls;
}

__attribute__((noinline)) double timeBus(const QString &name, const RmAny &payload, int calls)
{
    const double t0 = threadCpuNs();
    for (int i = 0; i < calls; ++i)
        RmEventDispatcher::instance().dispatchEvent(name, payload);
    return (threadCpuNs() - t0) / calls;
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

// The names the program registers on its bus (grep registEvent in core/).
const char *const kProgramNames[] = {
    "CLOSE_APP",           "APP_LOGIN_SUCCESS",      "EVT_SHOW_HANDUP",     "EVT_ROOMSIZE_CHANGED",
    "EVT_RCV_COLOR",       "EVT_CURLESSON_CHANGE",   "EVT_SHOW_TOOLTIPS",   "EVT_AVATAR_EDIT",
    "EVT_CLASS_DATE_LIST", "EVT_CLASS_TEA_DATE_LIST", "EVT_PREVIEW_COURSEWARE", "EVT_PRE_ENTER_CLASS",
    "EVT_ROOM_EVENT",
};
constexpr int kProgramNameCount = int(sizeof kProgramNames / sizeof kProgramNames[0]);

// The names registered for one row: one (the dispatched one), the program's
// set, or the program's set filled up to `count` with names of the same kind.
QStringList namesFor(int count)
{
    QStringList names;
    if (count <= 1)
        return {QStringLiteral("EVT_SHOW_HANDUP")};
    for (const char *name : kProgramNames)
        names << QString::fromLatin1(name);
    for (int i = 0; names.size() < count; ++i)
        names << QStringLiteral("EVT_BENCH_EVENT_%1").arg(i, 3, 10, QLatin1Char('0'));
    return names;
}

constexpr int kPairsPerProcess = 4;

// --rounds <layout> <names>: in this fresh process, <names> names registered
// and the sink placed after <layout> x 56 bytes of heap; kPairsPerProcess
// interleaved pairs (bus, signal), one "ratio signal-ns bus-ns" line each.
int runRounds(int layout, int nameCount)
{
    // Where the objects fall relative to each other moves the timings of
    // loops this short by a quarter either way (address aliasing); each
    // process gets another layout, and the median over all of them counts.
    std::unique_ptr<char[]> padding(new char[size_t(layout) * 56 + 1]);
    benchmark::DoNotOptimize(padding.get());
    auto sink = std::make_unique<Sink>();
    auto others = std::make_unique<Sink>();
    QObject::connect(sink.get(), &Sink::fired, sink.get(), &Sink::onSignal);
    // The dispatched name is one the program uses; the others get handlers
    // of their own, as in the program.
    const QString name = QStringLiteral("EVT_SHOW_HANDUP");
    const QStringList names = namesFor(nameCount);
    for (const QString &other : names) {
        if (other != name)
            RmEventDispatcher::instance().registEvent(other, &Sink::onEvent, others.get());
    }
    RmEventDispatcher::instance().registEvent(name, &Sink::onEvent, sink.get());
    const RmAny payload(QStringLiteral("payload"));
    constexpr int kCalls = 1000000;
    timeSignal(*sink, name, payload, kCalls / 10); // warm both paths up
    timeBus(name, payload, kCalls / 10);
    const benchreport::PairRun run = benchreport::interleave(
        kPairsPerProcess, [&] { return timeBus(name, payload, kCalls); },
        [&] { return timeSignal(*sink, name, payload, kCalls); });
    for (size_t i = 0; i < run.ratio.size(); ++i)
        std::printf("%.4f %.1f %.1f\n", run.ratio[i], run.b[i], run.a[i]);
    RmEventDispatcher::instance().removeEvent(name, &Sink::onEvent, sink.get());
    benchmark::DoNotOptimize(sink->count);
    return 0;
}

// One row of the table: `processes` fresh processes with different heap
// layouts, each with its interleaved pairs; the median and spread over all
// pairs.
bool reportRow(int nameCount, const std::string &what)
{
    constexpr int kProcesses = 9;
    std::vector<double> ratios, signalNs, busNs;
    for (int layout = 0; layout < kProcesses; ++layout) {
        QProcess p;
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--rounds"), QString::number(layout * 7), QString::number(nameCount)});
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            std::fprintf(stderr, "bench_eventbus: a round process failed\n");
            return false;
        }
        for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
            const QList<QByteArray> f = line.split(' ');
            if (f.size() == 3) {
                ratios.push_back(f[0].toDouble());
                signalNs.push_back(f[1].toDouble());
                busNs.push_back(f[2].toDouble());
                if (qEnvironmentVariableIsSet("BENCH_VERBOSE"))
                    std::printf("%d names, layout %d: signal %s ns, bus %s ns\n", nameCount, layout * 7,
                                f[1].constData(), f[2].constData());
            }
        }
    }
    char ns[96];
    std::snprintf(ns, sizeof ns, "; bus %.1f ns, signal %.1f ns; %d processes", benchreport::median(busNs),
                  benchreport::median(signalNs), kProcesses);
    benchreport::report("event bus dispatch on the GUI thread, " + what + ", time vs a plain signal",
                        benchreport::median(ratios), benchreport::Goal::AtMost, 1.0,
                        benchreport::describe(benchreport::spread(ratios), ratios.size()) + ns);
    return true;
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    RmEventDispatcher::instance(); // the bus belongs to this (the GUI) thread
    if (argc == 4 && std::strcmp(argv[1], "--rounds") == 0)
        return runRounds(std::atoi(argv[2]), std::atoi(argv[3]));

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    const bool ok = reportRow(1, "1 name registered")
                    && reportRow(kProgramNameCount,
                                 "the program's " + std::to_string(kProgramNameCount) + " names registered")
                    && reportRow(100, "100 names registered");
    return ok ? 0 : 1;
}

#include "bench_eventbus.moc"
