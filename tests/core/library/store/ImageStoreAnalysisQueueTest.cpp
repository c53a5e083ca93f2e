/*
 * Runs the store's queue of AI analysis jobs through its states: a job is queued as pending for a
 * revision, claimed under a 300-second lease, then completed, failed or cancelled. Each test has a
 * fresh library in a temporary folder and a clock moved by hand, so queue order and lease ends are
 * exact. A token ties a job to one queuing: queuing the revision again changes it, and a worker
 * holding the old token can no longer write. Helpers read the tables directly, so stored rows are
 * checked as well as what the store's methods report.
 */
#include "core/ai/AnalysisError.h"
#include "core/ai/AnalysisResult.h"
#include "core/common/Uuid.h"
#include "core/common/UuidText.h"
#include "core/editing/ImageRenderer.h"
#include "core/library/StoredImage.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/store/AIJob.h"
#include "core/library/store/ImageStore.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteConnectionPool.h"
#include "support/ChildProcess.h"
#include "support/ImageStoreTestFiles.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"
#include "support/TestValues.h"

#include <QDir>
#include <QFile>
#include <csignal>
#include <gtest/gtest.h>
#include <optional>
#include <sys/wait.h>

using namespace tessary;
using test::column;
using test::kMay2024;
using test::pngOf;

namespace {

const QString kConnection = QStringLiteral("C0000000-0000-4000-8000-000000000001");
const QString kOtherConnection = QStringLiteral("C0000000-0000-4000-8000-000000000002");
// Compared in full with the error the store writes to the job, so a change of wording there has to
// be made here too.
const QString kOutside =
    QStringLiteral("The library names a file outside its own folder, so the file was not used.");
// Stored when a lease runs out before the job was completed, failed or cancelled; compared in full
// like the text above.
const QString kInterrupted =
    QStringLiteral("Analysis was interrupted. Retry explicitly to avoid duplicate provider charges.");

// A result that passes the store's check. "narwhal" stands only in the summary and "zeppelin" only
// in the metadata, so a search for either word shows which part was indexed. The source URL is
// left empty so that applying this result can be seen to keep the capture's own.
AnalysisResult receipt()
{
    return AnalysisResult{
        .schemaVersion = 1,
        .title = QStringLiteral("Hardware store receipt"),
        .summary = QStringLiteral("A receipt for a narwhal figurine and two lamps."),
        .category = ScreenshotCategory::receipt,
        .tags = {QStringLiteral("receipt"), QStringLiteral("März")},
        .entities = {QStringLiteral("Hardware store")},
        .uncertainties = {},
        .fileName = QStringLiteral("hardware-receipt"),
        .sourceApp = std::nullopt,
        .sourceURL = std::nullopt,
        .metadata = QList<AnalysisMetadataField>{{QStringLiteral("order"), QStringLiteral("zeppelin-4471")}},
    };
}

// Gives each test its own library, clock and store. The helpers default to kConnection; tests name
// kOtherConnection where the separation between connections matters.
class ImageStoreAnalysisQueue : public ::testing::Test {
protected:
    QString root() const { return folder.file("Library"); }
    // The store gets a pointer to the clock, not a copy, so advancing the clock in a test also
    // moves the store's time. The clock must therefore outlive the store.
    static ImageStore::Options options(ManualClock& clock)
    {
        ImageStore::Options options;
        options.clock = &clock;
        return options;
    }

