#include "LibrarySearchPrinting.h"
#include "support/LibraryDatabaseFixture.h"

#include "core/library/IngestManifest.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/SearchTextIndex.h"
#include "core/library/search/SearchTextReading.h"
#include "platform/common/Error.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

#include <random>
#include <stop_token>

using namespace tessary;
using tessary::test::captureID;
using tessary::test::revisionID;

namespace {

// Words of several scripts and foldings (case, accents, ligatures, full-width forms) that recognised
// text is made of here.
const QStringList kLongTextWords{"invoice", "Total",   "CAFÉ",     "café",   "naïve",  "ﬁnance",
                                 "Straße",  "strasse", "ＡＢＣ",   "画面",   "設定",   "화면",
                                 "📸",    "שלום",    "Ωmega",    "résumé", "42",     "$19.99",
                                 "e-mail",  "Ærø",     "İstanbul", "report", "budget", "plan"};

class SearchTextIndexScanTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        library.open();
        index.attach(library.db());
    }

    // A capture a second after the one before, with the given title and recognised text.
    void add(int number, const QString& title, const QString& text)
    {
        library.db().write([&](SqliteConnection& c) { insert(c, number, title, text); });
    }
    static void insert(SqliteConnection& c, int number, const QString& title, const QString& text)
    {
        IngestManifest manifest;
        manifest.id = captureID(number);
        manifest.revisionID = revisionID(number);
        manifest.relativePath = QStringLiteral("Originals/") + manifest.id + QStringLiteral(".png");
        manifest.sha256 = QString(64, QLatin1Char('0'));
        manifest.width = 10;
        manifest.height = 10;
        manifest.createdAt = Timestamp::fromUnixSeconds(1000 + number);
        manifest.title = title;
        ScreenshotRepository::insertIngestedImage(c, manifest);
        ScreenshotRepository::writeOCRResult(c, text, std::nullopt, manifest.id, manifest.revisionID);
    }

    // Captures with long texts of random words, more bytes in all than the scan looks at in one go.
    void addLongTexts(int captures, int words, unsigned seed)
    {
        std::mt19937 random(seed);
        std::uniform_int_distribution<qsizetype> word(0, kLongTextWords.size() - 1);
        library.db().write([&](SqliteConnection& c) {
            for (int n = 1; n <= captures; ++n) {
                QStringList text;
                for (int w = 0; w < words; ++w)
                    text.append(kLongTextWords[word(random)]);
                insert(c, n, QStringLiteral("Capture %1").arg(n), text.join(QLatin1Char(' ')));
            }
        });
    }

    struct Answers {
        QList<LibrarySearchResult> scanned, narrowed;
    };
    Answers answer(const LibrarySearchRequest& request)
    {
        const SearchTextReading reading(index);
        return library.db().read([&](SqliteConnection& c) {
            return Answers{runLibrarySearch(request, c), runLibrarySearch(request, c, {}, &reading)};
        });
    }

    test::LibraryDatabase library;
    // Shares out even the small texts of a test among threads.
    SearchTextIndex index{64 << 10};
};

} // namespace

TEST_F(SearchTextIndexScanTest, ATermAcrossTheSeamOfTwoCapturesOrTwoFieldsIsNotFound)
{
    // In scan order the first capture's text ends where the next one's title begins.
    add(1, QStringLiteral("wom"), QStringLiteral("the end of sea"));
    add(2, QStringLiteral("side view"), QStringLiteral("bat cave"));
    add(3, QString(), QString());
    index.settle(library.db());
    for (const QString& query :
         {QStringLiteral("seaside"), QStringLiteral("sea side"), QStringLiteral("wombat"),
          QStringLiteral("viewbat"), QStringLiteral("seas")}) {
        for (const LibrarySearchSort sort : {LibrarySearchSort::newest, LibrarySearchSort::oldest}) {
            const Answers answers = answer({.query = query, .sort = sort});
            EXPECT_EQ(answers.narrowed, answers.scanned) << query.toStdString();
            EXPECT_TRUE(answers.narrowed.isEmpty()) << query.toStdString();
        }
    }
    // Each half on its own is found where it is.
    const Answers sea = answer({.query = QStringLiteral("sea")});
    ASSERT_EQ(sea.narrowed.size(), 1);
    EXPECT_EQ(sea.narrowed.constFirst().id(), captureID(1));
    EXPECT_EQ(answer({.query = QStringLiteral("bat")}).narrowed.size(), 1);
}

