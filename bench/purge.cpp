// Emptying a trash of 10,000 captures from a library of 100,000, each with a small file of its own. The
// two phases are timed apart, each beside its floor measured in the same run on as many rows and
// files of the same kind: the row phase (one transaction: queue the files, record the ids, keep import
// records, delete the rows with their cascades and index triggers) against a bare DELETE of the trashed
// rows in one transaction; the file phase (safe path check, removal, the queue forgotten 64 rows per
// transaction) against a bare unlink of their files. Then trashing 100 captures among 90,000 pending
// recognition jobs, beside the same with none.
#include "BenchRows.h"
#include "core/library/IngestManifest.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <malloc.h>
#include <memory>
#include <unistd.h>

using namespace tessary;

namespace {

constexpr int kItems = 100000;
constexpr int kTrashed = 10000;
constexpr int kBuildChunk = 2000;
const QByteArray kFileBytes(2048, 'x');

using Clock = std::chrono::steady_clock;

double millisecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double, std::milli>(to - from).count();
}

struct Library {
    QTemporaryDir folder;
    std::unique_ptr<ImageStore> store;
    Clock::time_point recordsCommitted;
    Clock::time_point filesRemoved;
};

// Rows straight into the database in one transaction, and one small file per item; answers the ids.
QStringList addItems(ImageStore& store, int count, bool trashed)
{
    QStringList ids;
    // In transactions of a few thousand rows, each closing its recognition jobs, so no trash has many
    // pending jobs to walk.
    for (int chunk = 0; chunk < count; chunk += kBuildChunk)
        store.prepare().database().write([&](SqliteConnection& connection) {
            for (int i = chunk; i < std::min(count, chunk + kBuildChunk); ++i) {
                const IngestManifest manifest = bench::benchManifest(i);
                ScreenshotRepository::insertIngestedImage(connection, manifest);
                if (trashed)
                    connection.run(QStringLiteral("UPDATE screenshots SET trashedAt = ? WHERE id = ?"),
                                   1710000000.0, manifest.id);
                QFile file(store.root() + QLatin1Char('/') + manifest.relativePath);
                if (!file.open(QIODevice::WriteOnly) || file.write(kFileBytes) != kFileBytes.size())
                    throw std::runtime_error("could not write a library file");
                ids.append(manifest.id);
            }
            // As in a library whose text recognition has run: a pile of pending jobs would make every
            // trash walk them (the trash trigger's plan), which is not what a purge costs.
            connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state = 'pending'"));
        });
    return ids;
}

// Built once per run: the untrashed nine tenths of the library.
Library& library()
{
    static const std::unique_ptr<Library> library = [] {
        auto opened = std::make_unique<Library>();
        ImageStore::Options options;
        options.cleanupPhaseObserver = [lib = opened.get()](CleanupPhase phase) {
            (phase == CleanupPhase::recordsCommitted ? lib->recordsCommitted : lib->filesRemoved) =
                Clock::now();
        };
        opened->store = std::make_unique<ImageStore>(opened->folder.path(), options);
        for (int month = 1; month <= 12; ++month)
            QDir().mkpath(opened->folder.path() +
                          QStringLiteral("/Originals/2024/%1").arg(month, 2, 10, QLatin1Char('0')));
        const auto started = Clock::now();
        addItems(*opened->store, kItems - kTrashed, false);
        fprintf(stderr, "built %d untrashed captures in %.1f s\n", kItems - kTrashed,
                millisecondsBetween(started, Clock::now()) / 1000);
        return opened;
    }();
    return *library;
}

QStringList originalPaths(ImageStore& store, const QStringList& ids)
{
    QStringList paths;
    store.prepare().database().read([&](SqliteConnection& connection) {
        for (const QString& id : ids)
            paths.append(store.root() + QLatin1Char('/') +
                         *connection.scalarText(QStringLiteral("SELECT relativePath FROM revisions WHERE "
                                                               "screenshotID = ?"),
                                                id));
    });
    return paths;
}

