/*
 * Runs runLibrarySearch on a real SQLite database and checks what it finds and, where it matters,
 * by which statements. A search is either ranked by the full-text index or answered by a scan that
 * also finds parts of words; blank queries, the trash and words unknown to the index go to the
 * scan. The fixture writes captures by number, so results can be compared as short lists of
 * numbers. StatementTrace records the SQL of a search and StatementCounts sorts it by kind.
 * Further tests cover filters, paging, cancellation from another thread, open writes, and a
 * library full of ties.
 */
#include "LibrarySearchPrinting.h"
#include "support/LibraryDatabaseFixture.h"

#include "core/capture/CaptureSource.h"
#include "core/library/IngestManifest.h"
#include "core/library/database/TagKey.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "platform/common/Error.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

#include <future>
#include <random>
#include <span>
#include <sqlite3.h>
#include <stop_token>
#include <thread>

using namespace tessary;
using tessary::test::captureID;
using tessary::test::revisionID;
using Field = LibrarySearchResult::Field;

namespace {

// Reads the number back from the last 12 characters of the id. It also checks that the hit carries
// the revision made from the same number, so a comparison of numbers covers both ids.
QList<int> numbers(const QList<LibrarySearchResult>& results)
{
    QList<int> found;
    for (const LibrarySearchResult& result : results) {
        found.append(result.id().right(12).toInt());
        EXPECT_EQ(result.revisionID(), revisionID(found.constLast()));
    }
    return found;
}

// The statements SQLite starts on a connection while a search runs, as SQLite itself reports them.
class StatementTrace {
public:
    // SQLite keeps the address of this object for its callback, so the object must stay in place
    // while the trace is on, and the connection must outlive it.
    StatementTrace(SqliteConnection& connection)
        : m_connection(connection)
    {
        sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &StatementTrace::record, this);
    }
    // An empty mask and a null callback take the trace off. Left on, the pooled connection would
    // go on calling record with the address of a destroyed object.
    ~StatementTrace() { sqlite3_trace_v2(m_connection.handle(), 0, nullptr, nullptr); }

    QStringList statements;

private:
    // Static, as SQLite takes a plain function and hands the object back as context. For this kind
    // of event the last argument is the SQL text; it belongs to SQLite, so it is copied at once.
    static int record(unsigned, void* context, void*, void* sql)
    {
        static_cast<StatementTrace*>(context)->statements.append(
            QString::fromUtf8(static_cast<const char*>(sql)));
        return 0;
    }
    SqliteConnection& m_connection;
};

struct StatementCounts {
    int all = 0;
    int index = 0; // statements that ask the full-text index for matches
    int exists = 0;
    int scans = 0;
    int fullText = 0; // any statement that touches the full-text index or its tables

    // Kinds are told apart by the wording of the SQL, so these patterns must follow a change of
    // the statements in the search. An existence test asks the index too, but is counted under
    // exists and left out of index; fullText counts both.
    static StatementCounts of(const QStringList& statements)
    {
        StatementCounts counts;
        for (const QString& sql : statements) {
            ++counts.all;
            const bool exists = sql.startsWith(QLatin1String("SELECT EXISTS(SELECT 1 FROM screenshot_fts"));
            counts.exists += exists;
            counts.index += !exists && sql.contains(QLatin1String("screenshot_fts MATCH"));
            counts.scans += sql.startsWith(QLatin1String("SELECT * FROM "));
            counts.fullText += sql.contains(QLatin1String("screenshot_fts"));
        }
        return counts;
    }
};

// Each test has its own library, opened in SetUp. The helpers derive the ids from the capture's
// number, so a test can write, change and recognise a capture without holding on to any object.
class LibrarySearchTest : public ::testing::Test {
protected:
    void SetUp() override { repository = &library.open(); }

    // Takes the connection from its caller, so a test can write hundreds of captures in one
    // transaction. The add helper below opens a transaction for each capture.
    static void insert(SqliteConnection& connection, int number, const QString& title, double createdAt,
                       const std::optional<CaptureSource>& source = std::nullopt)
    {
        IngestManifest manifest;
        manifest.id = captureID(number);
        manifest.revisionID = revisionID(number);
        manifest.relativePath = QStringLiteral("Originals/2024/01/") + manifest.id + QStringLiteral(".png");
        manifest.sha256 = QString(64, QLatin1Char('0'));
        manifest.width = 10;
        manifest.height = 10;
        manifest.createdAt = Timestamp::fromUnixSeconds(createdAt);
        manifest.title = title;
        manifest.captureSource = source;
        ScreenshotRepository::insertIngestedImage(connection, manifest);
    }

