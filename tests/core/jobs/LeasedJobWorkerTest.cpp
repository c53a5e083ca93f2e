/*
 * Runs a real worker thread against a small SQLite job table and a clock that moves when a test
 * advances it. The worker leases a job from TableJobs, runs the test's work function and hands the
 * outcome back under the lease's token; Told gathers what it reports, and Hold stops the work at a
 * known point. Because two threads are involved, the tests first wait for a settled state (the
 * worker asleep, a hold reached, an event told), then read the row, and then move the clock. The
 * cases cover retries, lease renewal, expiry, pausing, stopping and a worker abandoned while its
 * work hangs.
 */
#include "core/jobs/LeasedJobWorker.h"
#include "core/common/Uuid.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QObject>
#include <QStringList>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <gtest/gtest.h>
#include <mutex>

using namespace tessary;
using namespace std::chrono_literals;
using test::waitUntil;

namespace {

// The tests start their clocks here and row() subtracts it, so an expected row holds small numbers
// such as 60 instead of Unix times.
const Timestamp kStart = Timestamp::fromUnixSeconds(1'750'000'000);

// The token stands for one lease, not for the job: leasing the same job again gives it a new one.
// The attempt includes the lease under way, so it is 1 during the first run.
struct TableJob {
    QString id;
    QString token;
    qint64 attempt = 0;
};

// A job table of its own in a real SQLite file, as a second user of the worker would keep one. Every
// call names the job by its lease's token, so a lease that ran out and was taken again writes nothing.
class TableJobs final : public LeasedJobSource<TableJob, QString> {
public:
    static constexpr double kLeaseSeconds = 60;

    explicit TableJobs(const QString& path)
        : m_db(path, SqliteConnection::Mode::ReadWrite)
    {
        // Some tests open a second connection to the same file while the first is still open. Each
        // waits up to 10 s for the other's lock instead of failing at once.
        m_db.execute("PRAGMA busy_timeout = 10000");
        m_db.execute(
            "CREATE TABLE IF NOT EXISTS jobs(id TEXT PRIMARY KEY, state TEXT NOT NULL DEFAULT "
            "'pending', attempt INTEGER NOT NULL DEFAULT 0, token TEXT, leaseUntil REAL, availableAt "
            "REAL NOT NULL DEFAULT 0, result TEXT, error TEXT)");
    }

    // Due from kStart on, so a worker whose clock stands there can lease it straight away. Its row
    // then reads "pending 0 0 - -".
    void add(const QString& id)
    {
        std::lock_guard lock(m_mutex);
        m_db.run("INSERT INTO jobs(id, availableAt) VALUES (?, ?)", id, kStart.unixSeconds);
    }
    // "state attempt availableAt leaseUntil result-or-error", times in seconds from kStart.
    QString row(const QString& id)
    {
        std::lock_guard lock(m_mutex);
        // In SQLite, joining NULL to a text gives NULL, so the columns that may be NULL go through
        // coalesce, or the whole row would vanish. A result hides an earlier error, and an unknown
        // id reads as "none".
        return m_db
            .scalarText(
                "SELECT state || ' ' || attempt || ' ' || CAST(availableAt - ? AS INTEGER) || ' ' || "
                "coalesce(CAST(leaseUntil - ? AS INTEGER), '-') || ' ' || coalesce(result, error, '-') "
                "FROM jobs WHERE id = ?",
                kStart.unixSeconds, kStart.unixSeconds, id)
            .value_or("none");
    }

    // Frees leases whether or not they have run out, which suits a start, when no earlier worker
    // should still hold one. The attempt stays counted: a job left at attempt 1 is leased next as
    // attempt 2.
    void releaseLeftOverLeases() override
    {
        std::lock_guard lock(m_mutex);
        m_db.run("UPDATE jobs SET state = 'pending', token = NULL, leaseUntil = NULL WHERE state = 'leased'");
    }
    std::optional<TableJob> leaseNext(Timestamp now) override
    {
        std::lock_guard lock(m_mutex);
        // Leases that have run out go back first, so the query below can pick them in the same
        // call. A lease taken at 0 s ends at exactly 60 s: this test uses <= where renew() and
        // close() ask for >, so at no moment do both sides own the job.
        m_db.run(
            "UPDATE jobs SET state = 'pending', token = NULL, leaseUntil = NULL WHERE state = 'leased' AND "
            "leaseUntil <= ?",
            now.unixSeconds);
        // The job due longest comes first, and the id settles ties so that the order is
        // predictable.
        const std::optional<QString> id = m_db.scalarText("SELECT id FROM jobs WHERE state = 'pending' AND "
                                                          "availableAt <= ? ORDER BY availableAt, id LIMIT 1",
                                                          now.unixSeconds);
        if (!id)
            return std::nullopt;
        TableJob job{.id = *id, .token = Uuid::newText()};
        m_db.run(
            "UPDATE jobs SET state = 'leased', attempt = attempt + 1, token = ?, leaseUntil = ? WHERE id = ?",
            job.token, now.unixSeconds + kLeaseSeconds, job.id);
        // Read back after the update, so the job carries the count that includes this lease.
        job.attempt = m_db.scalarInt64("SELECT attempt FROM jobs WHERE id = ?", job.id).value_or(0);
        return job;
    }
    void renew(const TableJob& job, Timestamp now) override
    {
        std::lock_guard lock(m_mutex);
        // The new end is counted from now, not from the old end: a renewal at 30 s gives 90 s. A
        // lease that has already run out cannot be revived, even if nobody else has taken the job
        // yet.
        m_db.run("UPDATE jobs SET leaseUntil = ? WHERE id = ? AND token = ? AND state = 'leased' AND "
                 "leaseUntil > ?",
                 now.unixSeconds + kLeaseSeconds, job.id, job.token, now.unixSeconds);
    }
    void complete(const TableJob& job, const QString& result, Timestamp now) override
    {
        close(job, now,
              "UPDATE jobs SET state = 'complete', result = ?, token = NULL, leaseUntil = NULL "
              "WHERE id = ?",
              result);
    }
    void fail(const TableJob& job, const JobFailure& failure, Timestamp now) override
    {
        // The time is written even when the job is given up, which is why a failed row still shows
        // one. It has no effect there, since leaseNext() looks at pending jobs alone.
        close(job, now,
              "UPDATE jobs SET state = ?, availableAt = ?, error = ?, token = NULL, leaseUntil = NULL "
              "WHERE id = ?",
              failure.givenUp ? "failed" : "pending", failure.availableAt.unixSeconds, failure.error);
    }
    void release(const TableJob& job, Timestamp now) override
    {
        // Takes back the attempt that leaseNext() counted, so an interrupted run does not use up
        // one of the job's tries.
        close(job, now,
              "UPDATE jobs SET state = 'pending', attempt = attempt - 1, token = NULL, leaseUntil = "
              "NULL WHERE id = ?");
    }

private:
    // Shared end of complete(), fail() and release(): it writes if the lease still holds and
    // otherwise does nothing, without an error. The update's own values are bound first and the
    // job's id last, so each statement passed in must end with the id as its final placeholder.
    template <class... Args>
    void close(const TableJob& job, Timestamp now, const char* update, const Args&... args)
    {
        std::lock_guard lock(m_mutex);
        // The id is the primary key, so the count is 0 or 1. A new token, another state or a lease
        // that has run out each make it 0.
        const bool ours = m_db.scalarInt64("SELECT count(*) FROM jobs WHERE id = ? AND token = ? AND state = "
                                           "'leased' AND leaseUntil > ?",
                                           job.id, job.token, now.unixSeconds)
                              .value_or(0) == 1;
        if (ours)
            m_db.run(update, args..., job.id);
    }

    // Guards the connection, which the test's thread reads through row() while the worker's thread
    // writes. It is not recursive, so the callers of close() must not hold it.
    std::mutex m_mutex;
    SqliteConnection m_db;
};

using Worker = LeasedJobWorker<TableJob, QString>;

// What the worker told, gathered from its thread.
struct Told {
    std::mutex mutex;
    QStringList closed;
    QStringList errors;
    std::atomic<int> changes{0};

    Worker::Events events()
    {
        return Worker::Events{
            .changed =
                [this] {
                    ++changes;
                    return true;
                },
            .closed =
                [this](const TableJob& job) {
                    std::lock_guard lock(mutex);
                    // Keeps the attempt with the id, as in "a #2", so a test can tell the runs of
                    // one job apart.
                    closed.append(QStringLiteral("%1 #%2").arg(job.id).arg(job.attempt));
                },
            .error =
                [this](const QString& message) {
                    std::lock_guard lock(mutex);
                    errors.append(message);
                },
        };
    }
    QStringList closedJobs()
    {
        std::lock_guard lock(mutex);
        return closed;
    }
};

// Holds the work at a point until the test lets it go on.
struct Hold {
    // Good for one stop: a promise can be set once, so a second wait() or letGo() on the same
    // object would throw. Work that stops three times needs three of them.
    std::promise<void> reached;
    std::promise<void> release;
    // The futures stand below their promises because members are initialised in the order of
    // declaration.
    std::shared_future<void> released = release.get_future().share();
    std::future<void> reachedDone = reached.get_future();

    void wait()
    {
        reached.set_value();
        released.wait();
    }
    bool waitReached()
    {
        return waitUntil([&] { return reachedDone.wait_for(0s) == std::future_status::ready; });
    }
    void letGo() { release.set_value(); }
};

// Runs until its stop is requested, then ends as a stopped recognition does.
QString workUntilStopped(std::stop_token stop, std::atomic<int>& started)
{
    // Counted before the wait, so a test that sees the count knows the work is under way and can
    // be stopped.
    ++started;
    std::mutex mutex;
    std::condition_variable_any wake;
    std::unique_lock lock(mutex);
    // The condition is constantly false and nobody notifies, so the stop request is what ends this
    // wait.
    wake.wait(lock, stop, [] { return false; });
    throw CancelledError();
}

// The renewal falls due at a third of the table's 60 s lease. The idle pause is also the step by
// which tests move the clock to make an idle worker look again.
const Worker::Options kOptions{.idlePause = 1s, .leaseRenewal = 20s, .retry = {.maxAttempts = 3}};

// The clock and the record belong to the fixture and so outlive the workers, which are local to
// the test bodies and refer to both.
class LeasedJobWorkerTest : public ::testing::Test {
protected:
    QString database() const { return folder.file("jobs.sqlite"); }

    test::TemporaryFolder folder;
    ManualClock clock{kStart};
    Told told;
};

} // namespace

TEST_F(LeasedJobWorkerTest, AFailingJobIsTriedAgainAfterGrowingDelaysThenGivenUp)
{
    TableJobs jobs(database());
    jobs.add("a");
    Worker worker(
        jobs, clock,
        [](const TableJob&, std::stop_token, const std::function<void()>&) -> QString {
            throw Error(QStringLiteral("The file is missing."));
        },
        kOptions, told.events());
    worker.start();

    // The row each time the worker has looked at the table and waits again: due 2 s after the first
    // failure, 4 s after the second, and never again after the third.
    const QString error = QStringLiteral(" - The file is missing.");
    // One row per second. The second try runs at 2 s and fails, so it is due at 2 + 4 = 6 s; the
    // third runs at 6 s and leaves 6 + 8 = 14 s in the row, though it is given up.
    const QStringList rows{"pending 1 2" + error, "pending 1 2" + error, "pending 2 6" + error,
                           "pending 2 6" + error, "pending 2 6" + error, "pending 2 6" + error,
                           "failed 3 14" + error, "failed 3 14" + error, "failed 3 14" + error};
    for (qsizetype second = 0; second < rows.size(); ++second) {
        // Once the worker sleeps for its idle pause, it has finished with the table for this
        // second. Reading or advancing earlier would race with it.
        ASSERT_TRUE(clock.waitUntilAsleep(kOptions.idlePause)) << "at " << second << " s";
        EXPECT_EQ(jobs.row("a"), rows[second]) << "at " << second << " s";
        clock.advance(1s);
    }
    worker.stop();
    // An attempt counts as closed when it fails too, not just at the job's last one.
    EXPECT_EQ(told.closedJobs(), (QStringList{"a #1", "a #2", "a #3"}));
    EXPECT_TRUE(told.errors.isEmpty()) << "a job's failure is recorded, not reported";
}

TEST_F(LeasedJobWorkerTest, AHeartbeatKeepsTheLeaseOnceARenewalIsDue)
{
    TableJobs jobs(database());
    jobs.add("a");
    Hold first, second, third;
    Worker worker(
        jobs, clock,
        [&](const TableJob& job, std::stop_token, const std::function<void()>& heartbeat) {
            for (Hold* hold : {&first, &second, &third}) {
                hold->wait();
                heartbeat();
            }
            return "read " + job.id;
        },
        kOptions, told.events());
    worker.start();

    // Leased for 60 s; renewed from the moved clock at the first heartbeat 20 s or more after the last.
    const std::pair<std::chrono::seconds, const char*> steps[] = {
        {30s, "leased 1 0 90 -"},       // renewed at 30 s
        {15s, "leased 1 0 90 -"},       // 45 s: not due before 50 s
        {40s, "complete 1 0 - read a"}, // 85 s: renewed, so still the job's when it completes
    };
    Hold* holds[] = {&first, &second, &third};
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(holds[step]->waitReached());
        // Moved while the work is held, so the heartbeat that follows sees the new time. At 45 s
        // just 15 s have passed since the renewal at 30 s, so the end stays at 90 s.
        clock.advance(steps[step].first);
        holds[step]->letGo();
        // Reaching the next hold proves that the heartbeat has returned and the row is settled.
        // After the last one there is no further hold, so the closed job is awaited instead.
        if (step < 2)
            ASSERT_TRUE(holds[step + 1]->waitReached());
        else
            ASSERT_TRUE(waitUntil([&] { return told.closedJobs().size() == 1; }));
        EXPECT_EQ(jobs.row("a"), steps[step].second) << "step " << step;
    }
    worker.stop();
}

