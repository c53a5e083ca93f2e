#include "support/LibraryDatabaseFixture.h"

#include "core/library/database/LibraryMigrations.h"
#include "core/library/search/RelevanceScore.h"
#include "core/library/search/SearchTextIndex.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/sqlite/Fts5Row.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

#include <random>

using namespace tessary;
using tessary::test::captureID;

namespace {

QString words(std::mt19937& random, int count)
{
    static const QStringList vocabulary{"wombat", "Café", "cafe",   "plan",  "budget",
                                        "report", "画面", "Straße", "notes", "q3"};
    QStringList text;
    for (int i = 0; i < count; ++i)
        text.append(vocabulary[qsizetype(random() % unsigned(vocabulary.size()))]);
    return text.join(QLatin1Char(' '));
}

class RelevanceScoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library.open();
        index.attach(library.db());
        std::mt19937 random(5);
        library.db().write([&](SqliteConnection& c) {
            for (int n = 1; n <= 80; ++n) {
                const QString id = captureID(n);
                const QString revision = QStringLiteral("R-") + id;
                c.run(QStringLiteral("INSERT INTO screenshots(id, activeRevisionID, createdAt, title, notes, "
                                     "tags) VALUES (?, ?, ?, ?, ?, json_array(?))"),
                      id, revision, 1000 + n % 7, words(random, int(random() % 4)),
                      words(random, int(random() % 6)), words(random, 1));
                // Row lengths whose counts take one, two and three bytes in the index's size records.
                const int length = n == 1 ? 20000 : n % 5 == 0 ? 300 : int(random() % 40);
                c.run(
                    QStringLiteral(
                        "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, "
                        "ocrState, ocrText, aiSummary) VALUES (?, ?, ?, 'digest', 10, 10, 'complete', ?, ?)"),
                    revision, id, QStringLiteral("Originals/") + revision + QStringLiteral(".png"),
                    words(random, length), words(random, int(random() % 3)));
            }
        });
        index.settle(library.db());
    }

    struct Comparison {
        int rows = 0;
        int counted = 0; // rows whose count the folded texts gave
        int differing = 0;
    };

    // Every match of the query scored by bm25() and by the counted score within one snapshot.
    Comparison compare(const QString& match, bool withCounts = true, const SearchTextIndex* from = nullptr)
    {
        const SearchTextReading reading(from ? *from : index);
        return library.db().read([&](SqliteConnection& c) {
            registerRelevanceScore(c);
            const std::optional<SettledRows> counts = reading.settledRows(c);
            EXPECT_TRUE(counts.has_value());
            SqliteStatement statement = c.prepare(QStringLiteral("SELECT rowid, ") + relevanceScoreSql() +
                                                  QStringLiteral(", ") + countedRelevanceScoreSql(2) +
                                                  QStringLiteral(" FROM screenshot_fts WHERE screenshot_fts "
                                                                 "MATCH ?1"));
            statement.bind(1, match).bindPointer(2, withCounts && counts ? &*counts : nullptr);
            Comparison comparison;
            size_t hint = 0;
            while (statement.step()) {
                ++comparison.rows;
                if (withCounts && counts && counts->countOf(statement.int64(0), hint))
                    ++comparison.counted;
                if (statement.real(1) != statement.real(2)) {
                    ++comparison.differing;
                    ADD_FAILURE() << match.toStdString() << " row " << statement.int64(0) << ": "
                                  << statement.real(1) << " != " << statement.real(2);
                }
            }
            return comparison;
        });
    }

    test::LibraryDatabase library;
    SearchTextIndex index;
};

const QStringList kMatches{
    "\"wombat\"",
    "\"cafe\"",
    "\"plan\" AND \"budget\"",
    "\"plan\" OR \"q3\"",
    "\"pl\"*",
    "\"budget report\"",
    "NEAR(\"plan\" \"notes\", 3)",
    "{title notes} : \"wombat\"",
    "\"画面\" AND \"straße\"",
};

} // namespace

// The counted score is bm25() to the bit, for every row of every query, with counts of every size.
TEST_F(RelevanceScoreTest, EqualsTheIndexsOwnScoreForEveryRow)
{
    for (const bool withCounts : {true, false}) {
        for (const QString& match : kMatches) {
            const Comparison comparison = compare(match, withCounts);
            EXPECT_GT(comparison.rows, 0) << match.toStdString();
            EXPECT_EQ(comparison.differing, 0);
            // Settled, every row's count comes from memory.
            EXPECT_EQ(comparison.counted, withCounts ? comparison.rows : 0) << match.toStdString();
        }
    }
    EXPECT_EQ(compare("\"wombat\"").rows, library.count("SELECT count(*) FROM screenshot_fts WHERE "
                                                        "screenshot_fts MATCH '\"wombat\"'"));
}

