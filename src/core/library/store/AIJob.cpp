/*
 * Keeps the analysis queue in the database and moves each job from pending to running and on to
 * complete, failed or cancelled. A worker's job starts with enqueue, is leased by claimNext and
 * ends in complete or fail, which act only while the row still carries the job's token and is
 * running. Cancelling changes the state and queuing again changes the token, so either one shuts
 * out a worker that is still busy. No state is held in memory between calls; the rows are the only
 * link between the methods.
 */
#include "core/library/store/AIJob.h"

#include "core/ai/AnalysisResult.h"
#include "core/ai/ScreenshotCategory.h"
#include "core/common/Uuid.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/database/StoredImageRow.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteStatement.h"

#include <utility>
#include <vector>

namespace tessary {

// claimNext writes the same sentence as a literal inside its SQL, so the two must be changed
// together.
const QString& AIJob::interruptedMessage()
{
    static const QString text =
        QStringLiteral("Analysis was interrupted. Retry explicitly to avoid duplicate provider charges.");
    return text;
}

void AIJob::enqueue(SqliteConnection& connection, const QString& connectionID, const QString& screenshotID,
                    const QString& revisionID, Timestamp now)
{
    // The values come from a SELECT, so a capture that fails the conditions yields no row and
    // nothing is inserted or replaced. On a conflict the old row is reused with its error and
    // lease cleared; the new token is what makes a worker holding the earlier one fail its later
    // checks.
    connection.run(
        QStringLiteral(
            "INSERT INTO ai_jobs(revisionID, connectionID, token, state, createdAt)\n"
            "SELECT activeRevisionID, ?, ?, 'pending', ? FROM screenshots\n"
            "WHERE id = ? AND activeRevisionID = ? AND mediaKind = 'image' AND trashedAt IS NULL\n"
            "ON CONFLICT(revisionID) DO UPDATE SET connectionID = excluded.connectionID, token = "
            "excluded.token, state = 'pending', createdAt = excluded.createdAt, error = NULL, leaseUntil = "
            "NULL;"),
        connectionID.toUpper(), Uuid::newText(), now.unixSeconds, screenshotID.toUpper(),
        revisionID.toUpper());
}

namespace {

// Ids the library wrote; anything else in their place is not a job that can be handed out.
bool isUuid(const QString& text)
{
    return !Uuid::parse(text).isNull();
}

} // namespace

std::optional<AIJob> AIJob::claimNext(SqliteConnection& connection, Timestamp now,
                                      const QString& connectionID, const QString& root)
{
    // This sweep covers the jobs of every connection, not just the one asking. The bound is
    // inclusive where isCurrent and complete ask for a lease strictly after now: a job claimed at
    // 1000 is leased until 1300, still counts at 1299, and at 1300 is both refused and failed
    // here.
    connection.run(
        QStringLiteral("UPDATE ai_jobs SET state = 'failed', error = 'Analysis was interrupted. Retry "
                       "explicitly to avoid duplicate provider charges.' WHERE state = 'running' "
                       "AND leaseUntil <= ?"),
        now.unixSeconds);

    const QString connectionText = connectionID.toUpper();
    std::optional<AIJob> claimed;
    // Jobs whose files would lie outside the library, by revision and token: failed once the scan ends.
    std::vector<std::pair<QString, QString>> outside;
    {
        // The join on activeRevisionID drops jobs for revisions that have since been replaced;
        // they stay pending but are not handed out. Jobs still waiting for recognition are left
        // for a later claim, because the job carries the recognised text with it.
        SqliteStatement next = connection.prepare(QStringLiteral(
            "SELECT j.*, r.screenshotID, r.relativePath, r.ocrText FROM ai_jobs j JOIN revisions r ON r.id = "
            "j.revisionID\n"
            "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
            "WHERE j.state = 'pending' AND j.connectionID = ? AND s.mediaKind = 'image' AND s.trashedAt IS "
            "NULL AND r.ocrState != 'queued'\n"
            "ORDER BY j.createdAt"));
        // Read row by row, without a limit: a job passed over must not hide the ones after it.
        next.bindAll(connectionText);
        const int screenshotColumn = next.columnIndex("screenshotID");
        const int revisionColumn = next.columnIndex("revisionID");
        const int tokenColumn = next.columnIndex("token");
        const int pathColumn = next.columnIndex("relativePath");
        const int ocrColumn = next.columnIndex("ocrText");
        // The claimed test comes first, so no further row is stepped to once a job is found.
        while (!claimed && next.step()) {
            AIJob job{
                .screenshotID = next.text(screenshotColumn),
                .revisionID = next.text(revisionColumn),
                .token = next.text(tokenColumn),
                .connectionID = connectionText,
                .url = {},
                .ocr = {},
            };
            // Such a row is not changed, so it stays pending and is passed over again by later
            // claims.
            if (!isUuid(job.screenshotID) || !isUuid(job.revisionID) || !isUuid(job.token))
                continue;
            try {
                job.url = LibraryPath::resolveRelativePath(next.text(pathColumn), root);
            } catch (const LibraryPathError&) {
                outside.emplace_back(job.revisionID, job.token);
                continue;
            }
            job.ocr = next.text(ocrColumn);
            claimed = std::move(job);
        }
    }
    // The select has gone out of scope by now, so the table is not updated under its open cursor.
    // This runs before the early return below, so the failures are recorded even when no job can
    // be claimed.
    for (const auto& [revisionID, token] : outside)
        connection.run(
            QStringLiteral("UPDATE ai_jobs SET state = 'failed', error = ? WHERE revisionID = ? AND "
                           "token = ? AND state = 'pending'"),
            ImageStoreError(ImageStoreError::Code::fileOutsideLibrary).message(), revisionID, token);
    if (!claimed)
        return std::nullopt;
    // The revision alone identifies the row, since the table holds one job per revision. The token
    // stays as read, and the worker must present it later.
    connection.run(
        QStringLiteral("UPDATE ai_jobs SET state = 'running', leaseUntil = ? WHERE revisionID = ?"),
        now.unixSeconds + kLeaseSeconds, claimed->revisionID);
    return claimed;
}

bool AIJob::isCurrent(SqliteConnection& connection, const AIJob& job, Timestamp now)
{
    // EXISTS gives 0 or 1, so a missing row, a changed token, an ended lease and a trashed capture
    // all come out alike as false.
    return connection
               .scalarInt64(
                   QStringLiteral(
                       "SELECT EXISTS(SELECT 1 FROM ai_jobs j JOIN revisions r ON r.id = j.revisionID\n"
                       "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                       "WHERE j.revisionID = ? AND j.token = ? AND j.state = 'running' AND j.leaseUntil > ?\n"
                       "AND s.trashedAt IS NULL AND s.mediaKind = 'image')"),
                   job.revisionID, job.token, now.unixSeconds)
               .value_or(0) != 0;
}

bool AIJob::complete(SqliteConnection& connection, const AIJob& job, Timestamp now,
                     const AnalysisResult& result, const QString& provider, const QString& model,
                     bool applyMetadata)
{
    // The same conditions as isCurrent, asked again right before writing because the job may have
    // been cancelled, queued anew or outlived its lease during the analysis. The check and the
    // writes below belong in one transaction, or a change between them could be overwritten.
    const bool current =
        connection
            .scalarInt64(
                QStringLiteral(
                    "SELECT EXISTS(SELECT 1 FROM ai_jobs j JOIN revisions r ON r.id = j.revisionID JOIN "
                    "screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = r.id\n"
                    "WHERE j.revisionID = ? AND j.token = ? AND j.state = 'running' AND j.leaseUntil > ? AND "
                    "s.trashedAt IS NULL AND s.mediaKind = 'image')"),
                job.revisionID, job.token, now.unixSeconds)
            .value_or(0) != 0;
    if (!current)
        return false;

    const QString json = QString::fromUtf8(result.toJsonText());
    // The token serves as the id of the history row. Each queuing makes a new one, so analysing a
    // revision again adds a row beside the earlier results.
    connection.run(
        QStringLiteral("INSERT INTO analyses(id, revisionID, connectionID, resultJSON, provider, model, "
                       "completedAt) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        job.token, job.revisionID, job.connectionID, json, provider, model, now.unixSeconds);
    connection.run(
        QStringLiteral("UPDATE revisions SET aiSummary = ?, aiJSON = ?, aiProvider = ?, aiModel = ?, "
                       "aiDate = ? WHERE id = ?"),
        result.summary, json, provider, model, now.unixSeconds, job.revisionID);
    // Title, tags and category are overwritten even if they were edited meanwhile; only the web
    // address falls back to the stored value, when the result's is null.
    if (applyMetadata)
        connection.run(QStringLiteral("UPDATE screenshots SET title = ?, tags = ?, category = ?, sourceURL = "
                                      "coalesce(?, sourceURL) WHERE id = ?"),
                       result.title, StoredImageRow::encodeTags(result.tags),
                       screenshotCategoryTitle(result.category), result.sourceURL, job.screenshotID);
    // Leaving the running state also makes a second complete with the same job return false. The
    // token need not be repeated here, as the check above has matched it.
    connection.run(
        QStringLiteral(
            "UPDATE ai_jobs SET state = 'complete', error = NULL, leaseUntil = NULL WHERE revisionID = ?"),
        job.revisionID);
    return true;
}

void AIJob::fail(SqliteConnection& connection, const QString& text, const AIJob& job)
{
    // The lease is not tested: a worker that overran it can still record its own error, as long as
    // no claim has swept the job first. After that the state is no longer running and the sweep's
    // message stays.
    connection.run(QStringLiteral("UPDATE ai_jobs SET state = 'failed', error = ?, leaseUntil = NULL WHERE "
                                  "revisionID = ? AND token = ? AND state = 'running'"),
                   text, job.revisionID, job.token);
}

void AIJob::cancel(SqliteConnection& connection, const std::optional<QString>& revisionID)
{
    const std::optional<QString> revision =
        revisionID ? std::optional<QString>(revisionID->toUpper()) : std::nullopt;
    // The revision is bound twice, once for the null test and once for the comparison. Without a
    // revision the first test is true for every row, so all pending and running jobs are
    // cancelled.
    connection.run(
        QStringLiteral("UPDATE ai_jobs SET state = 'cancelled', error = NULL, leaseUntil = NULL WHERE "
                       "state IN ('pending', 'running') AND (? IS NULL OR revisionID = ?)"),
        revision, revision);
}

QHash<UuidText, QString> AIJob::statuses(SqliteConnection& connection)
{
    QHash<UuidText, QString> statuses;
    // Sized once: a library's worth of jobs would otherwise be rehashed again and again as it grows.
    statuses.reserve(connection.scalarInt64(QStringLiteral("SELECT count(*) FROM ai_jobs")).value_or(0));
    SqliteStatement rows = connection.prepare(QStringLiteral("SELECT revisionID, state, error FROM ai_jobs"));
    // Nearly every row holds one of a few states: their texts are made once and shared.
    std::vector<std::pair<QByteArray, QString>> states;
    // The reference points into a vector that may reallocate when a new state is added, so it must
    // be copied before the next call, as the insert below does. The bytes are copied too, since a
    // column's view does not outlast the next step.
    const auto stateText = [&](QByteArrayView state) -> const QString& {
        for (const auto& [bytes, text] : states)
            if (bytes == state)
                return text;
        return states.emplace_back(state.toByteArray(), QString::fromUtf8(state)).second;
    };
    // The error column decides, not the state: an error of "timeout" shows as "Failed: timeout".
    // This works because enqueue, complete and cancel all set the error to NULL.
    while (rows.step())
        statuses.insert(UuidText::fromUtf8(rows.bytes(0)), rows.isNull(2)
                                                               ? stateText(rows.bytes(1))
                                                               : QStringLiteral("Failed: ") + rows.text(2));
    return statuses;
}

AnalysisQueueCounts AIJob::queueCounts(SqliteConnection& connection, const QString& connectionID)
{
    SqliteStatement rows = connection.prepare(
        QStringLiteral("SELECT j.state, COUNT(*) AS count FROM ai_jobs j\n"
                       "JOIN revisions r ON r.id = j.revisionID\n"
                       "JOIN screenshots s ON s.id = r.screenshotID AND s.activeRevisionID = j.revisionID\n"
                       "WHERE j.connectionID = ? AND j.state IN ('pending', 'running')\n"
                       "AND s.mediaKind = 'image' AND s.trashedAt IS NULL\n"
                       "GROUP BY j.state"));
    rows.bindAll(connectionID.toUpper());
    const int stateColumn = rows.columnIndex("state");
    const int countColumn = rows.columnIndex("count");
    AnalysisQueueCounts counts;
    // Grouping gives at most one row per state and none for a state without jobs, whose count then
    // keeps its initial zero. Pending includes jobs whose recognition is still queued, which
    // claimNext would not hand out yet.
    while (rows.step()) {
        const QByteArrayView state = rows.bytes(stateColumn);
        if (state == "pending")
            counts.pending = rows.int64(countColumn);
        else if (state == "running")
            counts.running = rows.int64(countColumn);
    }
    return counts;
}

void AIJob::replaceSummary(SqliteConnection& connection, const QString& revisionID, const QString& summary,
                           const QString& screenshotID)
{
    const QString revision = revisionID.toUpper();
    const QString screenshot = screenshotID.toUpper();
    // Cancelled so that a worker still running cannot complete afterwards and replace the
    // hand-written text.
    connection.run(QStringLiteral("UPDATE ai_jobs SET state = 'cancelled' WHERE revisionID = ? AND state IN "
                                  "('pending', 'running')"),
                   revision);
    // Both ids are bound twice: the outer conditions tie the revision to its capture, the inner
    // ones require it to be the active one. Only the summary changes; the stored result, provider
    // and model stay.
    connection.run(
        QStringLiteral("UPDATE revisions SET aiSummary = ? WHERE id = ? AND screenshotID = ? AND "
                       "EXISTS(SELECT 1 FROM screenshots WHERE id = ? AND activeRevisionID = ? AND "
                       "trashedAt IS NULL AND mediaKind = 'image')"),
        summary, revision, screenshot, screenshot, revision);
}

} // namespace tessary