TEST_F(LeasedJobWorkerTest, ALeaseThatRunsOutIsLeasedAgainAndTheLateResultIsDropped)
{
    TableJobs jobs(database());
    jobs.add("a");
    Hold hold;
    Worker worker(
        jobs, clock,
        [&](const TableJob& job, std::stop_token, const std::function<void()>&) {
            hold.wait();
            return "read " + job.id;
        },
        kOptions, told.events());
    worker.start();
    ASSERT_TRUE(hold.waitReached());

    // Another worker of the same table, as after the first one hung; it sees the lease only once it ran out.
    TableJobs other(database());
    clock.advance(59s);
    // At 59 s the lease to 60 s still holds; one second later it has run out and the job can be
    // taken.
    EXPECT_FALSE(other.leaseNext(clock.now()).has_value());
    clock.advance(1s);
    const std::optional<TableJob> again = other.leaseNext(clock.now());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->attempt, 2);

    hold.letGo();
    // The first attempt is reported as closed although its result was not written, because its
    // token no longer matches the row.
    ASSERT_TRUE(waitUntil([&] { return told.closedJobs() == QStringList{"a #1"}; }));
    worker.stop();
    // Still the second lease, which was taken at 60 s and so ends at 120 s, with no result from
    // the first.
    EXPECT_EQ(jobs.row("a"), "leased 2 0 120 -");
}

