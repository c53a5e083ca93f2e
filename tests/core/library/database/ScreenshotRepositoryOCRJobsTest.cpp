/*
 * Exercises the statements behind the text recognition queue, from a job's creation with its
 * capture to its end. Inserting a capture leaves a pending job for its revision; a lease marks it
 * taken under a token and counts an attempt; finishing with that token completes it, releases it,
 * or fails it for a later try. Time is passed in as plain seconds, so delays and lease expiry are
 * tested without waiting. The job and its revision carry separate states, and the tests check them
 * side by side.
 */
#include "core/common/Uuid.h"
#include "core/library/IngestManifest.h"
#include "core/library/OCRJob.h"
#include "support/LibraryDatabaseFixture.h"

#include <gtest/gtest.h>

using namespace tessary;
using test::kRoot;

namespace {

class OCRJobStatements : public ::testing::Test {
protected:
    void SetUp() override { library.open(); }

    // Inserts an image capture and returns its id. The number is padded to twelve digits, so
    // capture 5 has revision B0000000-0000-0000-0000-000000000005, which tests can write out.
    // createdAt decides the order among jobs that became available at the same time.
    QString addCapture(int n, double createdAt = 1000)
    {
        IngestManifest m;
        m.id = QStringLiteral("A0000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
        m.revisionID = QStringLiteral("B0000000-0000-0000-0000-%1").arg(n, 12, 10, QLatin1Char('0'));
        m.relativePath = QStringLiteral("Originals/2024/05/%1.png").arg(m.id);
        m.sha256 = QString(64, QLatin1Char('0'));
        m.width = m.height = 10;
        m.createdAt = Timestamp::fromUnixSeconds(createdAt);
        m.title = QStringLiteral("capture %1").arg(n);
        library.db().write([&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, m); });
        return m.id;
    }
    // Besides taking a job, this call first deals with leases that have run out, so it can change
    // rows even when it returns nullopt.
    std::optional<OCRJob> lease(double now)
    {
        return library.db().write([&](SqliteConnection& c) {
            return ScreenshotRepository::leaseOCRJob(c, Timestamp::fromUnixSeconds(now), kRoot);
        });
    }
    // The arguments choose the outcome: release puts the job back, an error counts as a failure,
    // and a text completes it. The token inside job must match the stored one, or nothing is
    // written.
    void finish(const OCRJob& job, double now, bool release, std::optional<QString> text,
                std::optional<QString> error)
    {
        library.db().write([&](SqliteConnection& c) {
            ScreenshotRepository::finishOCRJob(c, job, Timestamp::fromUnixSeconds(now), release, text, error);
        });
    }
    // "state attempt availableAt error" of the job, and "ocrState ocrError" of its revision.
    QString job(const QString& captureID)
    {
        // The availableAt column is a DOUBLE, so whole seconds print as 102.0. A capture with
        // several jobs gives one entry for each, joined by semicolons.
        return library
            .column(
                "SELECT j.state || ' ' || j.attempt || ' ' || j.availableAt || ' ' || coalesce(j.error, '-') "
                "|| ' | ' || "
                "r.ocrState || ' ' || coalesce(r.ocrError, '-') FROM ocr_jobs j JOIN revisions r ON r.id = "
                "j.revisionID WHERE r.screenshotID = ?",
                captureID)
            .join("; ");
    }
    OCRQueueStatus counts()
    {
        return library.db().read([](SqliteConnection& c) { return ScreenshotRepository::ocrJobCounts(c); });
    }

    test::LibraryDatabase library;
};

} // namespace

