/*
 * Checks the connection pool and the statements run through it, on database files in a temporary
 * folder. Work is handed to read() or write() as a callable that is lent a connection: a write
 * commits when the callable returns and rolls back when it throws, and a read sees one snapshot
 * throughout. Most row counts build on the single row the fixture inserts, "first" with size 1.
 * The last test looks at the permissions of the database and its journal files.
 */
#include "platform/sqlite/SqliteConnectionPool.h"
#include "platform/sqlite/SqliteError.h"
#include "support/FileModes.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <future>
#include <gtest/gtest.h>

using namespace tessary;

namespace {

class SqliteConnectionPoolTest : public ::testing::Test {
protected:
    // Write-ahead logging is what lets a writer commit while a reader's transaction is open; the
    // snapshot test depends on it.
    SqliteConnectionPoolTest()
        : pool(folder.file("test.sqlite"),
               [](SqliteConnection& c) { c.execute("PRAGMA journal_mode = WAL"); })
    {
        pool.write([](SqliteConnection& c) {
            c.execute("CREATE TABLE items(name TEXT NOT NULL, size INTEGER)");
            c.run("INSERT INTO items(name, size) VALUES (?, ?)", QStringLiteral("first"), 1);
        });
    }

    // Opens a read of its own on each call, so it sees what has been committed by then.
    qint64 itemCount()
    {
        return pool.read([](SqliteConnection& c) { return *c.scalarInt64("SELECT count(*) FROM items"); });
    }

    // Declared before the pool, which takes its path from it and must close its files before the
    // folder goes.
    test::TemporaryFolder folder;
    SqliteConnectionPool pool;
};

} // namespace

TEST_F(SqliteConnectionPoolTest, WriteCommitsOnReturnAndRollsBackOnThrow)
{
    EXPECT_THROW(pool.write([](SqliteConnection& c) {
        c.run("INSERT INTO items(name) VALUES (?)", QStringLiteral("second"));
        throw std::runtime_error("fail after the insert");
    }),
                 std::runtime_error);
    EXPECT_EQ(itemCount(), 1);

    // The first insert succeeds and the second fails; the count stays at 1 because both are undone
    // together.
    EXPECT_THROW(pool.write([](SqliteConnection& c) {
        c.run("INSERT INTO items(name) VALUES (?)", QStringLiteral("second"));
        c.run("INSERT INTO items(name) VALUES (?)", nullptr); // NOT NULL violation
    }),
                 SqliteError);
    EXPECT_EQ(itemCount(), 1);

    pool.write(
        [](SqliteConnection& c) { c.run("INSERT INTO items(name) VALUES (?)", QStringLiteral("second")); });
    EXPECT_EQ(itemCount(), 2);
}

TEST_F(SqliteConnectionPoolTest, ValuesAreBoundNeverPasted)
{
    const QString hostile = QStringLiteral("x'); DROP TABLE items; --");
    pool.write([&](SqliteConnection& c) {
        // An empty optional is bound as NULL, which is how the query below finds this row and not
        // "first", whose size is 1.
        c.run("INSERT INTO items(name, size) VALUES (?, ?)", hostile, std::optional<qint64>());
    });
    EXPECT_EQ(pool.read([](SqliteConnection& c) {
        return *c.scalarText("SELECT name FROM items WHERE size IS NULL");
    }),
              hostile);
}

TEST_F(SqliteConnectionPoolTest, ReaderKeepsItsSnapshotWhileTheWriterCommits)
{
    const auto [before, inside] = pool.read([&](SqliteConnection& reader) {
        // SQLite fixes a deferred transaction's snapshot at its first read, so this count has to
        // come before the other thread's write.
        const qint64 first = *reader.scalarInt64("SELECT count(*) FROM items");
        // A writer on another thread commits while this read transaction is open.
        std::async(std::launch::async, [&] {
            pool.write([](SqliteConnection& c) { c.run("INSERT INTO items(name) VALUES ('later')"); });
        }).get();
        // The write has finished by now, yet this transaction still counts 1; only a later read
        // counts 2.
        return std::pair{first, *reader.scalarInt64("SELECT count(*) FROM items")};
    });
    EXPECT_EQ(before, 1);
    EXPECT_EQ(inside, 1);
    EXPECT_EQ(itemCount(), 2);
}

TEST_F(SqliteConnectionPoolTest, ReadersCannotWrite)
{
    EXPECT_THROW(pool.read([](SqliteConnection& c) { c.run("INSERT INTO items(name) VALUES ('x')"); }),
                 SqliteError);
}

TEST_F(SqliteConnectionPoolTest, NestedWriteOnOneThreadIsRefusedInsteadOfDeadlocking)
{
    // The inner call throws inside the outer callable, so the outer write ends with the same
    // exception.
    EXPECT_THROW(pool.write([&](SqliteConnection&) { pool.write([](SqliteConnection&) {}); }),
                 std::logic_error);
    // The writer is usable afterwards.
    pool.write([](SqliteConnection& c) { c.run("INSERT INTO items(name) VALUES ('after')"); });
    EXPECT_EQ(itemCount(), 2);
}

