#pragma once

#include "platform/sqlite/Migration.h"

#include <QStringList>
#include <vector>

namespace tessary {

class SqliteConnection;
class SqliteConnectionPool;

// Applies, in registration order, every migration the database has not recorded yet. A migration
// that fails rolls back alone and stops the run; those before it stay applied, and the next run
// resumes at the failed one.
class MigrationRunner {
public:
    explicit MigrationRunner(std::vector<Migration> migrations);

    // Throws the failing migration's error.
    void run(SqliteConnectionPool& database) const;

    // The identifiers recorded so far, in the order they were applied.
    static QStringList appliedIdentifiers(SqliteConnection& connection);

private:
    std::vector<Migration> m_migrations;
};

} // namespace tessary