    // A capture saved through the store; unless told otherwise its recognition has ended, so a job
    // queued for it is ready.
    StoredImage capture(bool recognised = true)
    {
        // Captures share the same picture size and date, so tests that depend on queue order
        // advance the clock between calls to enqueue, not between captures.
        StoredImage item = store.saveImage(pngOf(12, 8), "png", kMay2024, std::nullopt);
        if (recognised) {
            EXPECT_TRUE(store.recordOCRResult(item.id, item.revisionID.text(), "total 42", std::nullopt));
        }
        return item;
    }
    void enqueue(const StoredImage& item, const QString& connection = kConnection)
    {
        store.enqueueAnalysis(connection, item.id, item.revisionID.text());
    }
    // Claims for kConnection at the clock's present time. With nothing to claim it records a
    // failure and returns an empty job, so the test goes on and its later checks fail as well
    // instead of reading an empty optional.
    AIJob claim()
    {
        std::optional<AIJob> job = store.claimNextAnalysis(kConnection, clock.now());
        if (!job) {
            ADD_FAILURE() << "nothing to claim";
            return AIJob{};
        }
        return *job;
    }
    // The revision's job as "state|token|error|leaseUntil", NULL as "<null>".
    QString jobOf(const QString& revisionID)
    {
        // Goes to the table and not through the store's own state methods, so the token and the
        // lease can be compared too. A revision without a row gives "<no job>", which differs from
        // a job in any state.
        return store.prepare().database().read([&](SqliteConnection& c) {
            SqliteStatement row = c.prepare(
                "SELECT state, token, coalesce(error, '<null>'), coalesce(leaseUntil, '<null>') FROM ai_jobs "
                "WHERE revisionID = ?");
            row.bindAll(revisionID);
            return row.step() ? QStringList{row.text(0), row.text(1), row.text(2), row.text(3)}.join('|')
                              : QStringLiteral("<no job>");
        });
    }
    QString jobOf(const StoredImage& item) { return jobOf(item.revisionID.text()); }
    // Writes to the tables past the store's methods, to set up rows that those methods would not
    // produce. Values are bound in the order of the question marks.
    template <class... Args> void sql(const QString& statement, const Args&... args)
    {
        store.prepare().database().write([&](SqliteConnection& c) { c.run(statement, args...); });
    }
    // One field of jobOf: 0 the state, 1 the token, 2 the error, 3 the lease's end.
    QString jobField(const StoredImage& item, int field) { return jobOf(item).section('|', field, field); }
    QString state(const StoredImage& item) { return jobField(item, 0); }
    // Every row of the table, each column's text in order joined by "|" (NULL as "<null>"), leaving out
    // the columns whose names start with the prefix.
    QStringList rowsOf(const QString& table, const QString& skippedPrefix = "-")
    {
        // The column names come from the table itself, so a column added later is compared without
        // a change here. The default prefix "-" starts no ordinary column name and so leaves
        // nothing out.
        const QStringList names =
            column(store, "SELECT name FROM pragma_table_info('" + table + "') WHERE name NOT LIKE '" +
                              skippedPrefix + "%' ORDER BY cid");
        // quote() puts text in quotation marks and leaves numbers bare, so a value that changed
        // its type between two snapshots shows up as a difference.
        QStringList quoted;
        for (const QString& name : names)
            quoted.append("coalesce(quote(" + name + "), '<null>')");
        return column(store, "SELECT " + quoted.join(" || '|' || ") + " FROM " + table + " ORDER BY rowid");
    }
    // Ids come in the order the search returns them; a test that expects several hits sorts both
    // sides first.
    QStringList found(const QString& query)
    {
        QStringList ids;
        for (const LibrarySearchResult& hit : store.search(LibrarySearchRequest{.query = query}))
            ids.append(hit.id());
        return ids;
    }

    // Members are built in this order and destroyed in reverse: the store needs the clock and the
    // folder when it is built, and goes away before either of them.
    ManualClock clock{kMay2024};
    test::TemporaryFolder folder;
    ImageStore store{root(), options(clock)};
};

} // namespace

TEST_F(ImageStoreAnalysisQueue, QueuingAgainReplacesTheJobWithAFreshToken)
{
    const StoredImage item = capture();
    enqueue(item);
    const QString first = jobField(item, 1);
    // Without this step both queuings would carry the same time, and the check of createdAt below
    // could not tell a replaced row from one left as it was.
    clock.advance(std::chrono::seconds(10));
    enqueue(item);

    // A revision has at most one job row; the second queuing takes the place of the first instead
    // of adding to it.
    EXPECT_EQ(column(store, "SELECT count(*) FROM ai_jobs"), QStringList{"1"});
    const QString second = jobField(item, 1);
    EXPECT_TRUE(Uuid::isCanonicalText(first) && Uuid::isCanonicalText(second))
        << first.toStdString() << " " << second.toStdString();
    EXPECT_NE(second, first);
    EXPECT_EQ(jobOf(item), "pending|" + second + "|<null>|<null>");
    // Times are stored as seconds and read back with one decimal, hence the 'f', 1 format. The
    // value is that of the second queuing, 10 seconds after the start.
    EXPECT_EQ(column(store, "SELECT createdAt FROM ai_jobs"),
              QStringList{QString::number(kMay2024.unixSeconds + 10, 'f', 1)});

    // The claim leases the job as it was queued last, under the store's library root.
    const AIJob job = claim();
    EXPECT_EQ(job, (AIJob{.screenshotID = item.id,
                          .revisionID = item.revisionID.text(),
                          .token = second,
                          .connectionID = kConnection,
                          .url = item.url.toString(),
                          .ocr = "total 42"}));
    // Claiming keeps the token and sets the lease's end to the claim time plus 300 seconds. The
    // clock has stood still since the second queuing, so that is 310 seconds after the start.
    EXPECT_EQ(jobOf(item),
              "running|" + second + "|<null>|" + QString::number(clock.now().unixSeconds + 300, 'f', 1));
}

