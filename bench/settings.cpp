// 1,000 settings assignments on the calling thread, in a settings file holding 50 other keys, beside
// two figures measured in the same run: the floor, the same assignments into a bare in-memory map, and
// assignments that each wait for their own atomic write (commit), which is what every assignment cost
// when the file was written on the calling thread. The write behind the assignments is timed apart
// (flush_ms): it runs on the store's own thread and is not the calling thread's time.
#include "core/settings/SettingsStore.h"

#include <QCoreApplication>
#include <QHash>
#include <QJsonValue>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <memory>

using namespace tessary;

namespace {

constexpr int kAssignments = 1000;
constexpr int kOtherKeys = 50;

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

std::unique_ptr<SettingsStore> filledStore(const QTemporaryDir& folder)
{
    auto store = std::make_unique<SettingsStore>(folder.filePath(QStringLiteral("defaults.json")));
    for (int key = 0; key < kOtherKeys; ++key)
        store->setString(QStringLiteral("key%1").arg(key), QStringLiteral("value %1").arg(key));
    store->flush();
    return store;
}

void settingsAssignments(benchmark::State& state)
{
    QTemporaryDir folder;
    const std::unique_ptr<SettingsStore> store = filledStore(folder);
    QHash<QString, QJsonValue> bare;
    const QString key = QStringLiteral("launchCount");
    qint64 value = 0;
    double floor = 0, behind = 0, flushed = 0, waited = 0;
    for (auto _ : state) {
        const auto floorStarted = Clock::now();
        for (int n = 0; n < kAssignments; ++n)
            bare.insert(key, QJsonValue(++value));
        benchmark::DoNotOptimize(bare);
        floor += millisecondsBetween(floorStarted, Clock::now());

        const auto started = Clock::now();
        for (int n = 0; n < kAssignments; ++n)
            store->setInteger(key, ++value);
        const auto assigned = Clock::now();
        store->flush();
        behind += millisecondsBetween(started, assigned);
        flushed += millisecondsBetween(assigned, Clock::now());

        const auto waitedStarted = Clock::now();
        for (int n = 0; n < kAssignments; ++n)
            store->commit(key, QJsonValue(++value));
        waited += millisecondsBetween(waitedStarted, Clock::now());
    }
    const double n = double(state.iterations());
    state.counters["floor_ms"] = floor / n;
    state.counters["assign_ms"] = behind / n;
    state.counters["flush_ms"] = flushed / n;
    state.counters["each_waits_ms"] = waited / n;
    state.counters["assign_vs_floor"] = behind / floor;
    state.counters["each_waits_vs_assign"] = waited / behind;
}

} // namespace

BENCHMARK(settingsAssignments)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
