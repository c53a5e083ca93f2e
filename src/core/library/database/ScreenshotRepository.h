#pragma once

#include "platform/sqlite/Migration.h"

#include "core/common/Timestamp.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace tessary {

class SqliteConnection;
class SqliteConnectionPool;
struct EditManifest;
struct ImportSourceVersion;
struct IngestManifest;
struct LibraryAsset;
struct JobFailure;
struct OCRJob;
struct OCRQueueStatus;
struct StoredImage;

// Owns the open library database: a pool in write-ahead-log mode whose every connection enforces
// foreign keys and knows tessary_tag_key, with the schema brought up to date on opening.
class ScreenshotRepository {
public:
    // Creates the file's folder, opens the pool and applies every migration not yet recorded.
    // Throws SystemError, SqliteError or the failing migration's error; no repository results then.
    explicit ScreenshotRepository(const QString& databasePath);
    // Opens with a given migration list: tests use a prefix of the library's history.
    ScreenshotRepository(const QString& databasePath, std::vector<Migration> migrations);
    // Lets SQLite measure what it planned with ("PRAGMA optimize"), after waiting for
    // refreshStatisticsInBackground.
    ~ScreenshotRepository();

    SqliteConnectionPool& database() const { return *m_database; }

    // Gives SQLite the statistics its planner needs on the tables that have grown or were never
    // measured ("PRAGMA optimize", then refreshStatistics). Without them the recognition-job triggers
    // walk every pending job through the state index. Cheap when nothing changed; run after large
    // imports.
    void updateStatistics();
    // Measures (ANALYZE, in one write) every indexed table that holds rows but has no statistics, or
    // whose row count moved tenfold since it was measured. "PRAGMA optimize" alone measures only the
    // tables its own connection planned with, so a library could be left with statistics for some
    // tables and none for others, which misleads the planner more than having none.
    void refreshStatistics();
    // refreshStatistics on a thread of its own, once per opening, so the window's first page does
    // not wait for it. Failures leave the statistics as they were. The destructor waits for it.
    void refreshStatisticsInBackground();

    // Writes a self-contained copy of the database (rollback journal, no log beside it) to a new file,
    // from one read snapshot: writers are not blocked, and what they commit meanwhile is not in it.
    void copyDatabase(const QString& targetPath) const;

    // Empties and refills the full-text index in one write transaction.
    void rebuildSearchIndex();

    // The set-up every connection receives before first use.
    static void prepareConnection(SqliteConnection& connection);

    // --- loading (each opens one read) ---

    // Every item, trashed ones too, newest first; equal times by id.
    std::vector<StoredImage> fetchAllImages(const QString& root) const;
    // The first limit items of fetchAllImages, read without the rest.
    std::vector<StoredImage> fetchNewestImages(const QString& root, qint64 limit) const;
    // How many captures are not in the Trash, counted without reading them: those of fetchAllImages,
    // unless one has lost its active revision.
    qint64 countUntrashedImages() const;
    std::optional<StoredImage> fetchImage(const QString& id, const QString& root) const;
    // The items of these ids that exist, in one read, in the order of the ids.
    std::vector<StoredImage> fetchImages(const QStringList& ids, const QString& root) const;
    // The item an imported file version produced, if any.
    std::optional<StoredImage> importedImage(const ImportSourceVersion& source, const QString& root) const;

    // Writes title and favourite; tags, category and notes only when given. Opens its own write.
    void updateMetadata(const QString& id, const QString& title, bool favorite,
                        const std::optional<QStringList>& tags, const std::optional<QString>& category,
                        const std::optional<QString>& notes);

    // --- routines that run inside the caller's transaction ---