TEST_F(SearchTextIndexScanTest, CapturesWithEmptyTextsAreNeverFoundByText)
{
    for (int n = 1; n <= 30; ++n)
        add(n, n % 3 == 0 ? QStringLiteral("Kept %1").arg(n) : QString(), QString());
    index.settle(library.db());
    EXPECT_EQ(index.size(), 30);
    const Answers kept = answer({.query = QStringLiteral("kept")});
    EXPECT_EQ(kept.narrowed, kept.scanned);
    EXPECT_EQ(kept.narrowed.size(), 10);
    for (const QString& query : {QStringLiteral("x"), QStringLiteral("kept 3 more")}) {
        const Answers answers = answer({.query = query});
        EXPECT_EQ(answers.narrowed, answers.scanned) << query.toStdString();
    }
}

TEST_F(SearchTextIndexScanTest, ALargeLibraryIsFoundInWholeAcrossItsParts)
{
    // About 1.5 MB of folded text: several stretches, the larger ones shared among threads, and rows
    // in more than one block of the arena.
    addLongTexts(900, 250, 3);
    // Changes after the fold are seen too: one new capture, one text changed, one capture gone.
    index.settle(library.db());
    add(901, QStringLiteral("late"), QStringLiteral("ﬁnal résumé of the naïve plan"));
    library.run("UPDATE revisions SET ocrText = 'nothing to see' WHERE screenshotID = ?", captureID(450));
    library.run("DELETE FROM screenshots WHERE id = ?", captureID(10));
    const struct {
        const char* query;
        bool found;
    } cases[] = {
        {"finance", true},        // the ligature folds to its letters
        {"STRASSE", true},        // ß folds to ss
        {"abc", true},            // full-width letters
        {"cafe résumé", true},    // two terms in one capture
        {"面 設", true},          // CJK, two terms
        {"zzqx", false},          // absent
        {"invoicf", false},       // a typo
        {"nothing to see", true}, // only in the changed capture
        {"final resume", true},   // only in the new one
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        for (const LibrarySearchSort sort : {LibrarySearchSort::newest, LibrarySearchSort::oldest}) {
            const Answers answers = answer({.query = QString::fromUtf8(c.query), .sort = sort});
            ASSERT_EQ(answers.narrowed, answers.scanned);
            EXPECT_EQ(answers.narrowed.isEmpty(), !c.found);
            // A page deep in the listing.
            const Answers page =
                answer({.query = QString::fromUtf8(c.query), .limit = 7, .offset = 300, .sort = sort});
            ASSERT_EQ(page.narrowed, page.scanned);
        }
    }
}

TEST_F(SearchTextIndexScanTest, AStopEndsTheWalkOverCandidatesWithCancellation)
{
    addLongTexts(600, 100, 5);
    index.settle(library.db());
    const SearchTextReading reading(index);
    std::stop_source stop;
    int visited = 0;
    library.db().read([&](SqliteConnection& c) {
        EXPECT_THROW(reading.forEachCandidate(c, {QStringLiteral("invoice")}, false, stop.get_token(),
                                              [&](qint64) {
                                                  ++visited;
                                                  stop.request_stop();
                                                  return true;
                                              }),
                     CancelledError);
    });
    // Nearly every capture holds the word; the walk ended after the first stretch of them.
    EXPECT_GE(visited, 1);
    EXPECT_LT(visited, 300);

    // A search stopped before it starts throws too, and one not stopped finds them all.
    std::stop_source stopped;
    stopped.request_stop();
    library.db().read([&](SqliteConnection& c) {
        EXPECT_THROW(runLibrarySearch({.query = QStringLiteral("invoicf")}, c, stopped.get_token(), &reading),
                     CancelledError);
    });
}