TEST_F(SqliteConnectionPoolTest, SameStatementTextCanRunWhileItIsStillStepping)
{
    pool.write([](SqliteConnection& c) { c.run("INSERT INTO items(name, size) VALUES ('second', 2)"); });
    const QStringList pairs = pool.read([](SqliteConnection& c) {
        QStringList result;
        const QString sql = QStringLiteral("SELECT name FROM items WHERE size >= ? ORDER BY size");
        SqliteStatement outer = c.prepare(sql);
        outer.bindAll(1);
        while (outer.step()) {
            // Has to be a statement separate from the outer one despite the equal text: sharing
            // one would rebind and restart the outer loop's query.
            SqliteStatement inner = c.prepare(sql);
            inner.bindAll(2);
            while (inner.step())
                result.append(outer.text(0) + QLatin1Char('/') + inner.text(0));
        }
        return result;
    });
    // The outer query (size >= 1) gives first and second, and for each of them the inner one (size
    // >= 2) gives only second.
    EXPECT_EQ(pairs, (QStringList{"first/second", "second/second"}));
}

TEST_F(SqliteConnectionPoolTest, ColumnsAreFoundByTheNamesTheStatementGivesThem)
{
    pool.read([](SqliteConnection& c) {
        // The star expands to name and size, so the columns are name, size, total and name again;
        // a lookup of "name" finds 0, not 3.
        SqliteStatement s = c.prepare("SELECT i.*, count(*) AS total, size AS name FROM items i");
        EXPECT_EQ(s.columnIndex("name"), 0) << "the first column of that name";
        EXPECT_EQ(s.columnIndex("size"), 1);
        EXPECT_EQ(s.columnIndex("total"), 2);
        EXPECT_EQ(s.columnIndex("Total"), -1) << "names are compared exactly";
        EXPECT_EQ(s.columnIndex("i.size"), -1);
    });
}

TEST_F(SqliteConnectionPoolTest, PrepareTakesExactlyOneStatement)
{
    // The first text is valid SQL with a second statement after it, the other is a syntax error;
    // both are refused when prepared.
    EXPECT_THROW(pool.read([](SqliteConnection& c) { c.prepare("SELECT 1; SELECT 2"); }), SqliteError);
    EXPECT_THROW(pool.read([](SqliteConnection& c) { c.prepare("SELEC 1"); }), SqliteError);
}

TEST_F(SqliteConnectionPoolTest, CustomFunctionSeesRawTypesAndReportsErrors)
{
    // SQLite functions belong to one connection, so the function is registered in the callable
    // that sets connections up.
    SqliteConnectionPool functions(folder.file("functions.sqlite"), [](SqliteConnection& c) {
        c.createFunction("describe", 1, true, true, [](std::span<const SqlValue> args) {
            const SqlValue& v = args[0];
            // Indexed by the numeric value of SqlValue::Type, so the order must match that
            // enumeration.
            static const char* names[] = {"null", "integer", "real", "text", "blob"};
            if (v.type == SqlValue::Type::Text && v.bytes == "boom")
                throw std::runtime_error("boom refused");
            return SqlValue::fromText(QString::fromLatin1(names[int(v.type)]) + ':' +
                                      QString::number(v.bytes.size()));
        });
    });
    const QString described = functions.read([](SqliteConnection& c) {
        return *c.scalarText("SELECT describe(NULL) || ' ' || describe(7) || ' ' || describe(1.5) || ' ' || "
                             "describe('héllo') || ' ' || describe(x'0001FF')");
    });
    // Only text and blob arrive with bytes. The text counts 6 for five letters because é takes two
    // bytes in UTF-8.
    EXPECT_EQ(described, "null:0 integer:0 real:0 text:6 blob:3");
    try {
        functions.read([](SqliteConnection& c) { c.scalarText("SELECT describe('boom')"); });
        FAIL() << "the function's error must reach the caller";
    } catch (const SqliteError& error) {
        EXPECT_STREQ(error.what(), "boom refused");
    }
}

TEST(SqliteConnectionModesTest, ANewDatabaseAndItsJournalFilesAreTheOwnersOnly)
{
    test::TemporaryFolder folder;
    const QString path = folder.file("library.sqlite");
    // Under this mask an ordinary new file would be readable by everyone, so private modes cannot
    // come from the environment.
    test::UmaskScope mask(022);
    {
        SqliteConnectionPool pool(path, [](SqliteConnection& c) { c.execute("PRAGMA journal_mode = WAL"); });
        pool.write([](SqliteConnection& c) { c.execute("CREATE TABLE items(name TEXT)"); });
        pool.read([](SqliteConnection& c) { c.scalarInt64("SELECT count(*) FROM items"); });
        // Looked at while the pool is open, since SQLite removes the -wal file when the last
        // connection closes cleanly.
        ASSERT_TRUE(QFile::exists(path + "-wal"));
        const QStringList open = test::entriesNotPrivate(folder.path());
        EXPECT_TRUE(open.isEmpty()) << "database, -wal and -shm: " << open.join("; ").toStdString();
    }
    // A rollback journal lives only as long as its transaction: it is looked at from inside one.
    SqliteConnection single(path, SqliteConnection::Mode::ReadWrite);
    // Leaving write-ahead logging needs the database to itself, which is why the pool above ends
    // with its block.
    single.execute("PRAGMA journal_mode = DELETE");
    // Runs inside the open transaction and reports the journal's mode in octal, so "600" means
    // read and write for the owner alone.
    single.createFunction("journalMode", 0, false, false, [&](std::span<const SqlValue>) {
        return SqlValue::fromText(QString::number(test::modeOf(path + "-journal"), 8));
    });
    single.execute("BEGIN");
    // The first change makes SQLite create the journal; the commit below deletes it again.
    single.execute("INSERT INTO items(name) VALUES ('first')");
    EXPECT_EQ(single.scalarText("SELECT journalMode()"), "600");
    single.execute("COMMIT");
}
