/*
 * Opens the library database: creates its folder, builds the connection pool, then runs the
 * migrations, so a constructed repository has its schema in place. A failure on the way throws out
 * of the constructor.
 */
#include "core/library/ScreenshotRepository.h"

#include "core/common/Error.h"
#include "core/library/LibraryMigrations.h"
#include "core/library/MigrationRunner.h"
#include "core/library/TagKey.h"
#include "platform/SqliteConnectionPool.h"

#include <QFileInfo>
#include <filesystem>

namespace tessary {

ScreenshotRepository::ScreenshotRepository(const QString& databasePath)
    : ScreenshotRepository(databasePath, LibraryMigrations::all())
{}

ScreenshotRepository::ScreenshotRepository(const QString& databasePath, std::vector<Migration> migrations)
{
    const QString folder = QFileInfo(databasePath).absolutePath();
    std::error_code error;
    // SQLite creates a missing database file but not a missing folder, so this comes before the
    // pool.
    std::filesystem::create_directories(folder.toStdString(), error);
    if (error)
        throw SystemError(error.value(), QStringLiteral("create the folder"), folder);

    m_database =
        std::make_unique<SqliteConnectionPool>(databasePath, &ScreenshotRepository::prepareConnection);
    MigrationRunner(std::move(migrations)).run(*m_database);
}

ScreenshotRepository::~ScreenshotRepository() = default;

// Handed to the pool as its connection setup. Foreign keys and registered functions belong to a
// single connection in SQLite, whereas WAL mode stays with the database file.
void ScreenshotRepository::prepareConnection(SqliteConnection& connection)
{
    registerTagKeyFunction(connection);
    connection.execute(QStringLiteral("PRAGMA journal_mode = WAL"));
    connection.execute(QStringLiteral("PRAGMA synchronous = FULL"));
    connection.execute(QStringLiteral("PRAGMA foreign_keys = ON"));
}

void ScreenshotRepository::rebuildSearchIndex()
{
    m_database->write([](SqliteConnection& connection) { LibraryMigrations::rebuildFTSIndex(connection); });
}

} // namespace tessary