// Rows whose index entry changed since the counts were read are scored from the index: captures
// edited, trashed and added, and rows of the index rewritten without their capture changing (as
// rebuilding the index does), both before and after the changes are settled.
TEST_F(RelevanceScoreTest, RowsChangedSinceTheCountsWereReadAreCountedByTheIndex)
{
    library.run(
        "UPDATE revisions SET ocrText = ocrText || ' ' || ocrText || ' wombat' WHERE screenshotID = ?",
        captureID(2));
    library.run("UPDATE screenshots SET title = 'wombat' WHERE id = ?", captureID(3));
    library.run("UPDATE screenshots SET trashedAt = 5000 WHERE id = ?", captureID(4));
    library.run("INSERT INTO screenshots(id, activeRevisionID, createdAt, title) VALUES ('NEW', 'R-NEW', 1, "
                "'wombat wombat cafe')");
    library.run("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height) VALUES "
                "('R-NEW', 'NEW', 'Originals/new.png', 'digest', 1, 1)");
    library.run("DELETE FROM screenshot_fts WHERE rowid = 5");
    library.run("INSERT INTO screenshot_fts(rowid, title, ocrText) VALUES (5, 'wombat', 'cafe plan plan')");
    library.run("UPDATE screenshot_fts SET notes = 'wombat ' || notes WHERE rowid IN (6, 7)");

    for (const bool settled : {false, true}) {
        if (settled)
            index.settle(library.db());
        for (const QString& match : kMatches) {
            const Comparison comparison = compare(match);
            EXPECT_EQ(comparison.differing, 0) << settled;
            if (settled) {
                EXPECT_EQ(comparison.counted, comparison.rows) << match.toStdString();
            }
        }
        // Unsettled, the rows changed are the ones the index counts itself.
        const Comparison wombat = compare("\"wombat\"");
        EXPECT_EQ(wombat.rows - wombat.counted, settled ? 0 : 6);
    }
}

// Rebuilding the full-text index rewrites every row of it, also one another program had left out of
// step with its capture: the counts of the rows rewritten are read again.
TEST_F(RelevanceScoreTest, ARebuiltIndexIsCountedAfresh)
{
    {
        // Another connection has none of the writer's triggers.
        SqliteConnection other(library.path(), SqliteConnection::Mode::ReadWrite);
        other.execute(QStringLiteral("UPDATE screenshot_fts SET ocrText = replace(hex(zeroblob(50)), '00', "
                                     "'wombat ') WHERE rowid = 9"));
    }
    // Folded now, the counts hold the row as it is out of step.
    SearchTextIndex folded;
    folded.attach(library.db());
    folded.settle(library.db());
    library.db().write([](SqliteConnection& c) { LibraryMigrations::rebuildFTSIndex(c); });
    for (const bool settled : {false, true}) {
        if (settled)
            folded.settle(library.db());
        for (const QString& match : kMatches)
            EXPECT_EQ(compare(match, true, &folded).differing, 0) << settled;
    }
    const Comparison wombat = compare("\"wombat\"", true, &folded);
    EXPECT_EQ(wombat.counted, wombat.rows);
}

// The score takes the bound counts as they are: counts that disagree with the index change it.
TEST_F(RelevanceScoreTest, TheBoundCountsAreWhatTheScoreUses)
{
    auto doubled = std::make_shared<SettledRowTable>();
    library.db().read([&](SqliteConnection& c) {
        SqliteStatement rows =
            c.prepare(QStringLiteral("SELECT id, sz FROM screenshot_fts_docsize ORDER BY id"));
        while (rows.step()) {
            doubled->rowids.push_back(rows.int64(0));
            doubled->tokenCounts.push_back(2 * qint32(*Fts5Row::tokensInSizeRecord(rows.blob(1), 6)));
        }
    });
    const SettledRows counts(doubled, {});
    library.db().read([&](SqliteConnection& c) {
        registerRelevanceScore(c);
        SqliteStatement statement =
            c.prepare(QStringLiteral("SELECT ") + relevanceScoreSql() + QStringLiteral(", ") +
                      countedRelevanceScoreSql(2) +
                      QStringLiteral(" FROM screenshot_fts WHERE screenshot_fts MATCH ?1"));
        statement.bind(1, QStringLiteral("\"wombat\"")).bindPointer(2, &counts);
        int rows = 0;
        while (statement.step()) {
            ++rows;
            EXPECT_NE(statement.real(0), statement.real(1));
        }
        EXPECT_GT(rows, 0);
    });
}
