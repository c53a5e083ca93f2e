#pragma once

namespace tessary {

class SqliteConnection;

// A library database from outside (a backup) is accepted only with exactly the schema this program
// creates: the tables, indexes, triggers and views, with their SQL, that its own migrations produce
// when run in the order the database records them. Anything else (an extra trigger or view, an
// altered table, an unknown migration) could run code or hide data when the library is used. SQLite's
// own statistics tables, as its ANALYZE makes them, are allowed beside it.
class LibrarySchemaCheck {
public:
    // Throws BackupError::invalidBackup when the schema differs; SqliteError when it cannot be read.
    static void requireExactSchema(SqliteConnection& connection);
};

} // namespace tessary
