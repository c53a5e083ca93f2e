/*
 * Builds a library of random multilingual text, then checks two custom SQL functions against
 * SQLite's own FTS5 functions, row by row. The fixture fills the screenshots and revisions tables,
 * and the test queries screenshot_fts, which nothing here writes directly, so it depends on those
 * inserts reaching the index. One statement returns the reference values and the custom ones side
 * by side for each match expression, some fixed and some built by LibrarySearchQuery from typed
 * words. Counters gathered along the way then show that enough varied rows were compared for the
 * agreement to mean something.
 */
#include "support/LibraryDatabaseFixture.h"

#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/MatchDetails.h"

#include <gtest/gtest.h>

#include <random>

using namespace tessary;

namespace {

// Words with accents, ligatures, full-width forms, CJK and right-to-left script, and the separators
// that end sentences (a full stop or colon before white space) or do not.
const QStringList kWords{"Café",   "cafe",       "CAFÉ",   "café",   "résumé", "resume",
                         "naïve",  "Ångström",   "plan",   "Q3",     "budget", "report",
                         "screen", "Screenshot", "ﬁnance", "Straße", "ＡＢＣ", "画面の設定",
                         "שלום",   "review",     "notes",  "total",  "x",      "e-mail"};
// The plain space is listed four times among 14 entries, so a uniform draw picks it 4 times in 14
// and any other separator once in 14.
const QStringList kSeparators{" ", " ", " ", " ", ". ", ": ", " .", "\n", "\t", ", ", " - ", "...", ".", ":"};

// Draws 0 to maxWords words, both ends included, so the result can be empty. Separators go only
// between words. Every call advances the shared generator, so adding, removing or reordering calls
// changes all the text that follows.
QString randomText(std::mt19937& random, int maxWords)
{
    std::uniform_int_distribution<int> count(0, maxWords);
    std::uniform_int_distribution<qsizetype> word(0, kWords.size() - 1);
    std::uniform_int_distribution<qsizetype> separator(0, kSeparators.size() - 1);
    QString text;
    const int words = count(random);
    for (int i = 0; i < words; ++i) {
        if (i > 0)
            text += kSeparators[separator(random)];
        text += kWords[word(random)];
    }
    return text;
}

class MatchDetailsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library.open();
        // The fixed seed keeps the data the same from run to run with a given standard library.
        // The distributions may give other values elsewhere, which is why the test ends with lower
        // bounds and not exact counts.
        std::mt19937 random(7);
        library.db().write([&](SqliteConnection& c) {
            // The number is zero-padded to 12 digits, so n = 7 ends in 000000000007 and each
            // screenshot pairs with the revision of the same number. Every third row gets at most
            // 12 words of recognised text, the others up to 90.
            for (int n = 1; n <= 120; ++n) {
                const QString id =
                    QStringLiteral("00000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
                const QString revision =
                    QStringLiteral("10000000-0000-4000-8000-%1").arg(n, 12, 10, QLatin1Char('0'));
                c.run(QStringLiteral(
                          "INSERT INTO screenshots(id, activeRevisionID, createdAt, title, notes, tags) "
                          "VALUES (?, ?, ?, ?, ?, json_array(?, ?))"),
                      id, revision, 1000 + n, randomText(random, 6), randomText(random, 30),
                      randomText(random, 1), randomText(random, 2));
                // Recognised text from none to well over an excerpt's length.
                c.run(
                    QStringLiteral(
                        "INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, "
                        "ocrState, ocrText, aiSummary) VALUES (?, ?, ?, 'digest', 10, 10, 'complete', ?, ?)"),
                    revision, id, QStringLiteral("Originals/") + revision + QStringLiteral(".png"),
                    randomText(random, n % 3 ? 90 : 12), randomText(random, 40));
            }
            // A phrase longer than an excerpt, within a longer text.
            QStringList words;
            for (int i = 1; i <= 60; ++i)
                words.append(QStringLiteral("word%1").arg(i));
            // The suffix 999999999999 cannot collide with the numbered rows, which stop at 120.
            // The title is empty, so the phrase queries on word1 to word60 find their text in
            // ocrText.
            c.run(QStringLiteral(
                      "INSERT INTO screenshots(id, activeRevisionID, createdAt, title) VALUES (?, ?, 1, '')"),
                  QStringLiteral("00000000-0000-4000-8000-999999999999"),
                  QStringLiteral("10000000-0000-4000-8000-999999999999"));
            c.run(
                QStringLiteral("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, "
                               "ocrState, ocrText) VALUES (?, ?, 'Originals/long.png', 'digest', 10, 10, "
                               "'complete', ?)"),
                QStringLiteral("10000000-0000-4000-8000-999999999999"),
                QStringLiteral("00000000-0000-4000-8000-999999999999"), words.join(QLatin1Char(' ')));
        });
    }

    test::LibraryDatabase library;
};

} // namespace

