#include "core/library/backup/LibrarySchemaCheck.h"

#include "core/library/backup/LibraryBackup.h"
#include "core/library/database/LibraryMigrations.h"
#include "core/library/database/ScreenshotRepository.h"
#include "platform/sqlite/MigrationRunner.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QSet>
#include <QStringList>

namespace tessary {
namespace {

const QString kBookkeepingTable = QStringLiteral("library_migrations");

// Every schema entry as one line of its type, name, table and SQL (NULL for automatic indexes).
QStringList schemaEntries(SqliteConnection& connection)
{
    QStringList entries;
    SqliteStatement statement = connection.prepare(
        QStringLiteral("SELECT type, name, tbl_name, sql FROM sqlite_schema ORDER BY type, name"));
    while (statement.step()) {
        const QString sql = statement.isNull(3) ? QStringLiteral("<null>") : statement.text(3);
        entries.append(statement.text(0) + QLatin1Char('\n') + statement.text(1) + QLatin1Char('\n') +
                       statement.text(2) + QLatin1Char('\n') + sql);
    }
    return entries;
}

// The schema a fresh database gets from these migrations, built in memory.
QStringList referenceSchema(std::vector<Migration> migrations)
{
    SqliteConnectionPool memory(QStringLiteral(":memory:"), &ScreenshotRepository::prepareConnection, 1);
    MigrationRunner(std::move(migrations)).run(memory);
    return memory.withWriter([](SqliteConnection& connection) { return schemaEntries(connection); });
}

// The tables SQLite keeps its planner statistics in, as its own ANALYZE creates them (which ones
// depends on how SQLite was built). A library closed by this program has them; they hold only data.
QStringList statisticsTables()
{
    SqliteConnection memory(QStringLiteral(":memory:"), SqliteConnection::Mode::ReadWrite);
    memory.execute(
        QStringLiteral("CREATE TABLE t(a); CREATE INDEX t_a ON t(a); INSERT INTO t VALUES (1); ANALYZE"));
    QStringList entries = schemaEntries(memory);
    entries.removeIf(
        [](const QString& entry) { return !entry.startsWith(QStringLiteral("table\nsqlite_stat")); });
    return entries;
}
} // namespace

void LibrarySchemaCheck::requireExactSchema(SqliteConnection& connection)
{
    QStringList actual = schemaEntries(connection);
    static const QStringList statistics = statisticsTables();
    actual.removeIf([](const QString& entry) { return statistics.contains(entry); });

    // The record of migrations is read only once it is known to be the plain table this program makes.
    const QStringList bookkeeping = referenceSchema({});
    for (const QString& entry : bookkeeping) {
        if (!actual.contains(entry))
            LibraryBackup::refuse();
    }

    std::vector<Migration> known = LibraryMigrations::all();
    std::vector<Migration> recorded;
    QSet<QString> seen;
    for (const QString& identifier : MigrationRunner::appliedIdentifiers(connection)) {
        const auto found = std::find_if(known.begin(), known.end(),
                                        [&](const Migration& m) { return m.identifier == identifier; });
        if (found == known.end() || seen.contains(identifier))
            LibraryBackup::refuse();
        seen.insert(identifier);
        recorded.push_back(*found);
    }
    if (actual != referenceSchema(std::move(recorded)))
        LibraryBackup::refuse();
}

} // namespace tessary
