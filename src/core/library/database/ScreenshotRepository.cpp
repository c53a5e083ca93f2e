/*
 * Opens the library database, brings it to the given schema, and reads and changes screenshots,
 * their revisions and their import records. Methods without a connection parameter go through the
 * pool; those that take a SqliteConnection work on the caller's, so several can share one
 * transaction. Screenshot and revision ids are upper-cased before they are bound, which lookups
 * depend on. Writes here also set off the triggers from the migrations, which update the search
 * index and the job queues. Planner statistics may be refreshed on a background thread, which the
 * destructor joins before the pool goes.
 */
#include "core/library/database/ScreenshotRepository.h"

#include "core/library/database/LibraryMigrations.h"
#include "core/library/database/TagKey.h"
#include "platform/common/Error.h"
#include "platform/sqlite/MigrationRunner.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include "core/common/AtomicFile.h"
#include "core/common/DateFormatting.h"
#include "core/common/Graphemes.h"
#include "core/common/Uuid.h"
#include "core/editing/EditManifest.h"
#include "core/library/ImportSourceVersion.h"
#include "core/library/IngestManifest.h"
#include "core/library/StoredImage.h"
#include "core/library/database/StoredImageRow.h"

#include <QFileInfo>
#include <QSet>
#include <algorithm>

