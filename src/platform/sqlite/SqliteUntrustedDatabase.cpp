/*
 * Opens a database file read-only and applies two restrictions to the connection before any caller
 * can run SQL on it. If either does not take hold, the connection is closed by the exception.
 */
#include "platform/sqlite/SqliteUntrustedDatabase.h"

#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteError.h"

#include <sqlite3.h>

namespace tessary {
namespace {

void configure(SqliteConnection& connection, int option, int value)
{
    // SQLite writes back the setting in force; -1 equals neither 0 nor 1.
    int applied = -1;
    const int code = sqlite3_db_config(connection.handle(), option, value, &applied);
    if (code != SQLITE_OK || applied != value)
        throw SqliteError(code != SQLITE_OK ? code : SQLITE_ERROR, "the database could not be opened safely");
}

} // namespace

std::unique_ptr<SqliteConnection> SqliteUntrustedDatabase::openReadOnly(const QString& path)
{
    auto connection = std::make_unique<SqliteConnection>(path, SqliteConnection::Mode::ReadOnly);
    configure(*connection, SQLITE_DBCONFIG_DEFENSIVE, 1);
    configure(*connection, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0);
    return connection;
}

} // namespace tessary
