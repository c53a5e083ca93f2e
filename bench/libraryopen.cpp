// Opening a library of 100,000 captures through the library model, as at launch: the store prepares
// itself, every capture is loaded and published, the trash purge runs (retention 30 days, nothing old
// enough) and reloads the library, the newest capture is selected. Two main-loop probes watch the main
// thread while the opening runs: a timer every 2 ms records the longest gap between its ticks, and the
// application times every event it delivers, in wall time and in the main thread's own CPU time (which
// a machine busy with other work does not inflate).
//
// Figures (means over the iterations; the probes' figures are maxima): first_page_ms, from the call
// until the list is first published with the captures; opened_ms, until every step has ended;
// max_event_ms and max_event_cpu_ms, the longest single piece of main-thread work; max_tick_gap_ms,
// the longest the timer waited, and max_tick_gap_cpu_ms, the main thread's CPU time within that gap. Floors
// measured in the same run: floor_loadall_ms, a bare loadAll of the same library on a fresh store;
// floor_idle_gap_ms, the timer's longest gap over an idle main loop of the same length.
//
// A second figure, LibraryModel/editOneTitle100k: one detail edit in the opened library, which publishes
// the whole list on the main thread, beside a bare copy of the 100,000 items.
#include "BenchRows.h"
#include "app/model/LibraryModel.h"
#include "core/common/Clock.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/library/store/IngestManifest.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <benchmark/benchmark.h>
#include <chrono>
#include <ctime>
#include <memory>
#include <vector>

using namespace tessary;

namespace {

constexpr int kItems = 100000;
constexpr int kBuildChunk = 5000;
constexpr std::chrono::milliseconds kProbePeriod{2};

using SteadyClock = std::chrono::steady_clock;

double millisecondsBetween(SteadyClock::time_point from, SteadyClock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Rows straight into the database, text recognition done, a quarter of them tagged and filed.
struct Library {
    QTemporaryDir folder;
    QString root() const { return folder.path() + QStringLiteral("/Library"); }
};

const Library& library()
{
    static const std::unique_ptr<Library> built = [] {
        auto library = std::make_unique<Library>();
        QDir().mkpath(library->root());
        ImageStore store(library->root());
        const auto started = SteadyClock::now();
        for (int chunk = 0; chunk < kItems; chunk += kBuildChunk)
            store.prepare().database().write([&](SqliteConnection& connection) {
                for (int i = chunk; i < std::min(kItems, chunk + kBuildChunk); ++i)
                    ScreenshotRepository::insertIngestedImage(connection, bench::benchManifest(i));
                connection.run(
                    QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state = 'pending'"));
            });
        store.prepare().database().write([](SqliteConnection& connection) {
            connection.execute(QStringLiteral(
                "UPDATE revisions SET ocrState = 'complete', ocrText = 'recognised text of a capture';"
                "UPDATE screenshots SET tags = '[\"invoice\",\"2024\"]', category = 'Receipt' "
                "WHERE rowid % 4 = 0"));
        });
        fprintf(stderr, "built %d captures in %.1f s\n", kItems,
                millisecondsBetween(started, SteadyClock::now()) / 1000);
        return library;
    }();
    return *built;
}

double threadCPUMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000 + double(now.tv_nsec) / 1e6;
}

// Times every event delivered on the main thread at the outermost level.
class ProbedApplication : public QCoreApplication {
public:
    using QCoreApplication::QCoreApplication;

    bool notify(QObject* receiver, QEvent* event) override
    {
        if (m_depth > 0 || !m_watching)
            return deliver(receiver, event);
        const auto started = SteadyClock::now();
        const double cpuStarted = threadCPUMilliseconds();
        const bool handled = deliver(receiver, event);
        maxEvent = std::max(maxEvent, millisecondsBetween(started, SteadyClock::now()));
        maxEventCPU = std::max(maxEventCPU, threadCPUMilliseconds() - cpuStarted);
        return handled;
    }

    void watch(bool on) { m_watching = on; }
    double maxEvent = 0;
    double maxEventCPU = 0;

private:
    bool deliver(QObject* receiver, QEvent* event)
    {
        ++m_depth;
        const bool handled = QCoreApplication::notify(receiver, event);
        --m_depth;
        return handled;
    }

    int m_depth = 0;
    bool m_watching = false;
};

// The longest gap between ticks of a timer on the main thread, with the CPU time the main thread spent
// within that gap: a long gap with little CPU is a thread that waited to be scheduled, not one at work.
class MainLoopProbe {
public:
    MainLoopProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
    }
    void begin()
    {
        maxGap = 0;
        maxGapCPU = 0;
        m_last = SteadyClock::now();
        m_lastCPU = threadCPUMilliseconds();
        m_timer.start(kProbePeriod);
    }
    void end()
    {
        m_timer.stop();
        tick();
    }

    double maxGap = 0;
    double maxGapCPU = 0;

private:
    void tick()
    {
        const auto now = SteadyClock::now();
        const double cpu = threadCPUMilliseconds();
        if (const double gap = millisecondsBetween(m_last, now); gap > maxGap) {
            maxGap = gap;
            maxGapCPU = cpu - m_lastCPU;
        }
        m_last = now;
        m_lastCPU = cpu;
    }

    QTimer m_timer;
    SteadyClock::time_point m_last;
    double m_lastCPU = 0;
};

void openLibrary(benchmark::State& state)
{
    const Library& lib = library();
    MainLoopProbe probe;
    auto& application = *static_cast<ProbedApplication*>(QCoreApplication::instance());
    double firstPage = 0, opened = 0, maxGap = 0, maxGapCPU = 0, idleGap = 0, loadAllFloor = 0;
    for (auto _ : state) {
        QTemporaryDir home;
        SettingsStore settings(home.path() + QStringLiteral("/defaults.json"));
        settings.setString(QStringLiteral("restoredLibraryRoot"), lib.root());
        settings.setInteger(QStringLiteral("trashRetentionDays"), 30);
        ApplicationActivity activity;
        auto model = std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = settings,
            .activity = activity,
            .clock = Clock::system(),
            .folders = LibraryFolders{.applicationData = home.path() + QStringLiteral("/data"),
                                      .pictures = home.path() + QStringLiteral("/Pictures")},
        });