TEST_F(ImageStoreAnalysisQueue, QueuingWhileRunningLeavesTheEarlierWorkerWithoutEffect)
{
    const StoredImage item = capture();
    enqueue(item);
    // This copy keeps the token of the first queuing, which the next line makes out of date
    // although the job was running.
    const AIJob stale = claim();
    enqueue(item);
    const QString requeued = jobOf(item);
    ASSERT_TRUE(requeued.startsWith("pending|")) << requeued.toStdString();

    // Completion reports the lost job by returning false, while failAnalysis returns nothing, so
    // its lack of effect can be seen only in the row. The new pending job must survive both calls
    // with its token unchanged.
    EXPECT_FALSE(store.completeAnalysis(stale, receipt(), "Provider", "model-1", clock.now(), true));
    store.failAnalysis(stale, "The provider refused the request.");
    EXPECT_EQ(jobOf(item), requeued);
    EXPECT_EQ(column(store, "SELECT count(*) FROM analyses"), QStringList{"0"});
    EXPECT_EQ(column(store, "SELECT aiSummary || '|' || coalesce(aiJSON, '<null>') FROM revisions"),
              QStringList{"|<null>"});
    // The stale completion asked for the description to be applied to the capture, so an unchanged
    // title shows that this part was held back too.
    EXPECT_EQ(store.loadImage(item.id)->title, item.title);

    // The new queuing is sent again and its result stands.
    const AIJob fresh = claim();
    EXPECT_NE(fresh.token, stale.token);
    EXPECT_TRUE(store.completeAnalysis(fresh, receipt(), "Provider", "model-1", clock.now(), true));
    EXPECT_EQ(state(item), "complete");
}

TEST_F(ImageStoreAnalysisQueue, QueuingACompletedRevisionKeepsTheEarlierAnalysis)
{
    const StoredImage item = capture();
    enqueue(item);
    const AIJob first = claim();
    ASSERT_TRUE(store.completeAnalysis(first, receipt(), "Provider", "model-1", clock.now(), false));
    // Sets the two completion times five minutes apart, so that ordering by completedAt below
    // gives a fixed result.
    clock.advance(std::chrono::minutes(5));
    enqueue(item);
    const AIJob second = claim();
    AnalysisResult again = receipt();
    again.summary = "A second look at the receipt.";
    ASSERT_TRUE(store.completeAnalysis(second, again, "Other provider", "model-2", clock.now(), false));

    // A row in analyses takes the job's token as its id. Because queuing again makes a new token,
    // the second completion adds a row and does not overwrite the first; the revision itself shows
    // the latest summary.
    EXPECT_EQ(
        column(store, "SELECT id || ' ' || provider || ' ' || model FROM analyses ORDER BY completedAt"),
        (QStringList{first.token + " Provider model-1", second.token + " Other provider model-2"}));
    EXPECT_EQ(store.loadImage(item.id)->aiSummary, again.summary);
}

TEST_F(ImageStoreAnalysisQueue, ClaimTakesTheOldestJobWhoseRecognitionEnded)
{
    const StoredImage waiting = capture(false);
    const StoredImage ready = capture();
    const StoredImage other = capture();
    // Queued at 0, 1 and 2 seconds: first the one still waiting for recognition, then another
    // connection's, then the ready one. The first claim must pass over two older jobs to reach the
    // third.
    enqueue(waiting);
    clock.advance(std::chrono::seconds(1));
    enqueue(other, kOtherConnection);
    clock.advance(std::chrono::seconds(1));
    enqueue(ready);

    EXPECT_EQ(claim().revisionID, ready.revisionID);
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt)
        << "recognition of the earlier capture is still queued, and the other job is another connection's";
    EXPECT_EQ(state(waiting), "pending");

    // An error in place of text also ends recognition, which frees the job that was queued first.
    ASSERT_TRUE(store.recordOCRResult(waiting.id, waiting.revisionID.text(), QString(), "No text found."));
    EXPECT_EQ(claim().revisionID, waiting.revisionID) << "failed recognition does not hold the job back";
    EXPECT_EQ(state(other), "pending");
}

