#include "core/library/database/ScreenshotRepository.h"

#include "core/library/LibraryStorageUsage.h"
#include "platform/sqlite/SqliteConnection.h"

// The database side of the storage report and of deleting for good: each deletion removes its rows,
// records the ids in deleted_records and queues the files in pending_file_deletions, all inside the
// caller's one write transaction; the files go afterwards (LibraryMaintenance).

namespace tessary {
namespace {

// A WHERE condition with its bound arguments, in order.
struct Condition {
    QString sql;
    std::optional<QString> text;
    std::optional<double> number;

    void bind(SqliteStatement& statement) const
    {
        int index = 1;
        if (text)
            statement.bind(index++, *text);
        if (number)
            statement.bind(index++, *number);
    }
};

// Runs each statement of sql (separated by ";\n"), every one with the condition's arguments.
void runWith(SqliteConnection& connection, const QString& sql, const Condition& condition)
{
    const QStringList statements = sql.split(QStringLiteral(";\n"), Qt::SkipEmptyParts);
    for (const QString& text : statements) {
        SqliteStatement statement = connection.prepare(text);
        condition.bind(statement);
        statement.run();
    }
}

} // namespace

std::vector<LibraryAsset> ScreenshotRepository::listLibraryAssets(SqliteConnection& connection)
{
    std::vector<LibraryAsset> assets;
    SqliteStatement revisions = connection.prepare(
        QStringLiteral("SELECT r.relativePath AS path, s.trashedAt IS NOT NULL AS trashed,\n"
                       "r.parentRevisionID IS NOT NULL AND r.id != s.activeRevisionID AS previousEdit\n"
                       "FROM revisions r JOIN screenshots s ON s.id = r.screenshotID"));
    while (revisions.step())
        assets.push_back({.path = revisions.text(0),
                          .trashed = revisions.boolean(1),
                          .previousEdit = revisions.boolean(2)});
    SqliteStatement posters =
        connection.prepare(QStringLiteral("SELECT posterPath AS path, trashedAt IS NOT NULL AS trashed FROM "
                                          "screenshots WHERE posterPath IS NOT NULL"));
    while (posters.step())
        assets.push_back({.path = posters.text(0), .trashed = posters.boolean(1), .previousEdit = false});
    return assets;
}

bool ScreenshotRepository::hasTrashedBefore(SqliteConnection& connection, Timestamp cutoff)
{
    // Without an index on the date every capture's row is read.
    bool found = false;
    readingPagesOnce(connection, [&] {
        SqliteStatement expired = connection.prepare(QStringLiteral(
            "SELECT EXISTS(SELECT 1 FROM screenshots WHERE trashedAt IS NOT NULL AND trashedAt < ?)"));
        expired.bind(1, cutoff.unixSeconds);
        found = expired.step() && expired.boolean(0);
    });
    return found;
}

qint64 ScreenshotRepository::purgeTrashedRecords(SqliteConnection& connection,
                                                 const std::optional<QString>& id,
                                                 std::optional<Timestamp> cutoff)
{
    Condition c;
    c.sql = QStringLiteral("trashedAt IS NOT NULL");
    if (id) {
        c.sql += QStringLiteral(" AND id = ?");
        c.text = id->toUpper();
    }
    if (cutoff) {
        c.sql += QStringLiteral(" AND trashedAt < ?");
        c.number = cutoff->unixSeconds;
    }
    runWith(connection,
            QStringLiteral("INSERT OR IGNORE INTO pending_file_deletions SELECT relativePath FROM revisions\n"
                           "WHERE screenshotID IN (SELECT id FROM screenshots WHERE ") +
                c.sql +
                QStringLiteral(");\nINSERT OR IGNORE INTO pending_file_deletions SELECT posterPath FROM "
                               "screenshots\nWHERE ") +
                c.sql + QStringLiteral(" AND posterPath IS NOT NULL;"),
            c);
    // Every poster a video item ever had: the recording's own and one per edited revision. The row
    // names only the current one, and a frame of a capture deleted for good must not stay behind.
    runWith(connection,
            QStringLiteral("INSERT OR IGNORE INTO pending_file_deletions SELECT 'Posters/' || id || '.png' "
                           "FROM screenshots WHERE ") +
                c.sql + QStringLiteral(" AND mediaKind = 'video'"),
            c);
    runWith(connection,
            QStringLiteral("INSERT OR IGNORE INTO pending_file_deletions SELECT 'Posters/' || id || '.png' "
                           "FROM revisions WHERE parentRevisionID IS NOT NULL AND screenshotID IN "
                           "(SELECT id FROM screenshots WHERE ") +
                c.sql + QStringLiteral(" AND mediaKind = 'video')"),
            c);
    runWith(connection,
            QStringLiteral("INSERT OR IGNORE INTO deleted_records SELECT id, 'screenshot' FROM screenshots "
                           "WHERE ") +
                c.sql,
            c);
    runWith(connection,
            QStringLiteral("UPDATE import_sources SET screenshotID = NULL WHERE screenshotID IN (SELECT id "
                           "FROM screenshots WHERE ") +
                c.sql + QStringLiteral(")"),
            c);
    runWith(connection, QStringLiteral("DELETE FROM screenshots WHERE ") + c.sql, c);
    return connection.changes();
}

void ScreenshotRepository::purgePreviousEditRecords(SqliteConnection& connection,
                                                    const std::optional<QString>& id)
{
    Condition c;
    c.sql = QStringLiteral(
        "parentRevisionID IS NOT NULL AND id NOT IN (SELECT activeRevisionID FROM screenshots)");
    if (id) {
        c.sql += QStringLiteral(" AND screenshotID = ?");
        c.text = id->toUpper();
    }
    runWith(connection,
            QStringLiteral("INSERT OR IGNORE INTO pending_file_deletions SELECT relativePath FROM revisions "
                           "WHERE ") +
                c.sql,
            c);
    // The poster of each removed video revision goes with its movie.
    runWith(connection,
            QStringLiteral("INSERT OR IGNORE INTO pending_file_deletions SELECT 'Posters/' || id || '.png' "
                           "FROM revisions WHERE ") +
                c.sql +
                QStringLiteral(" AND screenshotID IN (SELECT id FROM screenshots WHERE mediaKind = "
                               "'video')"),
            c);
    runWith(
        connection,
        QStringLiteral("INSERT OR IGNORE INTO deleted_records SELECT id, 'revision' FROM revisions WHERE ") +
            c.sql,
        c);
    runWith(connection, QStringLiteral("DELETE FROM revisions WHERE ") + c.sql, c);
}

} // namespace tessary
