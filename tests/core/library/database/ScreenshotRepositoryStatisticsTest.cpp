#include "core/library/database/StoredImageRow.h"
#include "platform/sqlite/SqliteConnection.h"
#include "support/LibraryDatabaseFixture.h"

#include <gtest/gtest.h>

using namespace tessary;
using test::LibraryDatabase;

namespace {

constexpr int kCaptures = 60;

class PlannerStatistics : public ::testing::Test {
protected:
    void SetUp() override
    {
        repository = &library.open();
        for (int i = 0; i < kCaptures; ++i) {
            const QString id = QStringLiteral("S%1").arg(i, 4, 10, QLatin1Char('0'));
            const QString revision = QStringLiteral("R%1").arg(i, 4, 10, QLatin1Char('0'));
            library.addCapture(id, revision, QStringLiteral("Capture %1").arg(i), 1000 + i);
            library.addRevision(revision, id, QStringLiteral("complete"), QStringLiteral("recognised text"));
        }
    }

    // Runs sql on a connection of its own, which reads the statistics as a new launch does.
    void change(const QString& sql)
    {
        SqliteConnection connection(library.path(), SqliteConnection::Mode::ReadWrite);
        connection.execute(sql);
    }

    // The details of the plan a new launch makes for sql, one line a step.
    QStringList plan(const QString& sql)
    {
        SqliteConnection connection(library.path(), SqliteConnection::Mode::ReadOnly);
        SqliteStatement statement = connection.prepare(QStringLiteral("EXPLAIN QUERY PLAN ") + sql);
        statement.bindAll(qint64(50));
        QStringList steps;
        while (statement.step())
            steps.append(statement.text(3));
        return steps;
    }

    // The tables that have statistics, each with its measured row count, sorted.
    QStringList measuredTables()
    {
        if (library.count(QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE name = 'sqlite_stat1'")) ==
            0)
            return {};
        QStringList tables = library.column(QStringLiteral(
            "SELECT DISTINCT tbl || ' ' || substr(stat, 1, instr(stat || ' ', ' ') - 1) FROM sqlite_stat1 "
            "WHERE tbl IN ('screenshots', 'revisions')"));
        tables.sort();
        return tables;
    }

    LibraryDatabase library;
    ScreenshotRepository* repository = nullptr;
};

} // namespace

// The window waits for the newest page at launch: it must come from the recent-captures index, one
// revision looked up per row, whatever statistics the library has.
TEST_F(PlannerStatistics, NewestPageReadsTheRecentIndexWithAnyStatistics)
{
    const struct {
        const char* name;
        const char* statistics;
    } cases[] = {
        {"never measured", "DROP TABLE IF EXISTS sqlite_stat1"},
        {"revisions alone measured", "DROP TABLE IF EXISTS sqlite_stat1; ANALYZE revisions"},
        {"captures alone measured", "DROP TABLE IF EXISTS sqlite_stat1; ANALYZE screenshots"},
        {"everything measured", "ANALYZE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        change(QString::fromUtf8(c.statistics));
        const QStringList steps = plan(StoredImageRow::newestFirstQuery());
        ASSERT_EQ(steps.size(), 2) << steps.join(QLatin1Char('\n')).toStdString();
        EXPECT_EQ(steps[0], QStringLiteral("SCAN s USING INDEX screenshots_recent"));
        // One revision looked up per capture, by its id or its owner; never a scan or a sort.
        EXPECT_TRUE(steps[1].startsWith(QStringLiteral("SEARCH r USING INDEX "))) << steps[1].toStdString();
    }
}

TEST_F(PlannerStatistics, OpeningMeasuresTablesNeverMeasured)
{
    // What earlier versions left: the revisions measured through the jobs' triggers, the captures not.
    change(QStringLiteral("DROP TABLE IF EXISTS sqlite_stat1; ANALYZE revisions"));
    library.open().refreshStatisticsInBackground();
    // Closing waits for the measuring.
    library.open();
    EXPECT_EQ(measuredTables(), (QStringList{"revisions 60", "screenshots 60"}));
}

TEST_F(PlannerStatistics, RefreshMeasuresOnlyWhatIsMissingOrMovedTenfold)
{
    const struct {
        const char* name;
        const char* statistics;
        QStringList after;
    } cases[] = {
        {"nothing measured", "DROP TABLE IF EXISTS sqlite_stat1", {"revisions 60", "screenshots 60"}},
        // Counts within a tenfold of the rows are left as they are.
        {"close enough",
         "ANALYZE; UPDATE sqlite_stat1 SET stat = '20 1' WHERE tbl IN ('screenshots', 'revisions')",
         {"revisions 20", "screenshots 20"}},
        {"grown tenfold",
         "ANALYZE; UPDATE sqlite_stat1 SET stat = '6 1' WHERE tbl = 'screenshots'",
         {"revisions 60", "screenshots 60"}},
        {"shrunk tenfold",
         "ANALYZE; UPDATE sqlite_stat1 SET stat = '600 1' WHERE tbl = 'revisions'",
         {"revisions 60", "screenshots 60"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        change(QString::fromUtf8(c.statistics));
        repository->refreshStatistics();
        EXPECT_EQ(measuredTables(), c.after);
    }
}
