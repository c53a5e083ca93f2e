/*
 * Overwrites the main database of one open connection with that of another through SQLite's backup
 * calls, turning failures into SqliteError.
 */
#include "platform/sqlite/SqliteOnlineBackup.h"

#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace tessary {

void SqliteOnlineBackup::copy(SqliteConnection& source, SqliteConnection& target)
{
    sqlite3_backup* backup = sqlite3_backup_init(target.handle(), "main", source.handle(), "main");
    // With no backup object there is nothing to finish; SQLite leaves the error on the target
    // connection.
    if (!backup)
        throw SqliteError(sqlite3_extended_errcode(target.handle()), sqlite3_errmsg(target.handle()));
    const int stepCode = sqlite3_backup_step(backup, -1);
    // finish reports the first error of the whole backup, so it decides alone.
    const int finishCode = sqlite3_backup_finish(backup);
    if (finishCode != SQLITE_OK)
        throw SqliteError(sqlite3_extended_errcode(target.handle()), sqlite3_errmsg(target.handle()));
    // A busy or locked step leaves finish returning SQLITE_OK, so that incomplete copy shows only
    // here.
    if (stepCode != SQLITE_DONE)
        throw SqliteError(stepCode, sqlite3_errstr(stepCode));
}

} // namespace tessary