namespace tessary {

ScreenshotRepository::ScreenshotRepository(const QString& databasePath)
    : ScreenshotRepository(databasePath, LibraryMigrations::all())
{}

ScreenshotRepository::ScreenshotRepository(const QString& databasePath, std::vector<Migration> migrations)
{
    // SQLite creates a missing database file but not the directory it lies in.
    AtomicFile::createDirectories(QFileInfo(databasePath).absolutePath());

    // Three folding the searched texts and one reading the whole list at launch still leave a search
    // its own reader; readers open only when needed.
    constexpr int kReaders = 5;
    m_database = std::make_unique<SqliteConnectionPool>(databasePath,
                                                        &ScreenshotRepository::prepareConnection, kReaders);
    // Runs before the constructor returns, so the other methods can count on the schema these
    // migrations produce. A failure here leaves no repository behind.
    MigrationRunner(std::move(migrations)).run(*m_database);
}

ScreenshotRepository::~ScreenshotRepository()
{
    {
        // The refresh thread uses this object and its pool, so it has to end before either is
        // destroyed.
        const std::lock_guard lock(m_statisticsMutex);
        if (m_statisticsRefresh.joinable())
            m_statisticsRefresh.join();
    }
    // An exception leaving a destructor would end the process.
    try {
        // Only what this connection planned with: a copy opened to be read (a backup's) stays as copied.
        optimize();
    } catch (...) {
        // A library on a read-only or full volume closes without new statistics.
    }
}

void ScreenshotRepository::optimize()
{
    m_database->withWriter(
        [](SqliteConnection& connection) { connection.execute(QStringLiteral("PRAGMA optimize")); });
}

void ScreenshotRepository::updateStatistics()
{
    optimize();
    refreshStatistics();
}

namespace {

// Table names cannot be bound as parameters, so they are quoted as identifiers with inner quotes
// doubled: a"b becomes "a""b".
QString quotedName(QString name)
{
    return QLatin1Char('"') + name.replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Whether a table of rows rows, last measured at measured rows (nothing when never), is worth measuring.
bool statisticsStale(qint64 rows, std::optional<qint64> measured)
{
    // A table measured at 50 rows is stale from 500 rows up or from 5 down; at 499 or 6 it is left
    // alone.
    constexpr qint64 kFactor = 10;
    // An empty table that was never measured has nothing to record.
    if (!measured)
        return rows > 0;
    return rows >= *measured * kFactor || rows * kFactor <= *measured;
}

} // namespace

// Works in two phases: a read finds the stale tables, then a write measures them. The counting
// therefore does not hold the writer, and when nothing is stale the writer is not taken at all.
void ScreenshotRepository::refreshStatistics()
{
    const QStringList stale = m_database->read([](SqliteConnection& connection) {
        // Each statistics row of a table begins with the table's row count when it was measured.
        QHash<QString, qint64> measured;
        // sqlite_stat1 does not exist before the first ANALYZE, and preparing a query on a missing
        // table fails.
        if (connection
                .scalarInt64(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'"))
                .value_or(0) > 0) {
            SqliteStatement rows = connection.prepare(QStringLiteral("SELECT tbl, stat FROM sqlite_stat1"));
            // A stat of 1200 4 1 gives 1200. A table with several indexes has several rows here;
            // they share one entry in the hash.
            while (rows.step())
                measured.insert(rows.text(0), rows.text(1).section(QLatin1Char(' '), 0, 0).toLongLong());
        }
        QStringList tables;
        // Takes tables that have an index, including the automatic ones of primary keys. The
        // underscore is escaped because LIKE would otherwise match it with any character.
        SqliteStatement indexed = connection.prepare(QStringLiteral(
            "SELECT name FROM sqlite_schema t WHERE type = 'table' AND name NOT LIKE 'sqlite\\_%' ESCAPE "
            "'\\' "
            "AND EXISTS (SELECT 1 FROM sqlite_schema i WHERE i.type = 'index' AND i.tbl_name = t.name)"));
        while (indexed.step())
            tables.append(indexed.text(0));
        QStringList result;
        for (const QString& table : tables) {
            const qint64 rows =
                connection.scalarInt64(QStringLiteral("SELECT count(*) FROM ") + quotedName(table))
                    .value_or(0);
            const auto found = measured.constFind(table);
            if (statisticsStale(rows, found == measured.cend() ? std::nullopt : std::optional(*found)))
                result.append(table);
        }
        return result;
    });
    if (stale.isEmpty())
        return;
    m_database->write([&](SqliteConnection& connection) {
        for (const QString& table : stale)
            connection.execute(QStringLiteral("ANALYZE ") + quotedName(table));
    });
}

void ScreenshotRepository::refreshStatisticsInBackground()
{
    // A finished thread stays joinable until it is joined, and that happens in the destructor. So
    // a repository starts at most one background refresh, and later calls return here.
    const std::lock_guard lock(m_statisticsMutex);
    if (m_statisticsRefresh.joinable())
        return;
    m_statisticsRefresh = std::jthread([this] {
        // An exception leaving the thread's function would end the process, so a failed refresh is
        // dropped.
        try {
            refreshStatistics();
        } catch (...) {
            // Measured again at close, or at the next opening.
        }
    });
}

// The pool runs this on the connections it opens. The settings below, except the journal mode,
// belong to a connection and are not kept in the file.
void ScreenshotRepository::prepareConnection(SqliteConnection& connection)
{
    registerTagKeyFunction(connection);
    // With a write-ahead log, readers go on with their snapshot while the writer commits.
    connection.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    // In WAL mode FULL syncs the log at each commit, so a committed change survives a power loss;
    // NORMAL could lose the latest ones.
    connection.execute(QStringLiteral("PRAGMA synchronous = FULL"));
    // SQLite leaves foreign keys unenforced by default. Without this, deleting a screenshot would
    // leave its revisions and their jobs behind.
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
    // Searches read the full-text index and the captures' rows again and again; a reader keeps up to
    // 32 MiB of them (SQLite's default is 2 MiB), filled only as pages are read. No memory mapping: a
    // file changed or cut short under a mapping can end the process.
    if (connection.isReadOnly())
        connection.execute(QStringLiteral("PRAGMA cache_size = -32768"));
}

// The index is emptied and refilled within one write, so a search does not see it half filled.
void ScreenshotRepository::rebuildSearchIndex()
{
    m_database->write([](SqliteConnection& connection) { LibraryMigrations::rebuildFTSIndex(connection); });
}

std::vector<StoredImage> ScreenshotRepository::fetchAllImages(const QString& root) const
{
    return m_database->read([&](SqliteConnection& connection) {
        std::vector<StoredImage> items;
        readingPagesOnce(connection, [&] {
            // Sized once: growing a vector of a hundred thousand rows moves every row many times.
            SqliteStatement count = connection.prepare(QStringLiteral("SELECT count(*) FROM screenshots"));
            if (count.step())
                items.reserve(size_t(std::max<qint64>(count.int64(0), 0)));
            // Trashed screenshots are included, as no condition is added. Ties in createdAt are
            // settled by id, which keeps the order the same from one call to the next.
            SqliteStatement statement = connection.prepare(
                StoredImageRow::query() + QStringLiteral(" ORDER BY s.createdAt DESC, s.id"));
            StoredImageRow::SharedTexts shared;
            while (statement.step())
                items.push_back(StoredImageRow::decode(statement, root, &shared));
        });
        return items;
    });
}

// A pass over the whole library reads pages it will not need again, so a large cache would fill
// for nothing. The cache shrinks while body runs and is put back afterwards.
void ScreenshotRepository::readingPagesOnce(SqliteConnection& connection, const std::function<void()>& body)
{
    // A negative cache size is in KiB: -1024 below means 1 MiB, and a reader normally comes in
    // with the -32768 from prepareConnection. The fallback of -2000 is SQLite's own default.
    const qint64 cacheSize = connection.scalarInt64(QStringLiteral("PRAGMA cache_size")).value_or(-2000);
    connection.execute(QStringLiteral("PRAGMA cache_size = -1024"));
    const auto restore = [&] { connection.execute(QStringLiteral("PRAGMA cache_size = %1").arg(cacheSize)); };
    try {
        body();
    } catch (...) {
        // The connection goes back to the pool even when body fails, so it must not keep the small
        // cache.
        restore();
        throw;
    }
    restore();
}

std::vector<StoredImage> ScreenshotRepository::fetchNewestImages(const QString& root, qint64 limit) const
{
    return m_database->read([&](SqliteConnection& connection) {
        std::vector<StoredImage> items;
        // A negative limit counts as zero. Converted to size_t, -1 would ask for an enormous
        // vector, and SQLite reads a negative LIMIT as no limit.
        items.reserve(size_t(std::max<qint64>(limit, 0)));
        // The order is the recent-captures index's, so only the rows returned are read.
        SqliteStatement statement = connection.prepare(StoredImageRow::newestFirstQuery());
        statement.bindAll(std::max<qint64>(limit, 0));
        StoredImageRow::SharedTexts shared;
        while (statement.step())
            items.push_back(StoredImageRow::decode(statement, root, &shared));
        return items;
    });
}

qint64 ScreenshotRepository::countUntrashedImages() const
{
    return m_database->read([&](SqliteConnection& connection) -> qint64 {
        // Without the join to the revisions, whose pages hold the recognised texts: read for a count,
        // they cost more than the first page itself.
        SqliteStatement statement =
            connection.prepare(QStringLiteral("SELECT count(*) FROM screenshots WHERE trashedAt IS NULL"));
        return statement.step() ? statement.int64(0) : 0;
    });
}

std::optional<StoredImage> ScreenshotRepository::fetchImage(const QString& id, const QString& root) const
{
    return m_database->read([&](SqliteConnection& connection) -> std::optional<StoredImage> {
        SqliteStatement statement =
            connection.prepare(StoredImageRow::query() + QStringLiteral(" WHERE s.id = ?"));
        // Ids are stored in upper case and text compares case-sensitively, so a lower-case id
        // would otherwise find nothing.
        statement.bindAll(id.toUpper());
        if (!statement.step())
            return std::nullopt;
        return StoredImageRow::decode(statement, root);
    });
}

// Results follow the order of ids, but an unknown id is skipped, so positions in the two lists
// need not match. An id given twice is returned twice.
std::vector<StoredImage> ScreenshotRepository::fetchImages(const QStringList& ids, const QString& root) const
{
    return m_database->read([&](SqliteConnection& connection) {
        std::vector<StoredImage> items;
        items.reserve(size_t(ids.size()));
        SqliteStatement statement =
            connection.prepare(StoredImageRow::query() + QStringLiteral(" WHERE s.id = ?"));
        for (const QString& id : ids) {
            // One statement serves all ids; SQLite refuses new bindings on a statement that has
            // been stepped and not reset.
            statement.reset();
            statement.bindAll(id.toUpper());
            if (statement.step())
                items.push_back(StoredImageRow::decode(statement, root));
        }
        return items;
    });
}

std::optional<StoredImage> ScreenshotRepository::importedImage(const ImportSourceVersion& source,
                                                               const QString& root) const
{
    const std::optional<QString> id = m_database->read(
        [&](SqliteConnection& connection) { return importedScreenshotID(connection, source); });
    // Files recorded by importFolderBaseline have no screenshot, so finding a row does not yet
    // mean there is an image.
    if (!id || Uuid::parse(*id).isNull())
        return std::nullopt;
    // This is a second read, so a screenshot deleted in between gives no image rather than an
    // error.
    return fetchImage(*id, root);
}

void ScreenshotRepository::updateMetadata(const QString& id, const QString& title, bool favorite,
                                          const std::optional<QStringList>& tags,
                                          const std::optional<QString>& category,
                                          const std::optional<QString>& notes)
{
    // No value and an empty list differ: without a value the stored tags stay, while an empty list
    // replaces them.
    const std::optional<QString> tagsText =
        tags ? std::optional(StoredImageRow::encodeTags(normalizeStoredTags(*tags))) : std::nullopt;
    m_database->write([&](SqliteConnection& connection) {
        // Title and favorite are written as given; for the other three an absent value is bound as
        // NULL and coalesce keeps what is stored. An unknown id changes nothing and raises no
        // error. As title is among the columns set, the search trigger runs even when the title is
        // the same.
        connection.run(
            QStringLiteral("UPDATE screenshots SET title = ?, favorite = ?, tags = coalesce(?, tags), "
                           "category = coalesce(?, category), notes = coalesce(?, notes) WHERE id = ?"),
            title, favorite, tagsText, category, notes, id.toUpper());
    });
}

bool ScreenshotRepository::screenshotExists(SqliteConnection& connection, const QString& id)
{
    return connection
               .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM screenshots WHERE id = ?)"),
                            id.toUpper())
               .value_or(0) != 0;
}

std::optional<QString> ScreenshotRepository::importedScreenshotID(SqliteConnection& connection,
                                                                  const ImportSourceVersion& source)
{
    // The version is part of the match, so a file that changed since its import counts as not
    // imported.
    return connection.scalarText(
        QStringLiteral("SELECT screenshotID FROM import_sources WHERE folderIdentity = ? AND "
                       "fileIdentity = ? AND version = ?"),
        source.folderIdentity, source.fileIdentity, source.version);
}

std::optional<QString> ScreenshotRepository::importedOriginalPath(SqliteConnection& connection,
                                                                  const ImportSourceVersion& source)
{
    // An imported screenshot may have edits; the revision without a parent is the original file.
    // Rows with no screenshot join to nothing and give no path.
    return connection.scalarText(
        QStringLiteral("SELECT r.relativePath FROM import_sources i "
                       "JOIN revisions r ON r.screenshotID = i.screenshotID AND r.parentRevisionID IS NULL "
                       "WHERE i.folderIdentity = ? AND i.fileIdentity = ? AND i.version = ?"),
        source.folderIdentity, source.fileIdentity, source.version);
}

void ScreenshotRepository::insertIngestedImage(SqliteConnection& connection, const IngestManifest& manifest)
{
    // Makes a repeated ingest of the same manifest harmless: the existing screenshot, with its
    // title and later edits, is left as it is.
    if (screenshotExists(connection, manifest.id))
        return;
    const QString title = manifest.title ? *manifest.title : defaultTitle(manifest.createdAt);
    const std::optional<QString> sourceJSON =
        manifest.captureSource ? std::optional(QString::fromUtf8(manifest.captureSource->toJsonText()))
                               : std::nullopt;
    const QString sourceApps = manifest.captureSource ? manifest.captureSource->searchText() : QString();

    // The screenshot goes first because revisions refers to it by foreign key, while
    // activeRevisionID may name a revision that is not there yet.
    connection.run(
        QStringLiteral("INSERT INTO screenshots(id, activeRevisionID, createdAt, title, sourceURL, "
                       "captureSource, sourceApps) VALUES (?, ?, ?, ?, ?, ?, ?)"),
        manifest.id.toUpper(), manifest.revisionID.toUpper(), manifest.createdAt.unixSeconds, title,
        manifest.sourceURL, sourceJSON, sourceApps);
    // ocrState takes its default, queued, so this insert also creates the recognition job through
    // ocr_job_insert and adds the search document.
    connection.run(
        QStringLiteral("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height) "
                       "VALUES (?, ?, ?, ?, ?, ?)"),
        manifest.revisionID.toUpper(), manifest.id.toUpper(), manifest.relativePath, manifest.sha256,
        manifest.width, manifest.height);
    if (manifest.source) {
        const ImportSourceVersion& source = *manifest.source;
        // The folder must exist before import_sources can refer to it; an already known folder is
        // left unchanged.
        connection.run(QStringLiteral("INSERT OR IGNORE INTO import_folders(identity) VALUES (?)"),
                       source.folderIdentity);
        // A file has one row per folder. Importing a changed version moves that row to the new
        // version and screenshot, while the earlier screenshot stays in the library.
        connection.run(
            QStringLiteral("INSERT INTO import_sources(folderIdentity, fileIdentity, version, screenshotID) "
                           "VALUES (?, ?, ?, ?) ON CONFLICT(folderIdentity, fileIdentity) DO UPDATE SET "
                           "version = excluded.version, screenshotID = excluded.screenshotID"),
            source.folderIdentity, source.fileIdentity, source.version, manifest.id.toUpper());
    }
}

// On the first sight of a folder its present files are recorded as known, without screenshots, and
// returned. For a known folder, files is ignored and the record is returned. If a and b were there
// first and c appears later, the next call still returns a and b, so the caller can tell that c is
// new.
QHash<QString, QString> ScreenshotRepository::importFolderBaseline(SqliteConnection& connection,
                                                                   const QString& folderIdentity,
                                                                   const QHash<QString, QString>& files)
{
    const bool known =
        connection
            .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM import_folders WHERE identity = ?)"),
                         folderIdentity)
            .value_or(0) != 0;
    if (!known) {
        // Recorded even when files is empty, so that files added to an empty folder later are seen
        // as new.
        connection.run(QStringLiteral("INSERT INTO import_folders(identity) VALUES (?)"), folderIdentity);
        for (auto it = files.begin(); it != files.end(); ++it)
            connection.run(
                QStringLiteral(
                    "INSERT INTO import_sources(folderIdentity, fileIdentity, version) VALUES (?, ?, ?)"),
                folderIdentity, it.key(), it.value());
    }
    QHash<QString, QString> recorded;
    SqliteStatement statement = connection.prepare(
        QStringLiteral("SELECT fileIdentity, version FROM import_sources WHERE folderIdentity = ?"));
    statement.bindAll(folderIdentity);
    while (statement.step())
        recorded.insert(statement.text(0), statement.text(1));
    return recorded;
}

