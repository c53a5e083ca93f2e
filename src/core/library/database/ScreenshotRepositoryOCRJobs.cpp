/*
 * Keeps the text-recognition queue and the recognition fields of the revisions in step. A worker
 * leases a pending job, may renew the lease, and closes it with text, an error or a release. Each
 * lease carries a fresh token, and closing is refused unless token, expiry time, active revision
 * and trash state still fit, so a late worker cannot overwrite newer state. Most changes touch
 * ocr_jobs and revisions in separate statements, which is why the caller's transaction has to
 * enclose each call.
 */
#include "core/library/database/ScreenshotRepository.h"

#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include "core/common/Uuid.h"
#include "core/jobs/JobRetry.h"
#include "core/library/OCRJob.h"
#include "core/library/OCRState.h"
#include "core/library/database/StoredImageRow.h"

#include <limits>

// The text-recognition statements: results written on a revision and the ocr_jobs queue.

namespace tessary {

bool ScreenshotRepository::writeOCRResult(SqliteConnection& connection, const QString& text,
                                          const std::optional<QString>& error, const QString& screenshotID,
                                          const QString& revisionID)
{
    const QString revisionState = ocrStateRawValue(error ? OCRState::failed : OCRState::complete);
    const QString jobState = ocrJobStateRawValue(error ? OCRJobState::failed : OCRJobState::complete);
    const qint64 changed = connection.run(
        QStringLiteral(
            "UPDATE revisions SET ocrText = ?, ocrState = ?, ocrError = ? WHERE id = ? AND screenshotID = ? "
            "AND EXISTS(SELECT 1 FROM screenshots WHERE id = ? AND activeRevisionID = ? AND trashedAt IS "
            "NULL "
            "AND mediaKind = 'image')"),
        error ? QString() : text, revisionState, error, revisionID.toUpper(), screenshotID.toUpper(),
        screenshotID.toUpper(), revisionID.toUpper());
    // Nothing matched: the revision was replaced, the capture was trashed or is no image. The job
    // row is then left as it was.
    if (changed != 1)
        return false;
    // No token is asked for here. Clearing it ends a lease some worker may still hold, so that
    // worker's later finishOCRJob finds nothing to close and this result stands.
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = ?, token = NULL, leaseUntil = NULL, error = ? WHERE revisionID = ?"),
        jobState, error, revisionID.toUpper());
    return true;
}

namespace {

// Leases ending by `until` go back to the queue; a job interrupted for the third time is given up.
void reclaimOCRLeases(SqliteConnection& connection, double until)
{
    // The attempt was already counted when the job was leased, so a job stopped in its first or
    // second attempt returns to pending and one stopped in its third fails. The 3 has to agree
    // with kOCRMaxAttempts. availableAt is untouched, so a returned job is ready at once.
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = CASE WHEN attempt >= 3 THEN 'failed' ELSE 'pending' END,\n"
            "    token = NULL, leaseUntil = NULL, error = 'Previous OCR worker stopped before "
            "completion.'\nWHERE state = 'leased' AND leaseUntil <= ?;"),
        until);
    // Must follow the update above, whose newly failed jobs it carries over to their revisions.
    // Limiting it to queued revisions keeps the error text of those already marked failed.
    connection.run(QStringLiteral(
        "UPDATE revisions SET ocrState = 'failed', ocrError = 'OCR interrupted repeatedly. Retry "
        "when ready.'\nWHERE id IN (SELECT revisionID FROM ocr_jobs WHERE state = 'failed') AND "
        "ocrState = 'queued';"));
}

} // namespace

void ScreenshotRepository::reclaimAllOCRLeases(SqliteConnection& connection)
{
    // Infinity lies past every lease end, so leases still running match too. Their attempt stays
    // counted: a job on its third one fails here.
    reclaimOCRLeases(connection, std::numeric_limits<double>::infinity());
}

std::optional<OCRJob> ScreenshotRepository::leaseOCRJob(SqliteConnection& connection, Timestamp now,
                                                        const QString& root)
{
    // Done before the search, so that a job whose lease has just run out can be picked by this
    // same call.
    reclaimOCRLeases(connection, now.unixSeconds);

    SqliteStatement next = connection.prepare(QStringLiteral(
        "SELECT j.revisionID, j.attempt, r.screenshotID, r.relativePath FROM ocr_jobs j\n"
        "JOIN revisions r ON r.id = j.revisionID\n"
        "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
        "WHERE s.trashedAt IS NULL AND s.mediaKind = 'image' AND j.state = 'pending' AND j.availableAt <= ? "
        "ORDER BY j.availableAt, s.createdAt LIMIT 1"));
    next.bindAll(now.unixSeconds);
    if (!next.step())
        return std::nullopt;
    OCRJob job;
    job.revisionID = next.text(0).toUpper();
    // The number of the attempt now starting, equal to what the update below stores: a row with 0
    // gives 1.
    job.attempt = next.int64(1) + 1;
    job.screenshotID = next.text(2).toUpper();
    job.url = StoredImageRow::joinStoredPath(root, next.text(3));
    job.token = Uuid::newText();
    // Ends the read on ocr_jobs before the same table is updated; the columns needed have been
    // taken out by now.
    next.reset();

    // The state is not checked again, so the search and this update must share one write
    // transaction, or two workers could lease the same job.
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = 'leased', attempt = attempt + 1, token = ?, leaseUntil = ? "
            "WHERE revisionID = ?"),
        job.token, now.unixSeconds + kOCRLeaseSeconds, job.revisionID);
    return job;
}