    void add(int number, const QString& title, double createdAt,
             const std::optional<CaptureSource>& source = std::nullopt)
    {
        library.db().write([&](SqliteConnection& c) { insert(c, number, title, createdAt, source); });
    }

    void recognise(int number, const QString& text)
    {
        // Checked here because text that was not stored would otherwise show up much later, as a
        // hit that is missing.
        const bool stored = library.db().write([&](SqliteConnection& c) {
            return ScreenshotRepository::writeOCRResult(c, text, std::nullopt, captureID(number),
                                                        revisionID(number));
        });
        ASSERT_TRUE(stored);
    }

    void describe(int number, const QString& summary, const QString& json = {})
    {
        // An empty json is passed as no value at all, not as empty text. The summary is written as
        // given, so a test may set the JSON alone and leave the summary empty.
        library.run("UPDATE revisions SET aiSummary = ?, aiJSON = ? WHERE id = ?", summary,
                    json.isEmpty() ? std::optional<QString>() : std::optional(json), revisionID(number));
    }

    // Sets all these values at once. A test that wants to keep a title has to repeat it, and notes
    // not given are passed as empty.
    void setMetadata(int number, const QString& title, bool favorite, const QStringList& tags,
                     const QString& category = QStringLiteral("Other"), const QString& notes = {})
    {
        repository->updateMetadata(captureID(number), title, favorite, tags, category, notes);
    }

    void trash(int number)
    {
        library.db().write([&](SqliteConnection& c) {
            ScreenshotRepository::setScreenshotTrashed(c, captureID(number), true, Timestamp{5000});
        });
    }

    // The trace begins inside the read, so the statement that opened the transaction isn't in the
    // list. The default token has no source and can't be stopped.
    QList<LibrarySearchResult> search(const LibrarySearchRequest& request, std::stop_token stop = {},
                                      QStringList* statements = nullptr)
    {
        return library.db().read([&](SqliteConnection& c) {
            StatementTrace trace(c);
            // The trace must end before the read's COMMIT, even when the search throws.
            struct Collect {
                StatementTrace& trace;
                QStringList* into;
                // A destructor, so that the list is filled even when the search ends with an
                // exception; the cancellation test reads it after a throw. As the later of the two
                // objects it is destroyed first, while the trace still holds its list.
                ~Collect()
                {
                    if (into)
                        *into = trace.statements;
                }
            } collect{trace, statements};
            return runLibrarySearch(request, c, stop);
        });
    }

    StatementCounts counted(const LibrarySearchRequest& request)
    {
        QStringList statements;
        search(request, {}, &statements);
        return StatementCounts::of(statements);
    }

    test::LibraryDatabase library;
    ScreenshotRepository* repository = nullptr;
};

TEST_F(LibrarySearchTest, BlankQueryListsUntrashedCapturesInDateOrderWithoutFields)
{
    // Dates are 1001 to 1006, and capture 7 shares 1006 with capture 6. With 3 in the trash,
    // newest first is 6, 7, 5, 4, 2, 1.
    for (int n = 1; n <= 6; ++n)
        add(n, QStringLiteral("Shot %1").arg(n), 1000 + n);
    add(7, "Same time as six", 1006);
    trash(3);

    const QList<LibrarySearchResult> newest = search({.query = " \n ", .limit = 3});
    // Equal dates go to the smaller id first.
    EXPECT_EQ(numbers(newest), (QList<int>{6, 7, 5}));
    for (const LibrarySearchResult& result : newest) {
        EXPECT_TRUE(result.matchedFields().isEmpty());
        EXPECT_EQ(result.excerpt(), "");
    }
    EXPECT_EQ(numbers(search({.limit = 3, .sort = LibrarySearchSort::oldest})), (QList<int>{1, 2, 4}));
    // Without a term there is nothing to rank by, so relevance gives the newest-first order.
    EXPECT_EQ(numbers(search({.sort = LibrarySearchSort::relevance})), (QList<int>{6, 7, 5, 4, 2, 1}));
    // Without a limit every capture from the offset on.
    EXPECT_EQ(numbers(search({.offset = 2})), (QList<int>{5, 4, 2, 1}));
    EXPECT_EQ(counted({}).scans, 1);
    EXPECT_EQ(counted({}).index, 0);
}

