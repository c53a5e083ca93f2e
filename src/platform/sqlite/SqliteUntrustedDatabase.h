#pragma once

#include <QString>
#include <memory>

namespace tessary {

class SqliteConnection;

// A database file that this program did not write itself (a backup chosen by the user), opened so
// that its schema cannot make SQLite do anything but read: read-only, in defensive mode, and with
// trusted_schema off, so views, triggers and indexes may call only functions marked innocuous.
class SqliteUntrustedDatabase {
public:
    // Throws SqliteError.
    static std::unique_ptr<SqliteConnection> openReadOnly(const QString& path);
};

} // namespace tessary
