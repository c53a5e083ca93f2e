// Folder import: 1,000 screenshots dropped into a watched folder at once (each written beside the folder
// and renamed in, as a file manager's move does), timed until the last one is in the library. The floor
// is the store ingesting the same 1,000 files directly in the same run; the watcher adds its stability
// wait (0.8 s), its pauses between passes and the reading of each file.
#include "BenchScreenshots.h"
#include "core/common/Clock.h"
#include "core/import/FolderImportMode.h"
#include "core/import/FolderWatcher.h"
#include "core/library/StoredImage.h"
#include "core/library/store/ImageStore.h"
#include "platform/inotify/InotifyFolderEventSource.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <optional>

using namespace tessary;

namespace {

constexpr int kFiles = 1000;
constexpr int kDistinctImages = 16;

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Runs the main thread's events until condition holds; false after a generous limit.
bool runEventsUntil(const std::function<bool()>& condition)
{
    const auto start = std::chrono::steady_clock::now();
    while (!condition()) {
        if (secondsSince(start) > 600)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

void BM_ImportThousandDroppedScreenshots(benchmark::State& state)
{
    const std::vector<QByteArray> images = bench::screenshots(kDistinctImages);
    for (auto _ : state) {
        QTemporaryDir folder;
        QDir().mkpath(folder.filePath("Inbox"));
        QDir().mkpath(folder.filePath("Outside"));

        // The floor: the same files ingested by the store directly.
        ImageStore direct(folder.filePath("DirectLibrary"));
        direct.prepare();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFiles; ++i)
            benchmark::DoNotOptimize(direct.saveImage(images[size_t(i % kDistinctImages)], "png",
                                                      Timestamp::fromUnixSeconds(1715000000 + i),
                                                      std::nullopt));
        const double floor = secondsSince(start);

        ImageStore store(folder.filePath("Library"));
        store.prepare();
        InotifyFolderEventSource events;
        FolderWatcher watcher(store, events, Clock::system());
        int imported = 0;
        QString failure;
        QObject::connect(&watcher, &FolderWatcher::imported, [&](const StoredImage&) { ++imported; });
        QObject::connect(&watcher, &FolderWatcher::failed,
                         [&](const QString& message) { failure = message; });
        std::optional<std::exception_ptr> started;
        watcher.start(folder.filePath("Inbox"), FolderImportMode::images,
                      [&](std::exception_ptr error) { started = error; });
        if (!runEventsUntil([&] { return started.has_value(); }) || *started) {
            state.SkipWithError("watching did not start");
            return;
        }

        start = std::chrono::steady_clock::now();
        for (int i = 0; i < kFiles; ++i) {
            const QString name = QStringLiteral("capture-%1.png").arg(i, 4, 10, QLatin1Char('0'));
            QFile out(folder.filePath("Outside/" + name));
            out.open(QIODevice::WriteOnly);
            out.write(images[size_t(i % kDistinctImages)]);
            out.close();
            QFile::rename(out.fileName(), folder.filePath("Inbox/" + name));
        }
        const double dropped = secondsSince(start);
        if (!runEventsUntil([&] { return imported == kFiles || !failure.isEmpty(); }) || imported != kFiles) {
            state.SkipWithError(qPrintable("imported " + QString::number(imported) + ": " + failure));
            return;
        }
        const double watched = secondsSince(start);
        watcher.shutdown();

        state.SetIterationTime(watched);
        state.counters["seconds_until_last_imported"] = watched;
        state.counters["seconds_to_drop"] = dropped;
        state.counters["files_per_s"] = kFiles / watched;
        state.counters["floor_ingest_files_per_s"] = kFiles / floor;
        state.counters["ratio_to_floor"] = watched / floor;
    }
}
BENCHMARK(BM_ImportThousandDroppedScreenshots)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
