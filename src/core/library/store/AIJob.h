#pragma once

#include "core/common/Timestamp.h"
#include "core/common/UuidText.h"

#include <QHash>
#include <QString>
#include <optional>

namespace tessary {

class SqliteConnection;
struct AnalysisResult;

// Jobs of the analysis queue waiting for a worker and being analysed, of one connection.
struct AnalysisQueueCounts {
    qint64 pending = 0;
    qint64 running = 0;

    friend bool operator==(const AnalysisQueueCounts&, const AnalysisQueueCounts&) = default;
};

// One analysis job handed to a worker, and the statements of the persistent analysis queue (table
// ai_jobs, one row per revision). Each statement runs inside the caller's transaction; "now" is always
// the caller's, never the database's clock. A claim leases the job for kLeaseSeconds without renewal:
// a job whose lease ran out is failed, never sent again behind the user's back. The token of the row
// decides whether a worker's result still counts, so a re-queue or a cancel in between wins.
struct AIJob {
    QString screenshotID;
    QString revisionID;
    QString token; // new on every queuing, kept by the claim
    QString connectionID;
    QString url; // the revision's file inside the library
    QString ocr; // the revision's recognised text

    friend bool operator==(const AIJob&, const AIJob&) = default;

    static constexpr double kLeaseSeconds = 300;
    // The error of a job whose lease ran out before it was completed or failed.
    static const QString& interruptedMessage();

    // Queues the revision for the connection with a fresh token, replacing the revision's job in
    // whatever state; nothing when the revision is not the active one of an untrashed image capture.
    static void enqueue(SqliteConnection& connection, const QString& connectionID,
                        const QString& screenshotID, const QString& revisionID, Timestamp now);
    // Fails every running job whose lease has ended, then leases the oldest pending job of the
    // connection whose capture is an untrashed image at that revision and whose recognition is no
    // longer queued. A job whose stored file would lie outside root fails instead, and a row whose ids
    // are not UUIDs is passed over; the claim goes on to the next one.
    static std::optional<AIJob> claimNext(SqliteConnection& connection, Timestamp now,
                                          const QString& connectionID, const QString& root);
    // The job is still running under its token and lease, on the active revision of an untrashed image.
    static bool isCurrent(SqliteConnection& connection, const AIJob& job, Timestamp now);
    // Stores a checked result if the job is current: the history row, the revision's description and,
    // when asked, the capture's title, tags, category and web address (kept when the result has none).
    // False, having written nothing, when the job is not current.
    static bool complete(SqliteConnection& connection, const AIJob& job, Timestamp now,
                         const AnalysisResult& result, const QString& provider, const QString& model,
                         bool applyMetadata);
    // A running job with the job's token fails with the text; any other is left alone.
    static void fail(SqliteConnection& connection, const QString& text, const AIJob& job);
    // Pending and running jobs of the revision, or of every revision, are cancelled.
    static void cancel(SqliteConnection& connection, const std::optional<QString>& revisionID);
    // Every job's status by revision id: "Failed: " and the error when it has one, else its state.
    static QHash<UuidText, QString> statuses(SqliteConnection& connection);
    // Counted only for the active revisions of untrashed image captures.
    static AnalysisQueueCounts queueCounts(SqliteConnection& connection, const QString& connectionID);
    // A hand-written description: cancels the revision's pending or running job (always), then stores
    // the text as its summary if it is the active revision of an untrashed image capture. The caller
    // cuts the text to its length.
    static void replaceSummary(SqliteConnection& connection, const QString& revisionID,
                               const QString& summary, const QString& screenshotID);
};

} // namespace tessary