TEST_F(OCRJobStatements, LeasesTheEarliestReadyJobOfAnActiveImage)
{
    EXPECT_EQ(counts(), (OCRQueueStatus{0, 0, 0}));
    // The capture that should come second has the lower id and is inserted first, so neither id
    // order nor insertion order would pass.
    const QString later = addCapture(1, 2000), earlier = addCapture(2, 1000);
    // Created at 10, before the two eligible captures: if one of these were wrongly considered, it
    // would be leased first.
    const QString trashed = addCapture(3, 10), video = addCapture(4, 10), edited = addCapture(5, 10);
    library.run("UPDATE screenshots SET trashedAt = 1 WHERE id = ?", trashed);
    library.run("UPDATE screenshots SET mediaKind = 'video' WHERE id = ?", video);
    // An inactive revision with a pending job of its own.
    library.run("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height) VALUES "
                "('C0000000-0000-0000-0000-000000000001', ?, 'Revisions/x.png', 'd', 1, 1)",
                edited);
    // Completing the active revision's job leaves the inactive revision as the capture's one
    // pending job.
    library.run(
        "UPDATE ocr_jobs SET state = 'complete' WHERE revisionID = 'B0000000-0000-0000-0000-000000000005'");

    const std::optional<OCRJob> first = lease(5000);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->screenshotID, earlier) << "equal availability: the capture created first";
    EXPECT_EQ(first->attempt, 1);
    EXPECT_EQ(first->url, kRoot + "/Originals/2024/05/" + earlier + ".png");
    EXPECT_TRUE(Uuid::isCanonicalText(first->token));
    EXPECT_EQ(lease(5000)->screenshotID, later);
    EXPECT_EQ(lease(5000), std::nullopt) << "trashed, video and inactive revisions are never leased";
    EXPECT_EQ(counts(), (OCRQueueStatus{2, 2, 0}))
        << "the video and the inactive revision wait; the trashed one was cancelled";
}

TEST_F(OCRJobStatements, FailuresAreRetriedAfterTwoAndFourSecondsThenGivenUp)
{
    const QString id = addCapture(1);
    double now = 100;
    for (const char* expected :
         {"pending 1 102.0 no file | queued no file", "pending 2 106.0 no file | queued no file",
          "failed 3 114.0 no file | failed no file"}) {
        std::optional<OCRJob> leased = lease(now);
        ASSERT_TRUE(leased) << "at " << now;
        EXPECT_EQ(lease(now), std::nullopt) << "leased once";
        finish(*leased, now, false, std::nullopt, QString("no file"));
        EXPECT_EQ(job(id), expected);
        // The delay doubles with the attempt number: 1 << 1 is 2 seconds and 1 << 2 is 4. Failing
        // at 100, 102 and 106 gives 102, 106 and 114, so the probes are at 101.5, 105.5 and 113.5.
        EXPECT_EQ(lease(now + (1 << leased->attempt) - 0.5), std::nullopt) << "not ready before its delay";
        now += 1 << leased->attempt;
    }
    // Now is 114, past the last availableAt, so it is the failed state and no longer the delay
    // that holds the job back.
    EXPECT_EQ(lease(now + 100), std::nullopt);

    // A retry by hand takes the capture's id and starts over: attempts and availability return to
    // 0 and both errors are cleared.
    library.db().write([&](SqliteConnection& c) { ScreenshotRepository::retryOCRJob(c, id); });
    EXPECT_EQ(job(id), "pending 0 0.0 - | queued -");
}

TEST_F(OCRJobStatements, ReleaseGivesTheAttemptBackAndCompletionStoresTheText)
{
    const QString id = addCapture(1);
    const OCRJob released = *lease(50);
    finish(released, 60, true, std::nullopt, std::nullopt);
    EXPECT_EQ(job(id), "pending 0 60.0 - | queued -");

    const OCRJob leased = *lease(60);
    EXPECT_EQ(leased.attempt, 1);
    // Both leases are for the same revision, so the token is what tells this late result from the
    // current holder's.
    finish(released, 61, false, QString("stale worker"), std::nullopt);
    EXPECT_EQ(job(id), "leased 1 60.0 - | queued -") << "an old token writes nothing";
    finish(leased, 61, false, QString("hello text"), std::nullopt);
    // Finishing at 61 on attempt 1 moves availableAt by the same 2 seconds as a failure would. It
    // has no effect on a complete job.
    EXPECT_EQ(job(id), "complete 1 63.0 - | complete -");
    EXPECT_EQ(library.count("SELECT count(*) FROM screenshot_fts WHERE screenshot_fts MATCH 'hello'"), 1);

    library.db().write([&](SqliteConnection& c) { ScreenshotRepository::retryOCRJob(c, id); });
    EXPECT_EQ(job(id), "complete 1 63.0 - | complete -") << "a complete job is not retried";
}