// Pausing or stopping the worker stops the job under way through its stop token and gives it back with
// its attempt uncounted; a paused worker leases nothing until it is resumed.
TEST_F(LeasedJobWorkerTest, PausingOrStoppingCancelsTheRunningJobAndGivesItBack)
{
    for (const bool pause : {true, false}) {
        SCOPED_TRACE(pause ? "pause" : "stop");
        // A table for each case, since both add a job with the same id.
        TableJobs jobs(folder.file(pause ? "paused.sqlite" : "stopped.sqlite"));
        jobs.add("a");
        ManualClock clock(kStart); // each case from the start
        std::atomic<int> started{0};
        Worker worker(
            jobs, clock,
            [&](const TableJob& job, std::stop_token stop, const std::function<void()>&) {
                // The first run waits to be cancelled. The second, after the worker is resumed,
                // finishes at once.
                if (started == 0)
                    return workUntilStopped(stop, started);
                ++started;
                return "read " + job.id;
            },
            kOptions);
        worker.start();
        ASSERT_TRUE(waitUntil([&] { return started == 1; }));
        EXPECT_EQ(jobs.row("a"), "leased 1 0 60 -");

        if (!pause) {
            worker.stop();
            EXPECT_FALSE(worker.isRunning());
            // Read without waiting, as stop() returns after the job has been given back. Pausing
            // returns sooner, so the row is polled for below.
            EXPECT_EQ(jobs.row("a"), "pending 0 0 - -");
            continue;
        }
        EXPECT_TRUE(worker.setPaused(true));
        EXPECT_FALSE(worker.setPaused(true)) << "already paused";
        ASSERT_TRUE(waitUntil([&] { return jobs.row("a") == "pending 0 0 - -"; }))
            << jobs.row("a").toStdString();
        // Lets the worker wake and go back to sleep three times while a job is due, so a lease
        // taken in spite of the pause would show.
        for (int second = 0; second < 3; ++second) {
            ASSERT_TRUE(clock.waitUntilAsleep(kOptions.idlePause));
            clock.advance(1s);
        }
        ASSERT_TRUE(clock.waitUntilAsleep(kOptions.idlePause));
        EXPECT_EQ(jobs.row("a"), "pending 0 0 - -") << "nothing leased while paused";
        EXPECT_EQ(started, 1);

        EXPECT_TRUE(worker.setPaused(false));
        clock.advance(1s);
        // Attempt 1, not 2: the cancelled run was taken off the count when the job was given back.
        ASSERT_TRUE(waitUntil([&] { return jobs.row("a") == "complete 1 0 - read a"; }))
            << jobs.row("a").toStdString();
        worker.stop();
    }
}

