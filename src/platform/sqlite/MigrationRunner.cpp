/*
 * Brings a database's schema up to date by comparing the registered migrations with the
 * identifiers stored in library_migrations. The table is created if absent and read in one write
 * transaction; each missing migration then gets a write transaction of its own.
 */
#include "platform/sqlite/MigrationRunner.h"

#include "platform/sqlite/SqliteConnectionPool.h"

#include <QSet>

namespace tessary {
namespace {

const QString kCreateBookkeeping =
    QStringLiteral("CREATE TABLE IF NOT EXISTS library_migrations(identifier TEXT PRIMARY KEY NOT NULL)");

} // namespace

MigrationRunner::MigrationRunner(std::vector<Migration> migrations)
    : m_migrations(std::move(migrations))
{}

void MigrationRunner::run(SqliteConnectionPool& database) const
{
    const QStringList applied = database.write([](SqliteConnection& connection) {
        connection.execute(kCreateBookkeeping);
        return appliedIdentifiers(connection);
    });
    const QSet<QString> done(applied.begin(), applied.end());

    for (const Migration& migration : m_migrations) {
        if (done.contains(migration.identifier))
            continue;
        // The change must not begin or commit a transaction itself, because write() has already
        // begun the one that also covers the INSERT.
        database.write([&](SqliteConnection& connection) {
            migration.apply(connection);
            connection.run(QStringLiteral("INSERT INTO library_migrations(identifier) VALUES (?)"),
                           migration.identifier);
        });
    }
}

QStringList MigrationRunner::appliedIdentifiers(SqliteConnection& connection)
{
    QStringList identifiers;
    // The TEXT key is not the rowid, so ordering by rowid gives insertion order and not
    // alphabetical order.
    SqliteStatement statement =
        connection.prepare(QStringLiteral("SELECT identifier FROM library_migrations ORDER BY rowid"));
    while (statement.step())
        identifiers.append(statement.text(0));
    return identifiers;
}

} // namespace tessary