    static bool screenshotExists(SqliteConnection& connection, const QString& id);
    static std::optional<QString> importedScreenshotID(SqliteConnection& connection,
                                                       const ImportSourceVersion& source);
    // Relative path of the original revision of what the source version produced.
    static std::optional<QString> importedOriginalPath(SqliteConnection& connection,
                                                       const ImportSourceVersion& source);
    // The database commit of an ingest; a repeated commit of the same manifest changes nothing.
    static void insertIngestedImage(SqliteConnection& connection, const IngestManifest& manifest);
    // Records every file of a folder seen for the first time as already present; answers what is
    // recorded for the folder (file identity to version).
    static QHash<QString, QString> importFolderBaseline(SqliteConnection& connection,
                                                        const QString& folderIdentity,
                                                        const QHash<QString, QString>& files);
    // Stores a recognition result if the revision is still the active one of an untrashed image.
    static bool writeOCRResult(SqliteConnection& connection, const QString& text,
                               const std::optional<QString>& error, const QString& screenshotID,
                               const QString& revisionID);
    static void setScreenshotTrashed(SqliteConnection& connection, const QString& id, bool trashed,
                                     Timestamp now);
    // The database commit of an image edit; false when the edit is stale (its base is no longer active).
    static bool insertEditedRevision(SqliteConnection& connection, const EditManifest& manifest);

    // --- the storage report and deleting for good (each inside the caller's transaction) ---

    // Every revision file with its item's trash state and whether it is a superseded edit, then every
    // poster the items name.
    static std::vector<LibraryAsset> listLibraryAssets(SqliteConnection& connection);
    // Deletes trashed items (one, those trashed before cutoff, or all) with their revisions, records
    // their ids and queues their files; an import record stays without its item so the file is not
    // imported again. Returns how many items were deleted.
    static qint64 purgeTrashedRecords(SqliteConnection& connection, const std::optional<QString>& id,
                                      std::optional<Timestamp> cutoff);
    // Whether any item was trashed before cutoff.
    static bool hasTrashedBefore(SqliteConnection& connection, Timestamp cutoff);
    // Deletes edited revisions that are no longer active (of one item or of all), records their ids
    // and queues their files. Originals and active revisions stay.
    static void purgePreviousEditRecords(SqliteConnection& connection, const std::optional<QString>& id);

    // --- the text-recognition queue (each inside the caller's write transaction) ---

    static constexpr double kOCRLeaseSeconds = 120;
    static constexpr qint64 kOCRMaxAttempts = 3;
    // Reclaims expired leases, then leases the next ready job of an active, untrashed image.
    // Every lease goes back to the queue at once, as when it had run out.
    static void reclaimAllOCRLeases(SqliteConnection& connection);
    static std::optional<OCRJob> leaseOCRJob(SqliteConnection& connection, Timestamp now,
                                             const QString& root);
    static void renewOCRLease(SqliteConnection& connection, const OCRJob& job, Timestamp now);
    // Closes a lease that is still this job's: with text, with an error (retried later, or failed at
    // the last attempt), or given back. A lease that is no longer valid is left alone.
    static void finishOCRJob(SqliteConnection& connection, const OCRJob& job, Timestamp now, bool release,
                             const std::optional<QString>& text, const std::optional<QString>& error);
    // Closes a lease that is still this job's with a failed attempt, as the retry policy decided.
    static void failOCRJob(SqliteConnection& connection, const OCRJob& job, Timestamp now,
                           const JobFailure& failure);
    // A failed or cancelled job of the capture's active revision becomes pending from scratch.
    static void retryOCRJob(SqliteConnection& connection, const QString& screenshotID);
    static OCRQueueStatus ocrJobCounts(SqliteConnection& connection);

    // Trimmed, at most 80 characters each, no empty ones, no case-insensitive repeats, at most 30.
    static QStringList normalizeStoredTags(const QStringList& tags);
    // "Screenshot " and the capture time as the user's locale writes it.
    static QString defaultTitle(Timestamp createdAt);

    static constexpr int kMaxTagLength = 80;
    static constexpr int kMaxTagCount = 30;

private:
    // Runs body, which reads many pages once, with the connection's page cache held to 1 MiB and put
    // back after. With a reader's full cache the pages would stay cached for nothing, or, freed after a
    // read that keeps what it decodes, leave holes between the texts that stay resident.
    static void readingPagesOnce(SqliteConnection& connection, const std::function<void()>& body);
    void optimize();

    std::unique_ptr<SqliteConnectionPool> m_database;
    std::mutex m_statisticsMutex;
    std::jthread m_statisticsRefresh;
};

} // namespace tessary