void purgeTrash(benchmark::State& state)
{
    Library& lib = library();
    ImageStore& store = *lib.store;
    double rowFloor = 0, fileFloor = 0, rowPhase = 0, filePhase = 0;
    for (auto _ : state) {
        // The floors: the same kind of rows deleted bare in one transaction, the same files unlinked.
        const QStringList floorIDs = addItems(store, kTrashed, true);
        const QStringList floorFiles = originalPaths(store, floorIDs);
        ::sync();
        auto started = Clock::now();
        store.prepare().database().write([](SqliteConnection& connection) {
            connection.execute(QStringLiteral("DELETE FROM screenshots WHERE trashedAt IS NOT NULL"));
        });
        rowFloor += millisecondsBetween(started, Clock::now());
        started = Clock::now();
        for (const QString& path : floorFiles)
            if (::unlink(QFile::encodeName(path).constData()) != 0)
                throw std::runtime_error("unlink failed");
        fileFloor += millisecondsBetween(started, Clock::now());

        addItems(store, kTrashed, true);
        ::sync();
        started = Clock::now();
        store.purgeTrash();
        const auto finished = Clock::now();
        rowPhase += millisecondsBetween(started, lib.recordsCommitted);
        filePhase += millisecondsBetween(lib.recordsCommitted, lib.filesRemoved);
        state.SetIterationTime(std::chrono::duration<double>(finished - started).count());
    }
    const double n = double(state.iterations());
    state.counters["row_ms"] = rowPhase / n;
    state.counters["row_floor_ms"] = rowFloor / n;
    state.counters["file_ms"] = filePhase / n;
    state.counters["file_floor_ms"] = fileFloor / n;
    state.counters["left_queued"] = double(store.prepare().database().read([](SqliteConnection& c) {
        return *c.scalarInt64(QStringLiteral("SELECT count(*) FROM pending_file_deletions"));
    }));
}

enum class Jobs { none, pending, pendingWithoutStatistics };
constexpr int kPendingLibrary = 90000;
constexpr int kTrashedOneByOne = 100;

// Trashing 100 captures one at a time, as a user does, in a library of 90,000 whose recognition has
// not caught up (every job pending), beside the same library with no job left (the floor). The library
// is closed and opened again first, as between sessions; the third case drops the statistics that
// closing leaves, to show what the trash trigger costs when planned without them.
void trashWithPendingJobs(benchmark::State& state)
{
    const auto jobs = Jobs(state.range(0));
    QTemporaryDir folder;
    QStringList ids;
    {
        ScreenshotRepository repository(folder.path() + QStringLiteral("/library.sqlite"));
        for (int chunk = 0; chunk < kPendingLibrary; chunk += kBuildChunk)
            repository.database().write([&](SqliteConnection& connection) {
                for (int i = chunk; i < std::min(kPendingLibrary, chunk + kBuildChunk); ++i) {
                    const IngestManifest manifest = bench::benchManifest(i);
                    ScreenshotRepository::insertIngestedImage(connection, manifest);
                    ids.append(manifest.id);
                }
                if (jobs == Jobs::none)
                    connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'complete'"));
            });
        // A session's trashing, so the planner has used the jobs' table before the library closes.
        repository.database().write([&](SqliteConnection& connection) {
            ScreenshotRepository::setScreenshotTrashed(connection, ids.takeLast(), true,
                                                       Timestamp::fromUnixSeconds(1710000000));
        });
    }
    if (jobs == Jobs::pendingWithoutStatistics) {
        SqliteConnection connection(folder.path() + QStringLiteral("/library.sqlite"),
                                    SqliteConnection::Mode::ReadWrite);
        connection.execute(QStringLiteral("DROP TABLE IF EXISTS sqlite_stat1"));
    }
    ImageStore store(folder.path());
    const qint64 pending = store.prepare().database().read([](SqliteConnection& c) {
        return *c.scalarInt64(QStringLiteral("SELECT count(*) FROM ocr_jobs WHERE state = 'pending'"));
    });
    int next = 0;
    for (auto _ : state) {
        const auto started = Clock::now();
        for (int i = 0; i < kTrashedOneByOne; ++i)
            store.setTrashed(ids.at(next++), true);
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - started).count());
    }
    state.counters["pending_jobs"] = double(pending);
}

} // namespace

BENCHMARK(trashWithPendingJobs)
    ->Name("Trash100/noPendingJobs")
    ->Arg(int(Jobs::none))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(trashWithPendingJobs)
    ->Name("Trash100/90000PendingJobs")
    ->Arg(int(Jobs::pending))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(trashWithPendingJobs)
    ->Name("Trash100/90000PendingJobsWithoutStatistics")
    ->Arg(int(Jobs::pendingWithoutStatistics))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(purgeTrash)
    ->Name("PurgeTrash/10000of100000")
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
int main(int argc, char** argv)
{
    // SQLite's trigger programs take and give back large blocks on every statement; without this the
    // allocator returns them to the kernel each time and the build spends most of its time in brk.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
