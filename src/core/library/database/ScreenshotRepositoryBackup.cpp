/*
 * Backs up the open library into another database file with SQLite's online backup.
 */
#include "core/library/database/ScreenshotRepository.h"

#include "platform/sqlite/SqliteConnectionPool.h"
#include "platform/sqlite/SqliteOnlineBackup.h"

namespace tessary {

void ScreenshotRepository::copyDatabase(const QString& targetPath) const
{
    SqliteConnection target(targetPath, SqliteConnection::Mode::ReadWrite);
    m_database->read([&](SqliteConnection& source) { SqliteOnlineBackup::copy(source, target); });
    // The copied header carries write-ahead-log mode, so this must follow the copy.
    target.execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
}

} // namespace tessary