TEST_F(LibrarySearchTest, EverySearchBoundsALimitBelowOneAndAnOffsetBelowZero)
{
    for (int n = 1; n <= 6; ++n)
        add(n, QStringLiteral("shot %1").arg(n), 1000 + n);
    trash(5);
    trash(6);

    // The blank scan, a ranked page, text only inside longer words, and the trash.
    const LibrarySearchRequest searches[] = {{}, {.query = "shot"}, {.query = "hot"}, {.trashOnly = true}};
    for (const LibrarySearchRequest& base : searches) {
        SCOPED_TRACE(base.query.toStdString() + (base.trashOnly ? " in the trash" : ""));
        // The reference is a page of one hit from the start. A limit of 0 or -7 has to act as 1,
        // and an offset of -5 or -1 as 0, so each pair below must give this same page.
        LibrarySearchRequest firstPage = base;
        firstPage.limit = 1;
        const QList<int> expected = numbers(search(firstPage));
        ASSERT_EQ(expected.size(), 1);
        for (const auto& [limit, offset] : {std::pair<qint64, qint64>{0, -5}, {-7, 0}, {1, -1}}) {
            LibrarySearchRequest request = base;
            request.limit = limit;
            request.offset = offset;
            EXPECT_EQ(numbers(search(request)), expected) << "limit " << limit << " offset " << offset;
        }
    }
}

TEST_F(LibrarySearchTest, TextThatLooksLikeIndexSyntaxIsSearchedLiterally)
{
    add(1, "Choose OR skip", 1001);
    add(2, "NEAR the station", 1002);
    add(3, "report* final", 1003);
    add(4, "reporting tool", 1004);
    add(5, "Rough draft (budget)", 1005);
    add(6, "column: title", 1006);

    // Read as a column filter, title:report would find capture 3; read literally, it is in no
    // title. For -draft the index takes the word draft from the quoted term and finds 5. The star
    // has no word in it, so the scan looks for the character itself, and a lone quote yields no
    // term and thus no hit.
    const struct {
        const char* query;
        QList<int> expected;
    } cases[] =
        {
            {"OR", {1}},
            {"NEAR", {2}},
            {"NEAR(the", {2}},
            {"report*", {3}}, // no prefix search: "reporting" is not a hit
            {"-draft", {5}},
            {"(budget", {5}},
            {"budget)", {5}},
            {"NOT", {}},
            {"AND", {}},
            {"title:report", {}},
            {"column:", {6}},
            {"^skip", {1}},
            {"{final}", {3}},
            {"*", {3}},
            {"\"", {}},
            {"\"OR skip\"", {1}},
            {"\"station\" \"", {2}},
        };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        for (LibrarySearchSort sort : LibrarySearchSort::allCases()) {
            QList<LibrarySearchResult> results;
            // A term that reached the index unquoted could be a syntax error there, which would
            // surface as an exception, so not throwing is checked apart from the hits.
            EXPECT_NO_THROW(results = search({.query = QString::fromUtf8(c.query), .sort = sort}));
            EXPECT_EQ(numbers(results), c.expected);
        }
    }
}

