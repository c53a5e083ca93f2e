// The analysis queue of a library of 101,000 captures, 100,000 of them analysed and 1,000 waiting: one
// claim, then one read of the queue's status (every job's state, and the connection's counts), through
// the image store, beside a floor of the same statements run through the bare SQLite C API on the same
// file in the same run (each row's columns read, nothing built from them). Between rounds, untimed, the
// claimed job goes back to waiting, so every round claims from the same queue. Also prints the claim's
// query plan, which must search the ready-jobs index.
#include "BenchRows.h"
#include "core/library/IngestManifest.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/AIJob.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QFile>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <malloc.h>
#include <memory>
#include <sqlite3.h>
#include <stdexcept>

using namespace tessary;

namespace {

// Captures with an index below this get a finished job, the rest a pending one; the benchmark's
// name spells out the sum, 101000, and has to follow any change.
constexpr int kAnalysed = 100000;
constexpr int kWaiting = 1000;
// Captures written in one transaction. 101,000 of them take 51 transactions, the last one holding
// the 1,000 that wait.
constexpr int kBuildChunk = 2000;
const QString kConnection = QStringLiteral("C0000000-0000-4000-8000-000000000001");
// A fixed clock, later than every creation time written below, so both sides bind the same time
// and get the same lease end in every round.
constexpr Timestamp kNow = Timestamp::fromUnixSeconds(1800000000);

using Clock = std::chrono::steady_clock;

// Both sides run every statement on the calling thread.
double threadCpuSeconds()
{
    // Counts only the processor time of the calling thread, so a statement moved to another thread
    // would vanish from the figure. Only the difference of two readings means anything.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Members are destroyed in reverse order, so the store goes before the folder that holds its files
// is removed; keep the store last.
struct Library {
    QTemporaryDir folder;
    std::unique_ptr<ImageStore> store;
};

// The library is built on the first call and shared by later ones. The benchmark calls this ahead
// of its loop, which keeps the build out of the timings.
Library& library()
{
    static const std::unique_ptr<Library> library = [] {
        auto opened = std::make_unique<Library>();
        opened->store = std::make_unique<ImageStore>(opened->folder.path());
        const auto started = Clock::now();
        for (int chunk = 0; chunk < kAnalysed + kWaiting; chunk += kBuildChunk)
            opened->store->prepare().database().write([&](SqliteConnection& connection) {
                for (int i = chunk; i < std::min(kAnalysed + kWaiting, chunk + kBuildChunk); ++i) {
                    const IngestManifest manifest = bench::benchManifest(i);
                    ScreenshotRepository::insertIngestedImage(connection, manifest);
                    // The claim passes over revisions whose ocrState is 'queued', so all are
                    // marked complete to make the pending jobs claimable.
                    connection.run(QStringLiteral("UPDATE revisions SET ocrState = 'complete' WHERE id = ?"),
                                   manifest.revisionID);
                    // Creation times are one second apart with no ties, so the oldest pending job
                    // is unambiguous: index 100,000, created at 1700100000. Both sides must pick
                    // that one.
                    connection.run(
                        QStringLiteral("INSERT INTO ai_jobs(revisionID, connectionID, token, state, "
                                       "createdAt) VALUES (?, ?, ?, ?, ?)"),
                        manifest.revisionID, kConnection, Uuid::newText(),
                        QString::fromLatin1(i < kAnalysed ? "complete" : "pending"), 1700000000.0 + i);
                }
                connection.run(
                    QStringLiteral("UPDATE ocr_jobs SET state = 'complete' WHERE state = 'pending'"));
            });
        // Runs after the last chunk, and the plan is taken only later, so the plan checked is the
        // one for the full library.
        opened->store->prepare().updateStatistics();
        std::fprintf(stderr, "built %d captures in %.1f s\n", kAnalysed + kWaiting,
                     std::chrono::duration<double>(Clock::now() - started).count());
        return opened;
    }();
    return *library;
}

// The claim's plan, one line per step.
QString claimPlan(SqliteConnection& connection)
{
    // EXPLAIN QUERY PLAN describes the steps without running the query. The SQL is a copy of the
    // claim, as is the one in BareQueue, so a change to the store's claim has to be repeated in
    // both for the check and the floor to keep their meaning.
    SqliteStatement plan = connection.prepare(
        QStringLiteral("EXPLAIN QUERY PLAN SELECT j.*, r.screenshotID, r.relativePath, r.ocrText FROM "
                       "ai_jobs j JOIN revisions r "
                       "ON r.id = j.revisionID\n"
                       "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                       "WHERE j.state = 'pending' AND j.connectionID = ? AND s.mediaKind = 'image' AND "
                       "s.trashedAt IS NULL AND "
                       "r.ocrState != 'queued'\n"
                       "ORDER BY j.createdAt"));
    plan.bindAll(kConnection);
    QString text;
    // Column 3 of a plan row is the readable detail, the part that names the index used.
    while (plan.step())
        text += plan.text(3) + QLatin1String("; ");
    return text;
}

// The claimed job waits again, so that the next round has the same queue.
void requeue(ImageStore& store, const QString& revisionID)
{
    // The creation time stays as it was, so the job is again the oldest one waiting. An id that
    // matches no job changes nothing.
    store.prepare().database().write([&](SqliteConnection& connection) {
        connection.run(
            QStringLiteral("UPDATE ai_jobs SET state = 'pending', leaseUntil = NULL WHERE revisionID = ?"),
            revisionID);
    });
}

// The floor: the store's statements, prepared once, on connections of their own set up as the store's
// are: the claim on a writer, the status read on a reader with the readers' larger page cache.
class BareQueue {
public:
    explicit BareQueue(const QString& path)
    {
        // Without the create flag a missing file is an error rather than a new, empty database.
        for (sqlite3** db : {&m_writer, &m_reader})
            if (sqlite3_open_v2(QFile::encodeName(path).constData(), db, SQLITE_OPEN_READWRITE, nullptr) !=
                SQLITE_OK)
                throw std::runtime_error("could not open the library");
        // These settings belong to a connection and are not stored in the file, so each one needs
        // its own. Full synchronous mode makes the floor pay for durable commits too.
        exec(m_writer, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL");
        // A negative cache size counts KiB, so this is 32 MiB.
        exec(m_reader, "PRAGMA foreign_keys = ON; PRAGMA synchronous = FULL; PRAGMA cache_size = -32768");
        m_stale =
            prepare(m_writer, "UPDATE ai_jobs SET state = 'failed', error = 'Analysis was interrupted. Retry "
                              "explicitly to avoid duplicate provider charges.' WHERE state = 'running' AND "
                              "leaseUntil <= ?");
        m_next = prepare(m_writer,
                         "SELECT j.*, r.screenshotID, r.relativePath, r.ocrText FROM ai_jobs j JOIN "
                         "revisions r ON r.id = j.revisionID\n"
                         "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                         "WHERE j.state = 'pending' AND j.connectionID = ? AND s.mediaKind = 'image' AND "
                         "s.trashedAt IS NULL AND r.ocrState != 'queued'\n"
                         "ORDER BY j.createdAt LIMIT 1");
        m_lease =
            prepare(m_writer, "UPDATE ai_jobs SET state = 'running', leaseUntil = ? WHERE revisionID = ?");
        m_states = prepare(m_reader, "SELECT revisionID, state, error FROM ai_jobs");
        m_counts = prepare(m_reader, "SELECT j.state, COUNT(*) AS count FROM ai_jobs j\n"
                                     "JOIN revisions r ON r.id = j.revisionID\n"
                                     "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = "
                                     "j.revisionID\n"
                                     "WHERE j.connectionID = ? AND j.state IN ('pending', 'running')\n"
                                     "AND s.mediaKind = 'image' AND s.trashedAt IS NULL\n"
                                     "GROUP BY j.state");
        // Kept as a member because it is bound with SQLITE_STATIC: SQLite makes no copy, so the
        // bytes must outlive each run of the statement.
        m_connection = QFile::encodeName(kConnection);
    }
    ~BareQueue()
    {
        // Statements go first, since sqlite3_close refuses to close a connection that still has
        // any.
        for (sqlite3_stmt* statement : {m_stale, m_next, m_lease, m_states, m_counts})
            sqlite3_finalize(statement);
        sqlite3_close(m_writer);
        sqlite3_close(m_reader);
    }
    BareQueue(const BareQueue&) = delete;
    BareQueue& operator=(const BareQueue&) = delete;

    // Answers the claimed revision.
    QByteArray claim()
    {
        // Takes the write lock at the start, so no other writer can change the queue between
        // picking the job and leasing it.
        exec(m_writer, "BEGIN IMMEDIATE");
        sqlite3_bind_double(m_stale, 1, kNow.unixSeconds);
        finish(m_writer, m_stale);
        sqlite3_bind_text(m_next, 1, m_connection.constData(), int(m_connection.size()), SQLITE_STATIC);
        QByteArray revision;
        // The job's own columns are 0 to 6, which puts the joined ones at 7 to 9; a column added
        // to ai_jobs would shift them. With no job waiting, the revision stays empty, the lease
        // below matches no row and the empty id is returned.
        if (sqlite3_step(m_next) == SQLITE_ROW) {
            // revisionID, token, screenshotID, relativePath and ocrText, as the store reads them.
            for (int column : {0, 2, 7, 8, 9})
                m_read +=
                    sqlite3_column_bytes(m_next, column) + (sqlite3_column_text(m_next, column) ? 0 : 1);
            // Copied here because SQLite's text pointer is no longer valid after the reset below.
            revision = QByteArray(reinterpret_cast<const char*>(sqlite3_column_text(m_next, 0)));
        }
        sqlite3_reset(m_next);
        sqlite3_bind_double(m_lease, 1, kNow.unixSeconds + AIJob::kLeaseSeconds);
        // The local revision is bound without a copy, which holds because the statement runs to
        // its end before this function returns, and the next claim binds anew before stepping.
        sqlite3_bind_text(m_lease, 2, revision.constData(), int(revision.size()), SQLITE_STATIC);
        finish(m_writer, m_lease);
        exec(m_writer, "COMMIT");
        return revision;
    }
    void readStatus()
    {
        // Two separate read transactions, as the store is asked in two calls. The claim has been
        // committed by now, so this other connection sees the job as running.
        exec(m_reader, "BEGIN");
        // Walks all 101,000 jobs. A NULL has no bytes and counts as 1 instead, so each column is
        // looked at and leaves a trace in the sum.
        while (sqlite3_step(m_states) == SQLITE_ROW)
            for (int column = 0; column < 3; ++column)
                m_read +=
                    sqlite3_column_bytes(m_states, column) + (sqlite3_column_text(m_states, column) ? 0 : 1);
        sqlite3_reset(m_states);
        exec(m_reader, "COMMIT");
        exec(m_reader, "BEGIN");
        sqlite3_bind_text(m_counts, 1, m_connection.constData(), int(m_connection.size()), SQLITE_STATIC);
        // One row per state: after a claim, 999 pending and 1 running, which adds 1,000.
        while (sqlite3_step(m_counts) == SQLITE_ROW)
            m_read += sqlite3_column_int64(m_counts, 1);
        sqlite3_reset(m_counts);
        exec(m_reader, "COMMIT");
    }
    // How many bytes the floor read, so that nothing it steps over goes unread.
    qint64 read() const { return m_read; }

private:
    static sqlite3_stmt* prepare(sqlite3* db, const char* sql)
    {
        sqlite3_stmt* statement = nullptr;
        // The persistent flag tells SQLite that the statement will be kept and reused many times.
        if (sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        return statement;
    }
    static void exec(sqlite3* db, const char* sql)
    {
        if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }
    static void finish(sqlite3* db, sqlite3_stmt* statement)
    {
        // The loop ends on completion and on an error alike; sqlite3_reset then returns the error
        // of the last step, so the check below catches both cases.
        while (sqlite3_step(statement) == SQLITE_ROW) {
        }
        if (sqlite3_reset(statement) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
    }

    sqlite3* m_writer = nullptr;
    sqlite3* m_reader = nullptr;
    sqlite3_stmt* m_stale = nullptr;
    sqlite3_stmt* m_next = nullptr;
    sqlite3_stmt* m_lease = nullptr;
    sqlite3_stmt* m_states = nullptr;
    sqlite3_stmt* m_counts = nullptr;
    QByteArray m_connection;
    qint64 m_read = 0;
};

void claimAndStatus(benchmark::State& state)
{
    Library& lib = library();
    ImageStore& store = *lib.store;
    const QString plan = store.prepare().database().read([](SqliteConnection& c) { return claimPlan(c); });
    // Stops before any timing if the plan lost the index, since the figures would then describe
    // another query.
    if (!plan.contains(QLatin1String("USING INDEX ai_jobs_ready")))
        throw std::runtime_error("the claim does not search the ready-jobs index: " + plan.toStdString());
    BareQueue bare(store.databasePath());
    double storeSeconds = 0, floorSeconds = 0, claimSeconds = 0, claimFloorSeconds = 0, storeCpu = 0,
           floorCpu = 0;
    qint64 jobs = 0;
    for (auto _ : state) {
        const double floorCpuStarted = threadCpuSeconds();
        const auto floorStarted = Clock::now();
        // The floor goes first and its job is put back before the store's turn, so both claim from
        // the same queue. Its clock and processor readings are taken before that requeue, which
        // stays untimed.
        const QByteArray floorRevision = bare.claim();
        const auto floorClaimed = Clock::now();
        bare.readStatus();
        const auto floorEnded = Clock::now();
        floorCpu += threadCpuSeconds() - floorCpuStarted;
        requeue(store, QString::fromLatin1(floorRevision));

        const double cpuStarted = threadCpuSeconds();
        const auto started = Clock::now();
        const std::optional<AIJob> job = store.claimNextAnalysis(kConnection, kNow);
        const auto claimed = Clock::now();
        const QHash<UuidText, QString> states = store.analysisStates();
        const AnalysisQueueCounts counts = store.analysisCounts(kConnection);
        const auto ended = Clock::now();
        storeCpu += threadCpuSeconds() - cpuStarted;
        // Exactly one running job also proves that the floor's claim was undone and that the
        // store's own claim shows in its counts.
        if (!job || job->revisionID != QString::fromLatin1(floorRevision) || counts.running != 1)
            throw std::runtime_error("the store and the floor claimed different jobs");
        jobs = states.size();
        requeue(store, job->revisionID);

        claimFloorSeconds += std::chrono::duration<double>(floorClaimed - floorStarted).count();
        floorSeconds += std::chrono::duration<double>(floorEnded - floorStarted).count();
        claimSeconds += std::chrono::duration<double>(claimed - started).count();
        storeSeconds += std::chrono::duration<double>(ended - started).count();
        // Only the store's claim and status read become the benchmark's reported time; the floor
        // appears in the counters alone.
        state.SetIterationTime(std::chrono::duration<double>(ended - started).count());
    }
    const double n = double(state.iterations());
    state.counters["store_ms"] = storeSeconds / n * 1000;
    state.counters["floor_ms"] = floorSeconds / n * 1000;
    // A ratio of totals, not a mean of the rounds' ratios: 3 s against 2 s gives 1.5, and long
    // rounds weigh more.
    state.counters["ratio"] = storeSeconds / floorSeconds;
    // The same on this thread's processor time, which other work on a busy machine does not inflate.
    state.counters["store_cpu_ms"] = storeCpu / n * 1000;
    state.counters["floor_cpu_ms"] = floorCpu / n * 1000;
    state.counters["cpu_ratio"] = storeCpu / floorCpu;
    state.counters["claim_ms"] = claimSeconds / n * 1000;
    state.counters["claim_floor_ms"] = claimFloorSeconds / n * 1000;
    state.counters["jobs"] = double(jobs);
    state.counters["floor_bytes_read"] = double(bare.read());
    std::fprintf(stderr, "claim plan: %s\n", qPrintable(plan));
}

} // namespace

// The count is fixed because every round also runs the floor and two requeues, which manual time
// leaves out and the library would not see when choosing a count itself.
BENCHMARK(claimAndStatus)
    ->Name("AnalysisQueue/ClaimAndStatus/101000jobs")
    ->Iterations(30)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    // Set before anything large is allocated. Up to 512 MiB of free memory at the top of the heap
    // stays with the process and the heap grows with 64 MiB to spare, so rounds do not keep
    // returning pages to the kernel and faulting them in again.
    mallopt(M_TRIM_THRESHOLD, 512 << 20);
    mallopt(M_TOP_PAD, 64 << 20);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