void ScreenshotRepository::renewOCRLease(SqliteConnection& connection, const OCRJob& job, Timestamp now)
{
    // A lease ending exactly now counts as expired, matching the <= in reclaimOCRLeases. A renewal
    // that comes too late changes no row and reports nothing.
    connection.run(
        QStringLiteral("UPDATE ocr_jobs SET leaseUntil = ? WHERE revisionID = ? AND token = ? AND state = "
                       "'leased' AND leaseUntil > ?"),
        now.unixSeconds + kOCRLeaseSeconds, job.revisionID, job.token, now.unixSeconds);
}

namespace {

// Whether the job's lease is still its own, on an active, untrashed image.
bool holdsOCRLease(SqliteConnection& connection, const OCRJob& job, Timestamp now)
{
    return connection
               .scalarInt64(
                   QStringLiteral(
                       "SELECT EXISTS(SELECT 1 FROM ocr_jobs j JOIN revisions r ON r.id = j.revisionID\n"
                       "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                       "WHERE s.trashedAt IS NULL AND s.mediaKind = 'image' AND j.revisionID = ? AND "
                       "j.token = ? AND j.state = 'leased' AND j.leaseUntil > ?)"),
                   job.revisionID, job.token, now.unixSeconds)
               .value_or(0) != 0;
}

// Checks no token itself, so callers must have passed holdsOCRLease in the same transaction.
void closeOCRLease(SqliteConnection& connection, const OCRJob& job, OCRJobState state, double availableAt,
                   bool release, const std::optional<QString>& text, const std::optional<QString>& error)
{
    const OCRState revisionState = text                           ? OCRState::complete
                                   : state == OCRJobState::failed ? OCRState::failed
                                                                  : OCRState::queued;
    // A release takes back the attempt that leasing added: 1 became 2 and is 1 again, whereas a
    // failure leaves it at 2.
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = ?, availableAt = ?, error = ?, token = NULL, leaseUntil = "
            "NULL,\n    attempt = attempt - ? WHERE revisionID = ?;"),
        ocrJobStateRawValue(state), availableAt, error, release ? 1 : 0, job.revisionID);
    connection.run(
        QStringLiteral("UPDATE revisions SET ocrText = ?, ocrState = ?, ocrError = ? WHERE id = ?;"),
        text.value_or(QString()), ocrStateRawValue(revisionState), error, job.revisionID);
}

} // namespace

void ScreenshotRepository::finishOCRJob(SqliteConnection& connection, const OCRJob& job, Timestamp now,
                                        bool release, const std::optional<QString>& text,
                                        const std::optional<QString>& error)
{
    // Text that is present but empty counts as success; only absent text is a failure.
    if (!release && !text) {
        failOCRJob(connection, job, now,
                   JobRetry{kOCRMaxAttempts}.afterFailure(job.attempt, error.value_or(QString()), now));
        return;
    }
    if (!holdsOCRLease(connection, job, now))
        return;
    const OCRJobState state = release ? OCRJobState::pending : OCRJobState::complete;
    const double availableAt =
        release ? now.unixSeconds : (now + JobRetry::delayAfter(job.attempt)).unixSeconds;
    closeOCRLease(connection, job, state, availableAt, release, text, error);
}

void ScreenshotRepository::failOCRJob(SqliteConnection& connection, const OCRJob& job, Timestamp now,
                                      const JobFailure& failure)
{
    if (!holdsOCRLease(connection, job, now))
        return;
    closeOCRLease(connection, job, failure.givenUp ? OCRJobState::failed : OCRJobState::pending,
                  failure.availableAt.unixSeconds, false, std::nullopt,
                  failure.error.isNull() ? std::nullopt : std::optional<QString>(failure.error));
}

void ScreenshotRepository::retryOCRJob(SqliteConnection& connection, const QString& screenshotID)
{
    // Pending, leased and complete jobs do not match, so a running worker keeps its lease. Zero
    // attempts grant the full number of tries again, and availableAt 0 sorts the job ahead of
    // those with later times.
    const qint64 changed =
        connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'pending', attempt = 0, availableAt = 0, "
                                      "error = NULL, token = NULL, "
                                      "leaseUntil = NULL\nWHERE revisionID = (SELECT activeRevisionID FROM "
                                      "screenshots WHERE id = ? AND "
                                      "trashedAt IS NULL) AND state IN ('failed', 'cancelled');"),
                       screenshotID.toUpper());
    // Without a job set back to pending, a revision marked queued would wait for work that is not
    // there.
    if (changed > 0)
        connection.run(
            QStringLiteral("UPDATE revisions SET ocrState = 'queued', ocrError = NULL WHERE id = (SELECT "
                           "activeRevisionID FROM screenshots WHERE id = ? AND trashedAt IS NULL)"),
            screenshotID.toUpper());
}

OCRQueueStatus ScreenshotRepository::ocrJobCounts(SqliteConnection& connection)
{
    OCRQueueStatus status;
    // Counts include jobs of trashed captures and replaced revisions, which leaseOCRJob skips, so
    // pending can stay above zero while nothing can be leased.
    SqliteStatement counts =
        connection.prepare(QStringLiteral("SELECT state, COUNT(*) AS count FROM ocr_jobs GROUP BY state"));
    while (counts.step()) {
        const std::optional<OCRJobState> state = ocrJobStateFromRawValue(counts.text(0));
        if (state == OCRJobState::pending)
            status.pending = counts.int64(1);
        else if (state == OCRJobState::leased)
            status.running = counts.int64(1);
        else if (state == OCRJobState::failed)
            status.failed = counts.int64(1);
    }
    return status;
}

} // namespace tessary