// The flags and excerpt of every matching row equal what highlight() and snippet() give, for prefix
// queries, phrases, accents, several columns and the operators of the full-text syntax.
TEST_F(MatchDetailsTest, FlagsAndExcerptsEqualHighlightAndSnippet)
{
    // The phrase from word30 to word57 has 28 words, more than the 24 tokens an excerpt may hold.
    // In the query after it, word1 and word50 lie too far apart to share one excerpt, so a choice
    // between them is forced.
    QStringList matches{
        "\"cafe\"",
        "\"resume\"",
        "\"caf\"*",
        "\"re\"*",
        "\"q3 plan\"",
        "\"plan budget\"",
        "\"cafe\" AND \"plan\"",
        "\"cafe\" AND \"budget\" AND \"report\"",
        "\"cafe\" OR \"screenshot\"",
        "\"plan\" NOT \"cafe\"",
        "NEAR(\"q3\" \"budget\", 4)",
        "{title notes} : \"plan\"",
        "tags : \"x\"",
        "\"angstrom\"",
        "\"画面の設定\"",
        "\"שלום\" AND \"naive\"",
        "\"e mail\"",
        "\"straße\" AND \"s\"*",
        "\"word30 word31 word32 word33 word34 word35 word36 word37 word38 word39 word40 word41 word42 word43 "
        "word44 word45 word46 word47 word48 word49 word50 word51 word52 word53 word54 word55 word56 word57\"",
        "\"word50 word51 word52 word53 word54 word55 word56 word57 word58 word59 word60\" AND \"word1\"",
    };
    // And the expressions searches make from typed text.
    std::mt19937 random(11);
    std::uniform_int_distribution<qsizetype> word(0, kWords.size() - 1);
    for (int i = 0; i < 40; ++i) {
        QString typed = kWords[word(random)];
        // With i % 3 equal to 0, 1 or 2, one, two or three words are typed. In the last case the
        // second word follows an opening quote that is never closed, as in: plan "budget report.
        for (int more = i % 3; more > 0; --more)
            typed += (more == 2 ? QStringLiteral(" \"") : QStringLiteral(" ")) + kWords[word(random)];
        if (const std::optional<QString> match = LibrarySearchQuery(typed).ftsMatchExpression())
            matches.append(*match);
    }

    int rows = 0, leadingEllipsis = 0, trailingEllipsis = 0, wholeText = 0, severalColumns = 0;
    library.db().read([&](SqliteConnection& c) {
        // SQLite resolves function names when a statement is prepared, so registration has to come
        // before prepare, on this same connection.
        registerMatchDetails(c);
        registerMatchDetails(c); // a second registration changes nothing
        // Result columns: 0 is the rowid, 1 to 6 tell whether highlight() inserted a marker in
        // each indexed column, 7 is the reference excerpt, 8 the flags and 9 the excerpt under
        // test. The -1 lets snippet() choose the column. Changing the select list means changing
        // the indexes read below.
        SqliteStatement statement = c.prepare(QStringLiteral(
            "SELECT rowid, "
            "highlight(screenshot_fts, 0, char(1), char(2)) != screenshot_fts.title, "
            "highlight(screenshot_fts, 1, char(1), char(2)) != screenshot_fts.ocrText, "
            "highlight(screenshot_fts, 2, char(1), char(2)) != screenshot_fts.tags, "
            "highlight(screenshot_fts, 3, char(1), char(2)) != screenshot_fts.aiSummary, "
            "highlight(screenshot_fts, 4, char(1), char(2)) != screenshot_fts.sourceApps, "
            "highlight(screenshot_fts, 5, char(1), char(2)) != screenshot_fts.notes, "
            "snippet(screenshot_fts, -1, '', '', '\u2026', 24), "
            "tessary_matched(screenshot_fts), "
            "tessary_excerpt(screenshot_fts) FROM screenshot_fts WHERE screenshot_fts MATCH ?"));
        for (const QString& match : matches) {
            SCOPED_TRACE(match.toStdString());
            // SQLite refuses to bind to a statement that has been stepped and not reset, so the
            // reset comes first.
            statement.reset();
            statement.bind(1, match);
            while (statement.step()) {
                ++rows;
                int matchedColumns = 0;
                for (int column = 0; column < 6; ++column) {
                    // Bit n of the flags stands for indexed column n. A value of 33 (binary
                    // 100001) means title and notes: 33 >> 5 & 1 is 1, while 33 >> 1 & 1 is 0.
                    EXPECT_EQ(bool(statement.int64(8) >> column & 1), statement.boolean(1 + column))
                        << "row " << statement.int64(0) << " column " << column;
                    matchedColumns += statement.boolean(1 + column);
                }
                const QString snippet = statement.text(7);
                EXPECT_EQ(statement.text(9), snippet) << "row " << statement.int64(0);
                severalColumns += matchedColumns > 1;
                // The generated text contains "..." as three full stops but never U+2026, so this
                // character can only come from snippet() cutting the text.
                leadingEllipsis += snippet.startsWith(QChar(0x2026));
                trailingEllipsis += snippet.endsWith(QChar(0x2026));
                wholeText += !snippet.contains(QChar(0x2026));
            }
        }
    });
    // The cases compared cover every shape of excerpt and matches in several columns.
    EXPECT_GT(rows, 2000);
    // An excerpt cut at both ends counts as leading and as trailing, so these totals overlap and
    // need not add up to rows.
    EXPECT_GT(leadingEllipsis, 50);
    EXPECT_GT(trailingEllipsis, 50);
    EXPECT_GT(wholeText, 50);
    EXPECT_GT(severalColumns, 200);
}