void ScreenshotRepository::setScreenshotTrashed(SqliteConnection& connection, const QString& id, bool trashed,
                                                Timestamp now)
{
    // Setting a time fires trash_jobs and ai_trash, which cancel the open jobs, and takes the
    // screenshot out of search; clearing it puts the document back.
    connection.run(QStringLiteral("UPDATE screenshots SET trashedAt = ? WHERE id = ?"),
                   trashed ? std::optional(now.unixSeconds) : std::nullopt, id.toUpper());
    // Requeues recognition for the active revision if its job was cancelled; completed and failed
    // jobs are not touched, nor are cancelled AI jobs.
    if (!trashed)
        connection.run(
            QStringLiteral(
                "UPDATE ocr_jobs SET state = 'pending', attempt = 0, availableAt = 0 WHERE state = "
                "'cancelled' AND revisionID = (SELECT activeRevisionID FROM screenshots WHERE id = ?);"),
            id.toUpper());
}

// Returns whether the edited revision is the screenshot's active one. The revision row is stored
// in both cases, so an edit that lost its place is still kept.
bool ScreenshotRepository::insertEditedRevision(SqliteConnection& connection, const EditManifest& manifest)
{
    const QString revisionID = manifest.revisionID.toUpper();
    const QString screenshotID = manifest.screenshotID.toUpper();
    // The edit was stored by an earlier call. Nothing is inserted again; the answer is whether
    // that revision is active now, which a later edit may have changed.
    if (connection
            .scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM revisions WHERE id = ?)"), revisionID)
            .value_or(0))
        return connection
                   .scalarInt64(
                       QStringLiteral(
                           "SELECT EXISTS(SELECT 1 FROM screenshots WHERE id = ? AND activeRevisionID = ?)"),
                       screenshotID, revisionID)
                   .value_or(0) != 0;

    const QString recipe = QString::fromUtf8(manifest.recipe.toJsonText());
    connection.run(
        QStringLiteral("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, "
                       "parentRevisionID, editRecipe) VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
        revisionID, screenshotID, QStringLiteral("Revisions/") + revisionID + QStringLiteral(".png"),
        manifest.sha256, manifest.width, manifest.height, manifest.baseRevisionID.toUpper(), recipe);
    // Switches only while the edit's base is still active and the screenshot is not trashed. If B
    // and C are both edits of A and B comes first, A is replaced by B; C then finds B active,
    // changes no row and returns false.
    const qint64 switched =
        connection.run(QStringLiteral("UPDATE screenshots SET activeRevisionID = ? WHERE id = ? AND "
                                      "activeRevisionID = ? AND trashedAt IS NULL"),
                       revisionID, screenshotID, manifest.baseRevisionID.toUpper());
    if (switched == 1)
        return true;
    // The insert above queued a recognition job through its trigger. As this revision is not
    // shown, the job is cancelled.
    connection.run(QStringLiteral("UPDATE ocr_jobs SET state = 'cancelled' WHERE revisionID = ?"),
                   revisionID);
    return false;
}

// Keeps the first spelling and the given order: Work, an empty tag and work become just Work.
QStringList ScreenshotRepository::normalizeStoredTags(const QStringList& tags)
{
    QStringList kept;
    QSet<QString> seen;
    for (const QString& tag : tags) {
        // Cut by graphemes, so a character built from several code points is not split.
        const QString cut = Graphemes::prefix(tag.trimmed(), kMaxTagLength);
        if (cut.isEmpty())
            continue;
        // Compared after the cut, so two long tags that differ only beyond kMaxTagLength count as
        // one.
        const QString lowered = cut.toLower();
        if (seen.contains(lowered))
            continue;
        seen.insert(lowered);
        kept.append(cut);
        // The limit counts kept tags, so empty and repeated ones do not use up a place.
        if (kept.size() == kMaxTagCount)
            break;
    }
    return kept;
}

QString ScreenshotRepository::defaultTitle(Timestamp createdAt)
{
    return QStringLiteral("Screenshot ") + DateFormatting::abbreviatedDateShortTime(createdAt);
}

} // namespace tessary
