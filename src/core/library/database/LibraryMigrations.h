#pragma once

#include "platform/sqlite/Migration.h"

#include <QString>

#include <vector>

namespace tessary {

class SqliteConnection;

// The library database's schema history, in the order it is applied. Tests take a prefix of it to
// build a database as an older program version left it.
class LibraryMigrations {
public:
    static std::vector<Migration> all();

    // Empties the full-text table and refills it from search_documents, choosing the columns by what
    // the base tables hold now. Runs inside the caller's write transaction.
    static void rebuildFTSIndex(SqliteConnection& connection);

    // Whether the table has a column of that name; false when there is no such table.
    static bool hasColumn(SqliteConnection& connection, const QString& table, const QString& column);
};

} // namespace tessary
