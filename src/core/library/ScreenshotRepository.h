#pragma once

#include "core/library/Migration.h"

#include <QString>
#include <memory>
#include <vector>

namespace tessary {

class SqliteConnection;
class SqliteConnectionPool;

// Owns the open library database: a pool in write-ahead-log mode whose every connection enforces
// foreign keys and knows tessary_tag_key, with the schema brought up to date on opening.
class ScreenshotRepository {
public:
    // Creates the file's folder, opens the pool and applies every migration not yet recorded.
    // Throws SystemError, SqliteError or the failing migration's error; no repository results then.
    explicit ScreenshotRepository(const QString& databasePath);
    // Opens with a given migration list: tests use a prefix of the library's history.
    ScreenshotRepository(const QString& databasePath, std::vector<Migration> migrations);
    ~ScreenshotRepository();

    SqliteConnectionPool& database() const { return *m_database; }

    // Empties and refills the full-text index in one write transaction.
    void rebuildSearchIndex();

    // The set-up every connection receives before first use.
    static void prepareConnection(SqliteConnection& connection);

private:
    std::unique_ptr<SqliteConnectionPool> m_database;
};

} // namespace tessary