        QEventLoop loop;
        std::optional<SteadyClock::time_point> published;
        QObject::connect(model.get(), &LibraryModel::itemsChanged, [&] {
            if (!published && !model->items().isEmpty())
                published = SteadyClock::now();
        });
        probe.begin();
        application.watch(true);
        const auto started = SteadyClock::now();
        model->start([&] { loop.quit(); });
        loop.exec();
        const auto finished = SteadyClock::now();
        application.watch(false);
        probe.end();
        if (model->items().size() != kItems || !published || model->error())
            state.SkipWithError("the library did not open completely");
        firstPage += millisecondsBetween(started, *published);
        const double openedNow = millisecondsBetween(started, finished);
        opened += openedNow;
        if (probe.maxGap > maxGap) {
            maxGap = probe.maxGap;
            maxGapCPU = probe.maxGapCPU;
        }
        state.SetIterationTime(openedNow / 1000);

        // The floors: the probe over an idle loop as long, and a bare load of the same rows.
        QTimer::singleShot(int(openedNow), &loop, &QEventLoop::quit);
        probe.begin();
        loop.exec();
        probe.end();
        idleGap = std::max(idleGap, probe.maxGap);
        model.reset();
        ImageStore bare(lib.root());
        bare.prepare();
        const auto loadStarted = SteadyClock::now();
        benchmark::DoNotOptimize(bare.loadAll());
        loadAllFloor += millisecondsBetween(loadStarted, SteadyClock::now());
    }
    const auto mean = benchmark::Counter::kAvgIterations;
    state.counters["first_page_ms"] = benchmark::Counter(firstPage, mean);
    state.counters["opened_ms"] = benchmark::Counter(opened, mean);
    state.counters["max_event_ms"] = application.maxEvent;
    state.counters["max_event_cpu_ms"] = application.maxEventCPU;
    state.counters["max_tick_gap_ms"] = maxGap;
    state.counters["max_tick_gap_cpu_ms"] = maxGapCPU;
    state.counters["floor_idle_gap_ms"] = idleGap;
    state.counters["floor_loadall_ms"] = benchmark::Counter(loadAllFloor, mean);
}

// One detail edit in the opened library: the list is published whole on the main thread (indexes and
// visible list rebuilt), as every change of a single item is. Beside it, floor_copy_ms: a bare copy of
// the same 100,000 items into a new list.
void editOneTitle(benchmark::State& state)
{
    const Library& lib = library();
    QTemporaryDir home;
    SettingsStore settings(home.path() + QStringLiteral("/defaults.json"));
    settings.setString(QStringLiteral("restoredLibraryRoot"), lib.root());
    ApplicationActivity activity;
    LibraryModel model(LibraryModel::Services{
        .settings = settings,
        .activity = activity,
        .clock = Clock::system(),
        .folders = LibraryFolders{.applicationData = home.path() + QStringLiteral("/data"),
                                  .pictures = home.path() + QStringLiteral("/Pictures")},
    });
    QEventLoop loop;
    model.start([&] { loop.quit(); });
    loop.exec();
    model.ocrQueue().stop();
    if (model.items().size() != kItems)
        state.SkipWithError("the library did not open");
    int edit = 0;
    for (auto _ : state) {
        const LibraryItem& item = model.items().at(kItems / 2);
        model.updateItem(
            item, [&](LibraryItem& changed) { changed.title = QStringLiteral("Edit %1").arg(++edit); });
    }
    std::vector<double> copies;
    for (int run = 0; run < 9; ++run) {
        const auto started = SteadyClock::now();
        QList<LibraryItem> copy;
        copy.reserve(kItems);
        for (const LibraryItem& item : model.items())
            copy.append(item);
        benchmark::DoNotOptimize(copy);
        copies.push_back(millisecondsBetween(started, SteadyClock::now()));
    }
    std::sort(copies.begin(), copies.end());
    state.counters["floor_copy_ms"] = copies[copies.size() / 2];
    // The writes the edits queued go out before the model is destroyed.
    QTimer::singleShot(500, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace

int main(int argc, char** argv)
{
    ProbedApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    library();
    benchmark::RegisterBenchmark("LibraryModel/open100k", openLibrary)
        ->Unit(benchmark::kMillisecond)
        ->UseManualTime()
        ->Iterations(3);
    benchmark::RegisterBenchmark("LibraryModel/editOneTitle100k", editOneTitle)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(20);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