TEST_F(LibrarySearchTest, ANulCharacterSeparatesWordsAndIsNeverAnError)
{
    add(1, "Choose OR skip", 1001);
    add(2, "screenshot tool", 1002);
    // In a C string this character ends the text, so left in a term it could cut a query short.
    // The search has to treat it as white space instead, inside a phrase as well: OR and skip
    // still have to stand side by side.
    const QChar nul(0);
    const struct {
        QString query;
        QList<int> expected;
    } cases[] = {
        {QStringLiteral("skip") + nul + QStringLiteral("Choose"), {1}},
        {QStringLiteral("\"OR") + nul + QStringLiteral("skip\""), {1}},
        {QStringLiteral("scree") + nul, {2}}, // the scan, which finds parts of words
        {QString(nul) + nul, {2, 1}},         // nothing but separators: the whole library
        {QStringLiteral("screen") + nul + QStringLiteral("choose"), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        for (LibrarySearchSort sort : LibrarySearchSort::allCases()) {
            QList<LibrarySearchResult> results;
            EXPECT_NO_THROW(results = search({.query = c.query, .sort = sort}));
            // Only the query made of separators alone finds more than one capture, so only there
            // does the sort show: 2, 1 for newest and relevance, 1, 2 for oldest.
            if (sort == LibrarySearchSort::oldest) {
                QList<int> reversed(c.expected.rbegin(), c.expected.rend());
                EXPECT_EQ(numbers(results), reversed);
            } else {
                EXPECT_EQ(numbers(results), c.expected);
            }
        }
    }
}

TEST_F(LibrarySearchTest, IndexReportsEachMatchedFieldAndAPassage)
{
    add(1, "Quarterly budget", 1001,
        CaptureSource(CaptureSource::Kind::window, {{"Calc", "org.example.calc"}}));
    // Capture 1 gets the word in title, tags, notes and recognised text, capture 2 in the AI
    // summary and the application's name. Together they cover the six fields that a hit can list.
    setMetadata(1, "Quarterly budget", false, {"finance", "budget"}, "Other", "budget due friday");
    recognise(1, "Total budget 42");
    add(2, "Slides", 1002, CaptureSource(CaptureSource::Kind::window, {{"Budget Planner", std::nullopt}}));
    describe(2, "A chart of the yearly budget");
    add(3, "Unrelated", 1003);

    const QList<LibrarySearchResult> results = search({.query = "BUDGET"});
    ASSERT_EQ(numbers(results), (QList<int>{2, 1}));
    EXPECT_EQ(results[0].matchedFields(), (QList<Field>{Field::aiDescription, Field::sourceApp}));
    // Recognised text comes last although the index holds it second.
    EXPECT_EQ(results[1].matchedFields(),
              (QList<Field>{Field::title, Field::tags, Field::notes, Field::visibleText}));
    EXPECT_TRUE(results[1].excerpt().contains(QLatin1String("budget")));
    EXPECT_FALSE(results[1].excerpt().contains(QChar(1)));

    // A long text gives a passage of at most 24 words around the match, marked where cut.
    QStringList words;
    // The needle has 40 words before it and 39 after, so a passage of 24 words has to be cut on
    // both sides and carry both marks.
    for (int i = 0; i < 80; ++i)
        words.append(i == 40 ? QStringLiteral("needle") : QStringLiteral("word%1").arg(i));
    recognise(1, words.join(' '));
    const QList<LibrarySearchResult> long_ = search({.query = "needle"});
    ASSERT_EQ(long_.size(), 1);
    EXPECT_EQ(long_[0].matchedFields(), QList<Field>{Field::visibleText});
    EXPECT_TRUE(long_[0].excerpt().startsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(long_[0].excerpt().endsWith(QStringLiteral("\u2026")));
    EXPECT_TRUE(long_[0].excerpt().contains(QLatin1String("needle")));
    EXPECT_LE(long_[0].excerpt().split(' ').size(), 24);
}

TEST_F(LibrarySearchTest, WordInsideALongerWordIsFoundByTheScanOnlyWhenTheIndexFindsNothing)
{
    add(1, "Screenshot of the dashboard", 1001);
    add(2, "Meeting notes", 1002);

    QStringList statements;
    // The index knows whole words, and scree is just the beginning of one. It must be asked first
    // and find nothing before the scan may run.
    const QList<LibrarySearchResult> results = search({.query = "scree"}, {}, &statements);
    ASSERT_EQ(numbers(results), QList<int>{1});
    EXPECT_EQ(results[0].matchedFields(), QList<Field>{Field::title});
    EXPECT_EQ(results[0].excerpt(), "Screenshot of the dashboard");
    const StatementCounts fallback = StatementCounts::of(statements);
    // At least one, as the search is free to ask the index in more than one statement.
    EXPECT_GE(fallback.index, 1);
    EXPECT_EQ(fallback.exists, 0); // at offset 0 an empty ranked page goes straight to the scan
    EXPECT_EQ(fallback.scans, 1);

    // Once the index matches something, the capture that only holds the text inside a word is left out.
    add(3, "Scree slope", 1003);
    EXPECT_EQ(numbers(search({.query = "scree"})), QList<int>{3});
    // Here the index has a hit, so the costlier scan must not run at all, not even to add the
    // capture it would find.
    EXPECT_EQ(counted({.query = "scree"}).scans, 0);
    EXPECT_EQ(numbers(search({.query = "scree", .sort = LibrarySearchSort::relevance})), QList<int>{3});
}

TEST_F(LibrarySearchTest, PagesOfRankedAndScannedResults)
{
    // One capture more than a page of 200, so the second page holds a single hit. Capture n is
    // dated 1000 + n, which makes newest first the numbers from 201 down to 1.
    library.db().write([&](SqliteConnection& c) {
        for (int n = 1; n <= 201; ++n)
            insert(c, n, QStringLiteral("Screenshot alpha %1").arg(n), 1000 + n);
    });
    QList<int> all;
    for (int n = 201; n >= 1; --n)
        all.append(n);

    // The index answers alpha and the scan answers scree. Both have to cut their pages in the same
    // way.
    for (const QString& query : {QStringLiteral("alpha"), QStringLiteral("scree")}) {
        SCOPED_TRACE(query.toStdString());
        const QList<LibrarySearchResult> first = search({.query = query, .limit = 200});
        EXPECT_EQ(numbers(first), all.mid(0, 200));
        EXPECT_EQ(numbers(search({.query = query, .limit = 200, .offset = 200})), QList<int>{1});
        EXPECT_EQ(numbers(search({.query = query, .limit = 50, .offset = 50})), all.mid(50, 50));
        EXPECT_EQ(numbers(search({.query = query, .offset = 190})), all.mid(190));
        EXPECT_TRUE(search({.query = query, .limit = 200, .offset = 201}).isEmpty());
    }

    // An empty page beyond the last ranked hit costs one existence test and no scan.
    const StatementCounts beyond = counted({.query = "alpha", .limit = 200, .offset = 400});
    EXPECT_GE(beyond.index, 1);
    // An empty ranked page at an offset has two possible reasons: the hits ended on an earlier
    // page, or the index has none at all. This test tells them apart. Without it, pages past the
    // end of alpha would go on with scanned hits that the earlier pages never showed.
    EXPECT_EQ(beyond.exists, 1);
    EXPECT_EQ(beyond.scans, 0);
    // A query the index cannot match at all goes on with the scan, skipping the earlier pages' hits.
    const StatementCounts continued = counted({.query = "scree", .limit = 200, .offset = 200});
    EXPECT_EQ(continued.exists, 1);
    EXPECT_EQ(continued.scans, 1);
    // At offset 0 the question doesn't arise, since a page with hits answers it.
    EXPECT_EQ(counted({.query = "alpha", .limit = 200}).exists, 0);
}

TEST_F(LibrarySearchTest, TrashIsScannedWithoutTheIndexIncludingRecordingsText)
{
    add(1, "Recording of standup", 1001);
    describe(1, "whiteboard diagram explained", R"({"source_app":"org.example.meet"})");
    library.run("UPDATE revisions SET ocrText = 'quarterly roadmap', ocrState = 'complete' WHERE id = ?",
                revisionID(1));
    // Makes capture 1 a recording whose text was put in by SQL above, to show that the trash scan
    // reads the recognised text of videos too.
    library.run("UPDATE screenshots SET mediaKind = 'video' WHERE id = ?", captureID(1));
    add(2, "Roadmap diagram", 1002);
    recognise(2, "quarterly roadmap");
    add(3, "Old roadmap", 1003);
    trash(1);
    trash(3);

    const QList<LibrarySearchResult> byText = search({.query = "roadmap", .trashOnly = true});
    // Capture 3 has the word in its title, capture 1 in its recognised text alone. The newer one
    // comes first, as the scan ranks nothing.
    ASSERT_EQ(numbers(byText), (QList<int>{3, 1}));
    EXPECT_EQ(byText[1].matchedFields(), QList<Field>{Field::visibleText});
    EXPECT_EQ(byText[1].excerpt(), "quarterly roadmap");

    const QList<LibrarySearchResult> byAI = search({.query = "whiteboard", .trashOnly = true});
    ASSERT_EQ(numbers(byAI), QList<int>{1});
    EXPECT_EQ(byAI[0].matchedFields(), QList<Field>{Field::aiDescription});
    // The capture has no source of its own, so this filter can match only through the source_app
    // in its AI JSON.
    EXPECT_EQ(numbers(search({.sourceApplicationID = "org.example.meet", .trashOnly = true})), QList<int>{1});
    EXPECT_EQ(numbers(search({.query = "whiteboard", .trashOnly = true, .sort = LibrarySearchSort::oldest})),
              QList<int>{1});
    EXPECT_EQ(numbers(search({.trashOnly = true, .sort = LibrarySearchSort::oldest})), (QList<int>{1, 3}));

    QStringList statements;
    search({.query = "roadmap", .trashOnly = true}, {}, &statements);
    // Counts any statement that so much as names the index, so even an existence test would fail
    // here.
    EXPECT_EQ(StatementCounts::of(statements).fullText, 0) << statements.join('\n').toStdString();
    // The library itself does not show trashed captures.
    EXPECT_EQ(numbers(search({.query = "roadmap"})), QList<int>{2});
    // The word occurs on a trashed capture alone, so neither the index nor the scan that follows
    // it may bring it up.
    EXPECT_TRUE(search({.query = "whiteboard"}).isEmpty());
}

TEST_F(LibrarySearchTest, FiltersApplyToRankedAndScannedSearches)
{
    const CaptureSource browser(CaptureSource::Kind::window, {{"Firefox", "org.mozilla.firefox"}});
    // An application without an identifier is filtered by its name. Firefox has one, so filtering
    // by its name must find nothing, as a case below checks.
    const CaptureSource terminal(CaptureSource::Kind::window, {{"Terminal", std::nullopt}});
    add(1, "shot one", 1000, browser);
    add(2, "shot two", 2000, terminal);
    add(3, "shot three", 3000);
    add(4, "shot four", 4000, CaptureSource(CaptureSource::Kind::region, {{"Files", "org.gnome.Files"}}));
    add(5, "shot five", 5000);
    setMetadata(1, "shot one", true, {"Café", "Work"}, "Receipts");
    setMetadata(2, "shot two", false, {"work"});
    // Tags are compared by a folded key, so this one, blanks and all, is the same tag as Café on
    // capture 1. A request with several tags asks for all of them on one capture.
    setMetadata(3, "shot three", true, {" cafe "});
    // Capture 3 was added without a source and belongs to Firefox only through this JSON.
    describe(3, "", R"({"source_app":"org.mozilla.firefox"})");
    library.run("UPDATE screenshots SET mediaKind = 'video' WHERE id = ?", captureID(5));

    const struct {
        const char* name;
        LibrarySearchRequest request;
        QList<int> expected;
    } cases[] = {
        {"both tags, by key", {.tags = {"cafe", "WORK"}}, {1}},
        {"one tag, by key", {.tags = {"CAFÉ"}}, {3, 1}},
        {"unknown tag", {.tags = {"cafe", "home"}}, {}},
        {"bundle identifier or AI source", {.sourceApplicationID = "org.mozilla.firefox"}, {3, 1}},
        {"name of an application without one", {.sourceApplicationID = "Terminal"}, {2}},
        {"name of an application that has one", {.sourceApplicationID = "Firefox"}, {}},
        {"window start included, end excluded",
         {.dateInterval = DateInterval{Timestamp{2000}, Timestamp{4000}}},
         {3, 2}},
        {"favourites", {.favoritesOnly = true}, {3, 1}},
        {"category", {.category = "Receipts"}, {1}},
        {"media kind", {.mediaKind = MediaKind::video}, {5}},
        {"all together",
         {.favoritesOnly = true,
          .dateInterval = DateInterval{Timestamp{1000}, Timestamp{3001}},
          .sourceApplicationID = "org.mozilla.firefox",
          .tags = {"café"}},
         {3, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The blank query and sho are answered by the scan, shot by the index. A filter has to
        // choose the same captures in the same order whichever way is taken.
        for (const QString& query : {QString(), QStringLiteral("shot"), QStringLiteral("sho")}) {
            LibrarySearchRequest request = c.request;
            request.query = query;
            EXPECT_EQ(numbers(search(request)), c.expected) << query.toStdString();
        }
    }
}

TEST_F(LibrarySearchTest, RelevanceRanksBetterMatchesFirstThenNewerThenSmallerID)
{
    // Three equal matches in recognised text; a title match weighs more even on an older capture.
    add(4, "Shot", 1000);
    add(2, "Shot", 3000);
    add(3, "Shot", 3000);
    // The oldest capture, and the one with the word in its title. It leads by relevance and comes
    // last among the newest, so the two sorts can't be mistaken for each other.
    add(1, "invoice", 500);
    for (int n : {2, 3, 4})
        recognise(n, "invoice");

    EXPECT_EQ(numbers(search({.query = "invoice", .sort = LibrarySearchSort::relevance})),
              (QList<int>{1, 2, 3, 4}));
    // A page must be cut from the ranked order above: leaving out capture 1 gives 2 and 3.
    EXPECT_EQ(
        numbers(search({.query = "invoice", .limit = 2, .offset = 1, .sort = LibrarySearchSort::relevance})),
        (QList<int>{2, 3}));
    EXPECT_EQ(numbers(search({.query = "invoice"})), (QList<int>{2, 3, 4, 1}));
    // Captures 2 and 3 share a date, and the smaller id goes first here as well. Oldest first is
    // therefore not simply the newest-first list reversed, which would give 1, 4, 3, 2.
    EXPECT_EQ(numbers(search({.query = "invoice", .sort = LibrarySearchSort::oldest})),
              (QList<int>{1, 4, 2, 3}));
    // When the scan answers, relevance means newest first.
    EXPECT_EQ(numbers(search({.query = "nvoic", .sort = LibrarySearchSort::relevance})),
              (QList<int>{2, 3, 4, 1}));
}

TEST_F(LibrarySearchTest, CancellationBeforeTheCallRunsNoStatement)
{
    add(1, "shot", 1000);
    // A ranked search, a blank one and one in the trash, because each way has to look at the token
    // before its first statement.
    for (const LibrarySearchRequest& request : {LibrarySearchRequest{.query = "shot"}, LibrarySearchRequest{},
                                                LibrarySearchRequest{.trashOnly = true}}) {
        std::stop_source stop;
        stop.request_stop();
        QStringList statements;
        EXPECT_THROW(search(request, stop.get_token(), &statements), CancelledError);
        // The list was filled while the exception passed through search, so it would show any
        // statement started before the stop was noticed.
        EXPECT_TRUE(statements.isEmpty()) << statements.join('\n').toStdString();
    }
}

TEST_F(LibrarySearchTest, CancellationFromAnotherThreadInterruptsTheRunningStatement)
{
    constexpr int kCaptures = 300;
    library.db().write([&](SqliteConnection& c) {
        for (int n = 1; n <= kCaptures; ++n)
            insert(c, n, QStringLiteral("shot %1").arg(n), 1000 + n);
        c.run(QStringLiteral("UPDATE screenshots SET tags = '[\"Work\"]'"));
    });

    // One round cancels a search through the index, the other the blank scan; the tag filter takes
    // part in both.
    for (const QString& query : {QStringLiteral("shot"), QString()}) {
        SCOPED_TRACE(query.toStdString());
        const LibrarySearchRequest request{.query = query, .limit = 10, .tags = {"work"}};
        std::stop_source stop;
        int keyCalls = 0;
        bool cancelled = false;
        EXPECT_THROW(library.db().read([&](SqliteConnection& c) {
            // The tag filter's key function is the statement's own work: the first call cancels from
            // another thread while this one is inside the statement.
            c.createFunction(
                QStringLiteral("tessary_tag_key"), 1, true, true, [&](std::span<const SqlValue> arguments) {
                    if (++keyCalls == 1) {
                        // Joined at once, so the stop has been requested, and callbacks registered
                        // on the token have run on that thread, before the function returns to
                        // SQLite. That makes the moment of cancellation the same in each run.
                        std::thread([&] { stop.request_stop(); }).join();
                        cancelled = true;
                    }
                    return SqlValue::fromText(foldedTagKey(QString::fromUtf8(arguments[0].bytes)));
                });
            // Puts the usual key function back even when the search throws. The one above refers
            // to local variables of this test, and the connection returns to the pool, where a
            // later search would call it after they are gone.
            struct Restore {
                SqliteConnection& c;
                ~Restore() { registerTagKeyFunction(c); }
            } restore{c};
            return runLibrarySearch(request, c, stop.get_token());
        }),
                     CancelledError);
        EXPECT_TRUE(cancelled);
        // Not interrupted, the filter would have run for every capture.
        EXPECT_LT(keyCalls, kCaptures / 2);

        // The connection goes back to the pool in good order and the next search runs normally.
        EXPECT_EQ(search(request).size(), 10);
    }
}

TEST_F(LibrarySearchTest, CancellationOnlyCountsWhileItsSearchRuns)
{
    add(1, "shot", 1000);
    std::stop_source stop;
    // When the search returns, it must have let go of the token. Otherwise a later stop could
    // interrupt whoever uses the pooled connection next.
    EXPECT_EQ(search({.query = "shot"}, stop.get_token()).size(), 1);
    // Cancelling after the call touches no connection; the next search with it stops at once.
    stop.request_stop();
    EXPECT_EQ(search({.query = "shot"}).size(), 1);
    EXPECT_THROW(search({.query = "shot"}, stop.get_token()), CancelledError);
}

TEST_F(LibrarySearchTest, SearchReadsACommittedSnapshotWhileAWriteIsOpen)
{
    add(1, "shot committed", 1000);
    // Set inside the open write, so the searches start when capture 2 is written but not
    // committed. The other promise keeps the transaction open until both searches are done.
    std::promise<void> inserted;
    std::promise<void> searched;
    std::thread writer([&] {
        library.db().write([&](SqliteConnection& c) {
            insert(c, 2, "shot pending", 2000);
            inserted.set_value();
            searched.get_future().wait();
        });
    });
    inserted.get_future().wait();
    const QList<int> duringWrite = numbers(search({.query = "shot"}));
    const QList<int> scannedDuringWrite = numbers(search({.query = "sho"}));
    // Has to come before the join: the writer waits for it inside its transaction, and joining
    // first would block both threads for good.
    searched.set_value();
    writer.join();

    // Neither the index nor the scan may show the pending capture. Once the write is committed,
    // the same query finds it first, being the newer one.
    EXPECT_EQ(duringWrite, QList<int>{1});
    EXPECT_EQ(scannedDuringWrite, QList<int>{1});
    EXPECT_EQ(numbers(search({.query = "shot"})), (QList<int>{2, 1}));
}

TEST_F(LibrarySearchTest, PagesAgreeWithTheWholeRankedListing)
{
    // A library full of ties: few dates, few words, identical texts, so scores and dates repeat.
    const QStringList words{"alpha", "beta", "gamma", "delta", "omega"};
    std::mt19937 random(7);
    const auto pick = [&](int count) { return int(random() % unsigned(count)); };
    constexpr int kCaptures = 150;
    library.db().write([&](SqliteConnection& c) {
        // 37 and 150 share no factor, so the number computed below takes each value from 1 to 150
        // once: n = 1 gives 38, n = 4 gives 149, n = 5 gives 36. A repeated number would mean a
        // repeated id.
        for (int n = 1; n <= kCaptures; ++n) {
            // Ids are not in date order.
            const int number = 1 + (n * 37) % kCaptures;
            QStringList text;
            // None to three words, repeats allowed, so some captures have no recognised text and
            // many have the same.
            for (int w = pick(4); w > 0; --w)
                text.append(words[pick(words.size())]);
            // About two titles in three are the same, and there are 12 possible dates, from 1000
            // to 1110. With 150 captures, score and date often tie, and the id has to decide.
            insert(c, number, pick(3) ? QStringLiteral("alpha shot") : words[pick(words.size())],
                   1000 + 10 * pick(12));
            c.run(QStringLiteral("UPDATE screenshots SET favorite = ?, tags = ?, notes = ? WHERE id = ?"),
                  pick(2), pick(2) ? QStringLiteral("[\"Work\"]") : QStringLiteral("[]"),
                  pick(5) ? QString() : words[pick(5)], captureID(number));
            ScreenshotRepository::writeOCRResult(c, text.join(' '), std::nullopt, captureID(number),
                                                 revisionID(number));
            // About one capture in ten goes to the trash, so pages are also checked for leaving
            // these out without losing count of the offset.
            if (pick(10) == 0)
                ScreenshotRepository::setScreenshotTrashed(c, captureID(number), true, Timestamp{5000});
        }
    });

    const LibrarySearchRequest filters[] = {
        {},
        {.tags = {"work"}},
        {.favoritesOnly = true, .dateInterval = DateInterval{Timestamp{1020}, Timestamp{1090}}},
    };
    int searches = 0;
    int walkedByDate = 0;
    int checkedEveryMatch = 0;
    for (const QString& query :
         {QStringLiteral("alpha"), QStringLiteral("beta"), QStringLiteral("omega delta"),
          QStringLiteral("\"alpha shot\""), QStringLiteral("shot")}) {
        for (const LibrarySearchRequest& filter : filters) {
            for (LibrarySearchSort sort : LibrarySearchSort::allCases()) {
                // The distance from the start of the array is the filter's index, which names it
                // in a failure message, as the filters have no names.
                SCOPED_TRACE(query.toStdString() + " / " + sort.rawValue().toStdString() + " / " +
                             std::to_string(&filter - filters));
                LibrarySearchRequest request = filter;
                request.query = query;
                request.sort = sort;
                // Without a limit, one statement joins every match to the view and sorts them all: the
                // reference the pages are held against.
                QStringList wholeStatements;
                const QList<LibrarySearchResult> whole = search(request, {}, &wholeStatements);
                ASSERT_FALSE(whole.isEmpty());
                // Makes sure that the reference really comes from that single statement, whose
                // score is either the weighted bm25 value or a constant 0. Were it put together in
                // the same way as the pages, it could share their mistakes.
                ASSERT_EQ(wholeStatements
                              .filter(QRegularExpression("^WITH page AS MATERIALIZED \\(SELECT d\\.rowid, "
                                                         "(bm25\\(screenshot_fts, 8\\.0, 1\\.0, 6\\.0, "
                                                         "2\\.0, 6\\.0, 4\\.0\\)|0) AS score"))
                              .size(),
                          1);
                for (qint64 limit : {1, 7, 50}) {
                    // The offset may reach the size of the listing, where mid gives an empty list;
                    // with a limit of 1 that page is always tried. So the page just after the last
                    // hit is covered as well.
                    for (qint64 offset = 0; offset <= whole.size(); offset += limit) {
                        request.limit = limit;
                        request.offset = offset;
                        QStringList statements;
                        // Compares whole results, so a page that finds the right captures in the
                        // right order but describes them otherwise than the full listing fails
                        // too.
                        ASSERT_EQ(search(request, {}, &statements), whole.mid(offset, limit))
                            << "limit " << limit << " offset " << offset;
                        ++searches;
                        // Pages of a date order are found either by walking the date index or by checking
                        // every match; both must be exercised here.
                        if (sort != LibrarySearchSort::relevance)
                            ++(statements.filter(QStringLiteral("FROM screenshots ORDER BY createdAt"))
                                       .isEmpty()
                                   ? checkedEveryMatch
                                   : walkedByDate);
                    }
                }
            }
        }
    }
    // These guard the loops themselves. If the search took one way for all pages, the comparisons
    // above would still pass while the other way went untested.
    EXPECT_GT(searches, 1000);
    EXPECT_GT(walkedByDate, 0);
    EXPECT_GT(checkedEveryMatch, 0);
}

} // namespace
