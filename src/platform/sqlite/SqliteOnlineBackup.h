#pragma once

namespace tessary {

class SqliteConnection;

// SQLite's online backup: a page-by-page copy of one open database into another.
class SqliteOnlineBackup {
public:
    // Replaces target's content with source's, all pages in one step, so the copy is one consistent
    // snapshot of source. When source is inside a read transaction that transaction's snapshot is
    // copied; writers on other connections are neither blocked nor seen. Throws SqliteError.
    static void copy(SqliteConnection& source, SqliteConnection& target);
};

} // namespace tessary