TEST_F(ImageStoreAnalysisQueue, TheLeaseEndsAtExactlyThreeHundredSeconds)
{
    const StoredImage item = capture();
    enqueue(item);
    const AIJob job = claim();

    // The lease covers times before its end but not the end itself: 299.5 seconds after the claim
    // it holds, and the further half second brings it to exactly 300, where it no longer does.
    clock.advance(std::chrono::milliseconds(299'500));
    EXPECT_TRUE(store.isAnalysisLeaseValid(job, clock.now()));
    // A claim also looks for leases that have run out, whatever connection asks. This one comes
    // half a second early and must leave the job running.
    EXPECT_EQ(store.claimNextAnalysis(kOtherConnection, clock.now()), std::nullopt);
    EXPECT_EQ(state(item), "running");

    clock.advance(std::chrono::milliseconds(500));
    EXPECT_FALSE(store.isAnalysisLeaseValid(job, clock.now()));
    // Any connection's claim fails it; nothing is sent again.
    EXPECT_EQ(store.claimNextAnalysis(kOtherConnection, clock.now()), std::nullopt);
    // Expiry keeps the old lease end in the row, 300 seconds after the start, whereas failAnalysis
    // and cancelling clear it. The token stays as well.
    EXPECT_EQ(jobOf(item), "failed|" + job.token + "|" + kInterrupted + "|" +
                               QString::number(kMay2024.unixSeconds + 300, 'f', 1));
    EXPECT_EQ(store.analysisStates(),
              (QHash<UuidText, QString>{{item.revisionID, "Failed: " + kInterrupted}}));
    // The worker still holds the right token, but its job is no longer running, so a late result
    // is refused.
    EXPECT_FALSE(store.completeAnalysis(job, receipt(), "Provider", "model-1", clock.now(), true));
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
}

TEST_F(ImageStoreAnalysisQueue, AJobLeftRunningByAKilledProcessFailsAfterItsLeaseAndIsNeverResent)
{
    StoredImage item;
    {
        // This store is closed at the end of the block, and the fixture's own is not used until
        // the child is dead. An SQLite connection must not be carried across a fork, so the child
        // opens its own.
        ImageStore first(root(), options(clock));
        item = first.saveImage(pngOf(12, 8), "png", kMay2024, std::nullopt);
        ASSERT_TRUE(first.recordOCRResult(item.id, item.revisionID.text(), "total 42", std::nullopt));
        first.enqueueAnalysis(kConnection, item.id, item.revisionID.text());
    }
    const int status = test::inChildProcess([&] {
        ImageStore worker(root(), options(clock));
        // Returning 4 ends the child without the signal, so a failed claim shows up in the status
        // check below and is not mistaken for the kill.
        if (!worker.claimNextAnalysis(kConnection, clock.now()))
            return 4;
        ::raise(SIGKILL);
        return 0;
    });
    // SIGKILL cannot be caught, so the worker's store had no chance to tidy up: the running row
    // below is what the claim itself had already committed.
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;

    // The next process: the job is the dead worker's until its lease ends, then it fails.
    clock.advance(std::chrono::seconds(299));
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
    EXPECT_EQ(state(item), "running");
    clock.advance(std::chrono::seconds(1));
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
    EXPECT_EQ(state(item), "failed");
    EXPECT_EQ(jobField(item, 2), kInterrupted);
    // A failed job does not become ready again with time, however long the wait; only a new
    // queuing would send it.
    clock.advance(std::chrono::hours(1));
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
    EXPECT_EQ(state(item), "failed");
}

TEST_F(ImageStoreAnalysisQueue, TrashAndASavedEditCancelPendingAndRunningJobs)
{
    const StoredImage pending = capture();
    const StoredImage running = capture();
    const StoredImage edited = capture();
    const StoredImage trashedWhileRunning = capture();
    // The queuing order is not the order of capture. The two jobs that must be running go first, a
    // second apart, so that the two claims below take exactly these and leave the others pending.
    for (const StoredImage& item : {running, trashedWhileRunning, pending, edited}) {
        enqueue(item);
        clock.advance(std::chrono::seconds(1));
    }
    const AIJob first = claim();
    const AIJob second = claim();
    ASSERT_EQ(first.revisionID, running.revisionID);
    ASSERT_EQ(second.revisionID, trashedWhileRunning.revisionID);

    // Four ways into the cancelled state follow: trashing a pending job's capture, trashing a
    // running one's, saving an edit over the revision, and cancelling one revision by name.
    store.setTrashed(pending.id, true);
    store.setTrashed(trashedWhileRunning.id, true);
    const StoredImage saved = store.saveEditedImage(
        edited.id, edited.revisionID.text(),
        ImageEditRecipe{{ImageAnnotation{ImageAnnotation::Kind::redact, {1, 1}, {5, 5}, QString()}},
                        std::nullopt});
    store.cancelAnalyses(running.revisionID.text());

    EXPECT_EQ(store.analysisStates(),
              (QHash<UuidText, QString>{{pending.revisionID, "cancelled"},
                                        {running.revisionID, "cancelled"},
                                        {edited.revisionID, "cancelled"},
                                        {trashedWhileRunning.revisionID, "cancelled"}}));
    EXPECT_EQ(jobField(running, 2) + jobField(running, 3), "<null><null>") << "cancel clears the lease";
    EXPECT_FALSE(store.isAnalysisLeaseValid(first, clock.now()));
    // Trashing took the job away from its worker, so the result that arrives afterwards is refused
    // although the token was never replaced.
    EXPECT_FALSE(store.completeAnalysis(second, receipt(), "Provider", "model-1", clock.now(), true));
    // The edit has a revision of its own. The old revision's job is cancelled and not moved over,
    // so the new one starts without a job.
    EXPECT_EQ(jobOf(saved.revisionID.text()), "<no job>") << "nothing is queued for the edit";

    // Queuing a trashed capture or a replaced revision does nothing.
    enqueue(pending);
    enqueue(edited);
    EXPECT_EQ(store.analysisStates().value(pending.revisionID), "cancelled");
    EXPECT_EQ(store.analysisStates().value(edited.revisionID), "cancelled");
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
}

TEST_F(ImageStoreAnalysisQueue, CancellingWithoutARevisionCancelsEveryConnectionsQueue)
{
    const StoredImage a = capture();
    const StoredImage b = capture();
    const StoredImage done = capture();
    // Completed before the others are queued, so the claim inside the next statement can take only
    // this job.
    enqueue(done);
    ASSERT_TRUE(store.completeAnalysis(claim(), receipt(), "Provider", "model-1", clock.now(), false));
    enqueue(a);
    enqueue(b, kOtherConnection);
    // Leaves one job running and the other connection's pending, so the call below has to reach
    // both states and both connections.
    EXPECT_EQ(claim().revisionID, a.revisionID);

    store.cancelAnalyses();
    EXPECT_EQ(state(a), "cancelled");
    EXPECT_EQ(state(b), "cancelled");
    // Cancelling touches pending and running jobs only; finished work keeps its state.
    EXPECT_EQ(state(done), "complete");
}

TEST_F(ImageStoreAnalysisQueue, CountsAreOfActiveRevisionsOfUntrashedImagesOnly)
{
    // The first number counts pending jobs and the second running ones. A connection with no jobs
    // gives zeros, not an error.
    EXPECT_EQ(store.analysisCounts(kConnection), (AnalysisQueueCounts{0, 0}));
    const StoredImage running = capture();
    const StoredImage pending = capture();
    const StoredImage trashed = capture();
    const StoredImage edited = capture();
    const StoredImage other = capture();
    for (const StoredImage& item : {running, pending, trashed, edited}) {
        enqueue(item);
        clock.advance(std::chrono::seconds(1));
    }
    enqueue(other, kOtherConnection);
    // The result is not needed: the oldest of this connection's jobs is the one named running, and
    // it now holds a lease.
    claim();
    store.setTrashed(trashed.id, true);
    store.saveEditedImage(
        edited.id, edited.revisionID.text(),
        ImageEditRecipe{{ImageAnnotation{ImageAnnotation::Kind::redact, {1, 1}, {5, 5}, QString()}},
                        std::nullopt});
    // Left pending though the capture is trashed or the revision replaced, as a row from before the
    // triggers could be: neither is counted nor handed out.
    sql("UPDATE ai_jobs SET state = 'pending' WHERE revisionID IN (?, ?)", trashed.revisionID.text(),
        edited.revisionID.text());

    // This connection has four rows, one running and three set to pending. The trashed and the
    // replaced one are left out, which gives 1 and 1.
    EXPECT_EQ(store.analysisCounts(kConnection), (AnalysisQueueCounts{1, 1}));
    // The connection's id is matched whatever its letter case; the stored one is in capitals.
    EXPECT_EQ(store.analysisCounts(kOtherConnection.toLower()), (AnalysisQueueCounts{1, 0}));
    EXPECT_EQ(claim().revisionID, pending.revisionID);
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
    // Claiming moved the last countable job from pending to running, so the pair goes from 1 and 1
    // to 0 and 2.
    EXPECT_EQ(store.analysisCounts(kConnection), (AnalysisQueueCounts{0, 2}));
}

TEST_F(ImageStoreAnalysisQueue, StatesShowTheFailureTextAndEveryOtherStateBare)
{
    const StoredImage failed = capture();
    const StoredImage pending = capture();
    enqueue(failed);
    store.failAnalysis(claim(), "Analysis cancelled. Retry explicitly if needed.");
    enqueue(pending, kOtherConnection);

    // The states cover every connection's jobs in one map keyed by revision. A failed one carries
    // its error after "Failed: ", and a pending one is the bare state word.
    EXPECT_EQ(store.analysisStates(),
              (QHash<UuidText, QString>{
                  {failed.revisionID, "Failed: Analysis cancelled. Retry explicitly if needed."},
                  {pending.revisionID, "pending"}}));
    EXPECT_EQ(jobField(failed, 3), "<null>") << "a failure ends the lease";
}

TEST_F(ImageStoreAnalysisQueue, CompletionAppliesTheDescriptionToTheCaptureWhenAsked)
{
    const StoredImage kept = capture();
    const StoredImage replaced = capture();
    // With no WHERE clause this marks both captures, so each begins with a source URL, notes and
    // the favorite flag that completion could overwrite.
    sql("UPDATE screenshots SET sourceURL = 'https://old.example/page', notes = 'mine', favorite = 1");
    enqueue(kept);
    clock.advance(std::chrono::seconds(3));
    enqueue(replaced);
    const AIJob first = claim();
    const AIJob second = claim();
    ASSERT_TRUE(store.completeAnalysis(first, receipt(), "Provider", "model-1", clock.now(), true));
    // Differs from the first result in category and in having a source URL, so the pair shows both
    // outcomes: a result without a URL keeps the capture's, and one with a URL replaces it.
    AnalysisResult page = receipt();
    page.category = ScreenshotCategory::webPage;
    page.sourceURL = "https://shop.example/order/4471";
    ASSERT_TRUE(store.completeAnalysis(second, page, "Provider", "model-1", clock.now(), true));

    const StoredImage a = *store.loadImage(kept.id);
    EXPECT_EQ(a.title, "Hardware store receipt");
    EXPECT_EQ(a.tags, (QStringList{"receipt", "März"}));
    // Read as stored text, because the loaded list above would look the same if "ä" had been
    // written as an escape.
    EXPECT_EQ(column(store, "SELECT tags FROM screenshots WHERE id = '" + kept.id + "'"),
              QStringList{"[\"receipt\",\"März\"]"});
    EXPECT_EQ(a.category, "Receipt");
    EXPECT_EQ(a.sourceURL, "https://old.example/page");
    // Notes and the favorite flag are the user's own and stay as they were even when the
    // description is applied.
    EXPECT_EQ(a.notes, "mine");
    EXPECT_TRUE(a.favorite);
    EXPECT_EQ(a.aiSummary, receipt().summary);
    EXPECT_EQ(a.aiProvider, "Provider");
    EXPECT_EQ(a.aiModel, "model-1");
    EXPECT_EQ(a.aiDate, clock.now());
    EXPECT_EQ(a.analysis, receipt());

    const StoredImage b = *store.loadImage(replaced.id);
    EXPECT_EQ(b.category, "Web page");
    EXPECT_EQ(b.sourceURL, "https://shop.example/order/4471");
    EXPECT_EQ(state(kept), "complete");
    EXPECT_EQ(jobField(kept, 2) + jobField(kept, 3), "<null><null>");

    // The description and its metadata are searchable at once.
    QStringList both{kept.id, replaced.id};
    both.sort();
    for (const char* word : {"narwhal", "zeppelin"}) {
        QStringList hits = found(word);
        hits.sort();
        EXPECT_EQ(hits, both) << word;
    }
}

TEST_F(ImageStoreAnalysisQueue, CompletionWithoutMetadataChangesOnlyTheAnalysisRows)
{
    const StoredImage item = capture();
    sql("UPDATE screenshots SET sourceURL = 'https://old.example/page'");
    enqueue(item);
    const AIJob job = claim();
    // Both snapshots are taken after the claim, so whatever differs later comes from the
    // completion. Columns starting with "ai" are left out of the revision's because they are meant
    // to change.
    const QStringList captures = rowsOf("screenshots");
    const QStringList revisions = rowsOf("revisions", "ai");
    // Shows that the word is not found beforehand, so the hit at the end must come from the
    // analysis.
    EXPECT_TRUE(found("zeppelin").isEmpty());

    ASSERT_TRUE(store.completeAnalysis(job, receipt(), "Provider", "model-1", clock.now(), false));

    // Title, tags, category and source URL of the capture stay as they were, since the last
    // argument was false.
    EXPECT_EQ(rowsOf("screenshots"), captures);
    EXPECT_EQ(rowsOf("revisions", "ai"), revisions);
    const QString now = QString::number(clock.now().unixSeconds, 'f', 1);
    EXPECT_EQ(
        column(store,
               "SELECT aiSummary || '|' || aiProvider || '|' || aiModel || '|' || aiDate FROM revisions"),
        QStringList{receipt().summary + "|Provider|model-1|" + now});
    // The stored JSON is parsed again and compared as a value, so the check does not depend on how
    // the fields are ordered or spaced.
    EXPECT_EQ(AnalysisResult::fromJsonText(column(store, "SELECT aiJSON FROM revisions")[0].toUtf8()),
              receipt());
    EXPECT_EQ(
        column(store,
               "SELECT id || ' ' || revisionID || ' ' || connectionID || ' ' || completedAt FROM analyses"),
        QStringList{job.token + " " + job.revisionID + " " + kConnection + " " + now});
    // The history row and the revision hold the same JSON text; SQLite gives 1 for an equal
    // comparison.
    EXPECT_EQ(
        column(store, "SELECT resultJSON = aiJSON FROM analyses JOIN revisions ON revisions.id = revisionID"),
        QStringList{"1"});
    EXPECT_EQ(jobOf(item), "complete|" + job.token + "|<null>|<null>");
    // Search finds the description although it was not applied to the capture: indexing does not
    // depend on the last argument.
    EXPECT_EQ(found("zeppelin"), QStringList{item.id});
    EXPECT_EQ(found("narwhal"), QStringList{item.id});
}

TEST_F(ImageStoreAnalysisQueue, AResultThatFailsTheCheckWritesNothing)
{
    const StoredImage item = capture();
    enqueue(item);
    const AIJob job = claim();
    const QString running = jobOf(item);
    AnalysisResult invalid = receipt();
    // One character over the summary's limit of 1200, the smallest excess that must be refused.
    invalid.summary = QString(1201, QLatin1Char('x'));

    EXPECT_THROW(store.completeAnalysis(job, invalid, "Provider", "model-1", clock.now(), true),
                 AnalysisError);
    // The exception leaves the job running with its token and lease untouched. It is not failed on
    // the worker's behalf, so a caller that gives up has to call failAnalysis itself.
    EXPECT_EQ(jobOf(item), running);
    EXPECT_EQ(column(store, "SELECT count(*) FROM analyses"), QStringList{"0"});
    EXPECT_EQ(store.loadImage(item.id)->title, item.title);
    EXPECT_EQ(store.loadImage(item.id)->aiSummary, QString());
}

TEST_F(ImageStoreAnalysisQueue, ACorrectionIsCutToItsLimitAndCancelsTheJob)
{
    const StoredImage item = capture();
    enqueue(item);
    const AIJob job = claim();
    ASSERT_TRUE(store.completeAnalysis(job, receipt(), "Provider", "model-1", clock.now(), false));
    // The first job is complete and would not be cancelled, so a new pending one is queued for the
    // correction to act on.
    enqueue(item);
    // Each "é" is written as two code points, one character.
    const QString decomposed = QStringLiteral("e\u0301");
    // 1500 characters take 3000 UTF-16 units. The cut at 1200 characters keeps 2400 units; a cut
    // at 1200 units would leave only 600 characters.
    const QString text = decomposed.repeated(1500);

    // The id is passed in lower case to show that the capture is found whatever the letter case.
    store.updateAISummary(item.id.toLower(), item.revisionID.text(), text);

    const StoredImage after = *store.loadImage(item.id);
    EXPECT_EQ(after.aiSummary, decomposed.repeated(1200));
    EXPECT_EQ(after.analysis, receipt()) << "the model's description stays beside the correction";
    EXPECT_EQ(after.aiProvider, "Provider");
    EXPECT_EQ(state(item), "cancelled");
    // A correction changes the revision's summary but adds nothing to the history of analyses.
    EXPECT_EQ(column(store, "SELECT count(*) FROM analyses"), QStringList{"1"});
}

TEST_F(ImageStoreAnalysisQueue, ACorrectionOfATrashedCaptureIsNotStoredButItsJobIsCancelled)
{
    const StoredImage item = capture();
    // Trashed before the job exists, because queuing would do nothing from here on; that is why
    // the row below is inserted by hand.
    store.setTrashed(item.id, true);
    // A job the trash did not reach, as a row from before the trash trigger could be.
    sql("INSERT INTO ai_jobs(revisionID, connectionID, token, state, createdAt) VALUES (?, ?, ?, 'pending', "
        "0)",
        item.revisionID.text(), kConnection, Uuid::newText());

    store.updateAISummary(item.id, item.revisionID.text(), "Corrected by hand.");

    // The two effects are separate: the text is refused because the capture is in the trash, yet
    // the pending job is still cancelled and so cannot be sent.
    EXPECT_EQ(store.loadImage(item.id)->aiSummary, QString());
    EXPECT_EQ(state(item), "cancelled");
}

TEST_F(ImageStoreAnalysisQueue, AJobWhoseFileLiesOutsideTheLibraryFailsAndTheNextIsClaimed)
{
    const QString elsewhere = folder.file("elsewhere");
    QDir().mkpath(elsewhere);
    // Opens the library first, since a link can be made only in a folder that exists.
    store.prepare();
    ASSERT_TRUE(QFile::link(elsewhere, root() + "/Linked"));
    struct Case {
        const char* name;
        QString relativePath;
    };
    // Three ways out of the library. In the second, the first ".." undoes "Originals" and the next
    // leaves the library folder for its neighbour. The third looks like an inside path until the
    // link is followed, so comparing text alone would not catch it.
    const Case cases[] = {
        {"absolute", elsewhere + "/a.png"},
        {"leaving through ..", "Originals/../../elsewhere/a.png"},
        {"through a link", "Linked/a.png"},
    };
    std::vector<StoredImage> refused;
    for (const Case& c : cases) {
        const StoredImage item = capture();
        sql("UPDATE revisions SET relativePath = ? WHERE id = ?", c.relativePath, item.revisionID.text());
        enqueue(item);
        // Keeps the refused jobs older than the good one, so a single claim has to meet all three
        // before it reaches a job it can return.
        clock.advance(std::chrono::seconds(1));
        refused.push_back(item);
    }
    const StoredImage good = capture();
    enqueue(good);

    // One call both fails the three bad jobs and returns the fourth, so a bad path does not hold
    // up the queue behind it.
    const AIJob job = claim();
    EXPECT_EQ(job.revisionID, good.revisionID);
    EXPECT_EQ(job.url, good.url.toString());
    for (size_t i = 0; i < refused.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        EXPECT_EQ(store.analysisStates().value(refused[i].revisionID), "Failed: " + kOutside);
        EXPECT_EQ(jobField(refused[i], 3), "<null>") << "never leased";
    }
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
}

TEST_F(ImageStoreAnalysisQueue, ARowWhoseIdsAreNotUuidsIsPassedOver)
{
    const StoredImage odd = capture();
    const StoredImage good = capture();
    enqueue(odd);
    clock.advance(std::chrono::seconds(1));
    enqueue(good);
    // The older job gets the broken token, so the claim meets it before the good one.
    sql("UPDATE ai_jobs SET token = 'not-a-token' WHERE revisionID = ?", odd.revisionID.text());

    EXPECT_EQ(claim().revisionID, good.revisionID);
    EXPECT_EQ(store.claimNextAnalysis(kConnection, clock.now()), std::nullopt);
    // Unlike a job with a path outside the library, this row is not failed: it keeps its state and
    // token, and later claims skip it again.
    EXPECT_EQ(jobOf(odd), "pending|not-a-token|<null>|<null>");
}
