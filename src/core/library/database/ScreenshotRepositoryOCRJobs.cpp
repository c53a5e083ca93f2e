#include "core/library/database/ScreenshotRepository.h"

#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include "core/common/Uuid.h"
#include "core/library/OCRJob.h"
#include "core/library/OCRState.h"
#include "core/library/database/StoredImageRow.h"

#include <cmath>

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
    if (changed != 1)
        return false;
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = ?, token = NULL, leaseUntil = NULL, error = ? WHERE revisionID = ?"),
        jobState, error, revisionID.toUpper());
    return true;
}

std::optional<OCRJob> ScreenshotRepository::leaseOCRJob(SqliteConnection& connection, Timestamp now,
                                                        const QString& root)
{
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = CASE WHEN attempt >= 3 THEN 'failed' ELSE 'pending' END,\n"
            "    token = NULL, leaseUntil = NULL, error = 'Previous OCR worker stopped before "
            "completion.'\nWHERE state = 'leased' AND leaseUntil <= ?;"),
        now.unixSeconds);
    connection.run(QStringLiteral(
        "UPDATE revisions SET ocrState = 'failed', ocrError = 'OCR interrupted repeatedly. Retry "
        "when ready.'\nWHERE id IN (SELECT revisionID FROM ocr_jobs WHERE state = 'failed') AND "
        "ocrState = 'queued';"));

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
    job.attempt = next.int64(1) + 1;
    job.screenshotID = next.text(2).toUpper();
    job.url = StoredImageRow::joinStoredPath(root, next.text(3));
    job.token = Uuid::newText();
    next.reset();

    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = 'leased', attempt = attempt + 1, token = ?, leaseUntil = ? "
            "WHERE revisionID = ?"),
        job.token, now.unixSeconds + kOCRLeaseSeconds, job.revisionID);
    return job;
}

void ScreenshotRepository::renewOCRLease(SqliteConnection& connection, const OCRJob& job, Timestamp now)
{
    connection.run(
        QStringLiteral("UPDATE ocr_jobs SET leaseUntil = ? WHERE revisionID = ? AND token = ? AND state = "
                       "'leased' AND leaseUntil > ?"),
        now.unixSeconds + kOCRLeaseSeconds, job.revisionID, job.token, now.unixSeconds);
}

void ScreenshotRepository::finishOCRJob(SqliteConnection& connection, const OCRJob& job, Timestamp now,
                                        bool release, const std::optional<QString>& text,
                                        const std::optional<QString>& error)
{
    const bool stillOurs =
        connection
            .scalarInt64(
                QStringLiteral(
                    "SELECT EXISTS(SELECT 1 FROM ocr_jobs j JOIN revisions r ON r.id = j.revisionID\n"
                    "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                    "WHERE s.trashedAt IS NULL AND s.mediaKind = 'image' AND j.revisionID = ? AND "
                    "j.token = ? AND j.state = 'leased' AND j.leaseUntil > ?)"),
                job.revisionID, job.token, now.unixSeconds)
            .value_or(0) != 0;
    if (!stillOurs)
        return;

    OCRJobState state;
    if (release)
        state = OCRJobState::pending;
    else if (text)
        state = OCRJobState::complete;
    else
        state = job.attempt < kOCRMaxAttempts ? OCRJobState::pending : OCRJobState::failed;
    const double availableAt =
        release ? now.unixSeconds : now.unixSeconds + std::pow(2.0, double(job.attempt));
    const OCRState revisionState = text                           ? OCRState::complete
                                   : state == OCRJobState::failed ? OCRState::failed
                                                                  : OCRState::queued;
    connection.run(
        QStringLiteral(
            "UPDATE ocr_jobs SET state = ?, availableAt = ?, error = ?, token = NULL, leaseUntil = "
            "NULL,\n    attempt = attempt - ? WHERE revisionID = ?;"),
        ocrJobStateRawValue(state), availableAt, error, release ? 1 : 0, job.revisionID);
    connection.run(
        QStringLiteral("UPDATE revisions SET ocrText = ?, ocrState = ?, ocrError = ? WHERE id = ?;"),
        text.value_or(QString()), ocrStateRawValue(revisionState), error, job.revisionID);
}

void ScreenshotRepository::retryOCRJob(SqliteConnection& connection, const QString& screenshotID)
{
    const qint64 changed =
        connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'pending', attempt = 0, availableAt = 0, "
                                      "error = NULL, token = NULL, "
                                      "leaseUntil = NULL\nWHERE revisionID = (SELECT activeRevisionID FROM "
                                      "screenshots WHERE id = ? AND "
                                      "trashedAt IS NULL) AND state IN ('failed', 'cancelled');"),
                       screenshotID.toUpper());
    if (changed > 0)
        connection.run(
            QStringLiteral("UPDATE revisions SET ocrState = 'queued', ocrError = NULL WHERE id = (SELECT "
                           "activeRevisionID FROM screenshots WHERE id = ? AND trashedAt IS NULL)"),
            screenshotID.toUpper());
}

OCRQueueStatus ScreenshotRepository::ocrJobCounts(SqliteConnection& connection)
{
    OCRQueueStatus status;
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