TEST_F(LeasedJobWorkerTest, AJobLeftByAnAbandonedWorkerIsTakenAgainAndTheOldWorkerTouchesNothing)
{
    auto jobs = std::make_unique<TableJobs>(database());
    jobs->add("a");
    // The work ignores the stop until the test lets it go on, as a library call that cannot be stopped.
    Hold hold;
    // The work function takes over the one strong reference, so the weak one expires when the last
    // copy of that function is gone. This tells the test that the old thread has let go of its
    // work.
    auto held = std::make_shared<int>(0);
    const std::weak_ptr<int> heldByThread = held;
    auto worker = std::make_unique<Worker>(
        *jobs, clock,
        [&hold, held = std::move(held)](const TableJob& job, std::stop_token, const std::function<void()>&) {
            hold.wait();
            return "late " + job.id;
        },
        kOptions, told.events());
    worker->start();
    ASSERT_TRUE(hold.waitReached());

    QObject context;
    bool stopped = false;
    // The work ignores its stop token, so the 100 ms run out and the worker is abandoned. The call
    // itself returns at once and the callback reports the end later.
    worker->stop(100ms, &context, [&] { stopped = true; });
    EXPECT_FALSE(stopped) << "the caller does not wait";
    ASSERT_TRUE(waitUntil([&] { return stopped; }));
    EXPECT_FALSE(worker->isRunning());
    EXPECT_TRUE(JobWorkerThread::workerAbandoned());
    // The lease is left as it was, because nothing could give the job back while its work was
    // still running.
    EXPECT_EQ(jobs->row("a"), "leased 1 0 60 -");

    // The owner and the table it lent are gone before the old work goes on: it must touch neither.
    worker.reset();
    jobs.reset();
    TableJobs reopened(database());
    Worker next(
        reopened, clock,
        [](const TableJob& job, std::stop_token, const std::function<void()>&) { return "read " + job.id; },
        kOptions);
    next.start();
    // The clock has not moved, so the lease to 60 s cannot have run out; the new worker's start
    // freed it. The abandoned run stays counted, which makes this attempt 2.
    ASSERT_TRUE(waitUntil([&] { return reopened.row("a") == "complete 2 0 - read a"; }))
        << "given back at the start, not when the lease runs out: " << reopened.row("a").toStdString();
    // Let go after the new result is stored, so a write by the old thread would show as "late a".
    // Its end is awaited before the last checks, or such a write could come after them.
    hold.letGo();
    ASSERT_TRUE(waitUntil([&] { return heldByThread.expired(); })) << "the old thread ended";
    next.stop();
    EXPECT_EQ(reopened.row("a"), "complete 2 0 - read a");
    EXPECT_EQ(told.closedJobs(), QStringList{}) << "the abandoned worker told nothing";
}