TEST_F(OCRJobStatements, ExpiredLeasesAreReclaimedAndRenewalOnlyExtendsLiveOnes)
{
    const QString id = addCapture(1);
    const OCRJob first = *lease(0);
    library.db().write([&](SqliteConnection& c) {
        ScreenshotRepository::renewOCRLease(c, first, Timestamp::fromUnixSeconds(100));
    });
    // A lease lasts 120 seconds from the time given: renewed at 100 it ends at 220, where the
    // original would have ended at 120.
    EXPECT_EQ(library.column("SELECT leaseUntil FROM ocr_jobs"), QStringList{"220.0"});
    EXPECT_EQ(lease(219), std::nullopt) << "still leased";

    // The lease runs out: the next lease reclaims it and takes it again.
    const OCRJob second = *lease(220);
    EXPECT_EQ(second.attempt, 2);
    EXPECT_EQ(library.column("SELECT error FROM ocr_jobs"),
              QStringList{"Previous OCR worker stopped before completion."});
    library.db().write([&](SqliteConnection& c) {
        ScreenshotRepository::renewOCRLease(c, first, Timestamp::fromUnixSeconds(230));
    });
    // 340 is 220 plus 120. Had the first token been accepted at 230, this would read 350.
    EXPECT_EQ(library.column("SELECT leaseUntil FROM ocr_jobs"), QStringList{"340.0"})
        << "another token renews nothing";

    ASSERT_TRUE(lease(340)); // third attempt, left to run out as well
    // The third lease ended at 460 and used up the attempts, so this call marks the job and its
    // revision failed, each with its own message.
    EXPECT_EQ(lease(460), std::nullopt);
    EXPECT_EQ(
        job(id),
        "failed 3 0.0 Previous OCR worker stopped before completion. | failed OCR interrupted repeatedly. "
        "Retry when ready.");
}

TEST_F(OCRJobStatements, CompletingAfterTheCaptureWasTrashedWritesNothing)
{
    const QString id = addCapture(1);
    const OCRJob leased = *lease(10);
    // The trash trigger cancels a leased job too, so the result arriving at 12 finds no lease to
    // complete and the revision stays queued.
    library.run("UPDATE screenshots SET trashedAt = 11");
    finish(leased, 12, false, QString("text"), std::nullopt);
    EXPECT_EQ(job(id), "cancelled 1 0.0 - | queued -");
}

// The trash trigger cancels one capture's jobs. Planned without statistics, it walks every pending job
// of the library through the state index; a library that was closed once finds them by revision.
TEST_F(OCRJobStatements, TrashTriggerFindsJobsByRevisionAfterTheLibraryWasClosed)
{
    for (int n = 0; n < 300; ++n)
        addCapture(n);
    const QString trashed = addCapture(300);
    library.db().write([&](SqliteConnection& c) {
        ScreenshotRepository::setScreenshotTrashed(c, trashed, true, Timestamp::fromUnixSeconds(2000));
    });
    // SQLite loads planner statistics with the schema, so the plan has to come from connections
    // opened after the first ones were closed.
    library.open();

    // The statement is cut out of the stored trigger, so the plan checked is that of the real
    // trigger and not of a copy in this test.
    const QString trigger =
        library.column("SELECT sql FROM sqlite_schema WHERE name = 'trash_jobs'").join("");
    const qsizetype begin = trigger.indexOf("BEGIN ") + 6;
    QString statement = trigger.mid(begin, trigger.lastIndexOf(';') - begin);
    ASSERT_TRUE(statement.startsWith("UPDATE ocr_jobs")) << statement.toStdString();
    // new.id has a meaning only inside a trigger, so a parameter takes its place for the plan.
    statement.replace("new.id", "?");
    const QStringList plan = library.db().read([&](SqliteConnection& c) {
        SqliteStatement explained = c.prepare("EXPLAIN QUERY PLAN " + statement);
        explained.bind(1, "A0000000-0000-0000-0000-000000000001");
        QStringList details;
        while (explained.step())
            details.append(explained.text(3));
        return details;
    });
    EXPECT_TRUE(plan.filter("ocr_jobs_ready").isEmpty()) << plan.join("\n").toStdString();
    // SQLite creates this automatic index for the text primary key, so the search goes straight to
    // one revision's job.
    EXPECT_EQ(plan.filter("SEARCH ocr_jobs USING INDEX sqlite_autoindex_ocr_jobs_1 (revisionID=?)").size(), 1)
        << plan.join("\n").toStdString();
}
