#include "LibrarySearchPrinting.h"
#include "support/LibraryDatabaseFixture.h"

#include "core/capture/CaptureSource.h"
#include "core/library/IngestManifest.h"
#include "core/library/search/LibrarySearch.h"
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/SearchTextIndex.h"
#include "core/library/search/SearchTextReading.h"
#include "support/TestValues.h"

#include <gtest/gtest.h>

#include <QLocale>

#include <atomic>
#include <future>
#include <random>
#include <sqlite3.h>
#include <thread>

using namespace tessary;
using tessary::test::captureID;
using tessary::test::revisionID;

namespace {

// Pieces of text in many scripts and spellings: case, precomposed and combining accents, ligatures,
// full-width forms, CJK, Hangul, emoji, right-to-left scripts, ignorable characters, signs.
const QStringList kPieces{
    "Screenshot",
    "SCREEN",
    "scrEEn",
    "Café",
    "cafe\u0301",
    "CAFÉ",
    "naïve",
    "Ångström",
    "ﬁnance",
    "ﬂow",
    "æsthetic",
    "Œuvre",
    "ＡＢＣ",
    "ｓｃｒｅｅｎ",
    "１２３",
    "画面の設定",
    "スクリーン",
    "截图工具",
    "화면",
    "📸",
    "👍🏽",
    "🇫🇷",
    "שלום",
    "مرحبا",
    "مَرْحَبًا",
    "Straße",
    "STRASSE",
    "İstanbul",
    "ısı",
    "--",
    "...",
    "#tag",
    "a/b",
    "C++",
    "e-mail",
    "scr\u00ADeen",
    "zero\u200Bwidth",
    "no\u00A0break",
    "Aalborg",
    "chata",
    "Ærø",
    "résumé",
    "report",
    "budget",
    "Q3 plan",
    "invoice #42",
    "x",
    "Ω",
    "ǅemal",
    "ﬀ",
    "Ⅻ",
    "½",
    "ℌ",
    "\u0301",
};

// A text of a few pieces and plain words, joined by spaces or nothing.
QString randomText(std::mt19937& random, int maxPieces)
{
    std::uniform_int_distribution<int> count(0, maxPieces);
    std::uniform_int_distribution<int> piece(0, int(kPieces.size()) - 1);
    std::uniform_int_distribution<int> glue(0, 5);
    QString text;
    for (int i = count(random); i > 0; --i) {
        if (!text.isEmpty())
            text += glue(random) == 0 ? QString() : QStringLiteral(" ");
        text += kPieces[piece(random)];
    }
    return text;
}

struct Library {
    int size = 0;
    QStringList texts; // every text stored, for drawing queries from
};

// A library where each capture has random texts in every searched field, random dates with many ties,
// tags, favourites, categories, sources, some recordings and some trashed items.
Library generate(test::LibraryDatabase& database, int size, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> day(0, size / 3);
    std::uniform_int_distribution<int> die(0, 9);
    Library library{size, {}};
    const QStringList tags{"work", "Café", "personal", "ＡＢＣ", "receipts"};
    const QList<CaptureSource> sources{
        CaptureSource(CaptureSource::Kind::window, {{"Firefox", "org.mozilla.firefox"}}),
        CaptureSource(CaptureSource::Kind::window, {{"Terminal", std::nullopt}}),
        CaptureSource(CaptureSource::Kind::region, {{"Éditeur ﬁable", "org.example.editor"}}),
    };
    database.db().write([&](SqliteConnection& c) {
        for (int n = 1; n <= size; ++n) {
            IngestManifest manifest;
            manifest.id = captureID(n);
            manifest.revisionID = revisionID(n);
            manifest.relativePath =
                QStringLiteral("Originals/2024/01/") + manifest.id + QStringLiteral(".png");
            manifest.sha256 = QString(64, QLatin1Char('0'));
            manifest.width = 10;
            manifest.height = 10;
            manifest.createdAt = Timestamp::fromUnixSeconds(1000 + day(random));
            manifest.title = randomText(random, 3);
            if (die(random) < 6)
                manifest.captureSource = sources[die(random) % sources.size()];
            ScreenshotRepository::insertIngestedImage(c, manifest);

            const QString ocr = randomText(random, 12);
            ScreenshotRepository::writeOCRResult(c, ocr, std::nullopt, manifest.id, manifest.revisionID);
            QStringList itemTags;
            for (const QString& tag : tags) {
                if (die(random) < 2)
                    itemTags.append(die(random) < 5 ? tag : QStringLiteral(" ") + tag.toUpper());
            }
            const QString notes = die(random) < 4 ? randomText(random, 4) : QString();
            const QString summary = die(random) < 4 ? randomText(random, 4) : QString();
            c.run(
                QStringLiteral("UPDATE screenshots SET tags = json(?), favorite = ?, category = ?, notes = ? "
                               "WHERE id = ?"),
                QStringLiteral("[%1]").arg(itemTags.isEmpty()
                                               ? QString()
                                               : QLatin1Char('"') + itemTags.join(QLatin1String("\",\"")) +
                                                     QLatin1Char('"')),
                die(random) < 3, die(random) < 5 ? QStringLiteral("Receipts") : QStringLiteral("Other"),
                notes, manifest.id);
            if (!summary.isEmpty()) {
                c.run(QStringLiteral("UPDATE revisions SET aiSummary = ?, aiJSON = ? WHERE id = ?"), summary,
                      QStringLiteral(R"({"entities":["%1"],"source_app":"org.example.meet"})")
                          .arg(randomText(random, 1).replace(QLatin1Char('"'), QString())),
                      manifest.revisionID);
            }
            if (die(random) == 0)
                c.run(QStringLiteral("UPDATE screenshots SET mediaKind = 'video' WHERE id = ?"), manifest.id);
            if (die(random) == 0)
                c.run(QStringLiteral("UPDATE screenshots SET trashedAt = 5000 WHERE id = ?"), manifest.id);
            library.texts << manifest.title.value_or(QString()) << ocr << notes << summary;
        }
    });
    library.texts.removeAll(QString());
    return library;
}

// Search text of the kinds a user types: pieces of stored text (cut anywhere, recased, with their
// accents taken off or put in full-width form), absent and mistyped words, signs only, single
// characters, several terms and quoted phrases.
QString randomQuery(std::mt19937& random, const Library& library)
{
    std::uniform_int_distribution<int> kind(0, 9);
    std::uniform_int_distribution<qsizetype> text(0, library.texts.size() - 1);
    const auto substring = [&] {
        const QString& source = library.texts[text(random)];
        std::uniform_int_distribution<qsizetype> start(0, source.size() - 1);
        const qsizetype from = start(random);
        std::uniform_int_distribution<qsizetype> length(1, std::min<qsizetype>(8, source.size() - from));
        return source.mid(from, length(random));
    };
    switch (kind(random)) {
    case 0:
    case 1:
        return substring();
    case 2:
        return substring().toUpper();
    case 3: {
        QString plain = substring().normalized(QString::NormalizationForm_KD);
        plain.removeIf([](QChar c) { return c.category() == QChar::Mark_NonSpacing; });
        return plain;
    }
    case 4: { // full-width letters and digits
        QString wide = substring();
        for (QChar& c : wide) {
            if (c.unicode() > 0x20 && c.unicode() < 0x7F)
                c = QChar(c.unicode() - 0x20 + 0xFF00);
        }
        return wide;
    }
    case 5: { // a typo: one character replaced
        QString typo = substring();
        std::uniform_int_distribution<qsizetype> at(0, typo.size() - 1);
        typo[at(random)] = QLatin1Char("qzxjvk"[std::uniform_int_distribution<int>(0, 5)(random)]);
        return typo;
    }
    case 6: {
        static const QStringList absent{"zqxv", "Blörk", "nonexistent", "ﬃ", "😀", "אבג", "—", "¿", "%%"};
        return absent[std::uniform_int_distribution<qsizetype>(0, absent.size() - 1)(random)];
    }
    case 7: {
        static const QStringList signs{"-", ".", "..", "+", "/", "#", "\"", "\"\"", "'", ":", "  ", "\u200B"};
        return signs[std::uniform_int_distribution<qsizetype>(0, signs.size() - 1)(random)];
    }
    case 8:
        return substring() + QStringLiteral(" ") + substring();
    default:
        return QStringLiteral("\"") + substring() + QStringLiteral("\"");
    }
}

LibrarySearchRequest randomRequest(std::mt19937& random, const QString& query)
{
    std::uniform_int_distribution<int> die(0, 9);
    LibrarySearchRequest request{.query = query};
    request.sort = std::array{LibrarySearchSort::newest, LibrarySearchSort::oldest,
                              LibrarySearchSort::relevance}[size_t(die(random) % 3)];
    static const std::array<std::optional<qint64>, 5> limits{std::nullopt, 1, 3, 10, 50};
    request.limit = limits[size_t(die(random) % limits.size())];
    request.offset = std::array{0, 0, 1, 4, 15}[size_t(die(random) % 5)];
    switch (die(random)) {
    case 0:
        request.favoritesOnly = true;
        break;
    case 1:
        request.tags = {QStringLiteral("cafe")};
        break;
    case 2:
        request.category = QStringLiteral("Receipts");
        break;
    case 3:
        request.mediaKind = MediaKind::video;
        break;
    case 4:
        request.dateInterval =
            DateInterval{Timestamp::fromUnixSeconds(1020), Timestamp::fromUnixSeconds(1060)};
        break;
    case 5:
        request.sourceApplicationID = QStringLiteral("org.example.meet");
        break;
    default:
        break;
    }
    return request;
}

// Counts the statements that scan the whole search view, as SQLite reports them.
int fullScans(SqliteConnection& connection, const std::function<void()>& work)
{
    struct Count {
        int scans = 0;
        static int record(unsigned, void* context, void*, void* sql)
        {
            static_cast<Count*>(context)->scans +=
                QByteArray(static_cast<const char*>(sql)).startsWith("SELECT * FROM search_documents");
            return 0;
        }
    } count;
    sqlite3_trace_v2(connection.handle(), SQLITE_TRACE_STMT, &Count::record, &count);
    work();
    sqlite3_trace_v2(connection.handle(), 0, nullptr, nullptr);
    return count.scans;
}

class SearchTextIndexTest : public ::testing::Test {
protected:
    void SetUp() override { library.open(); }
    void TearDown() override { QLocale::setDefault(QLocale::c()); }

    struct Answers {
        QList<LibrarySearchResult> scanned, narrowed;
        int fullScansNarrowed = 0;
    };

    // The same request answered in one snapshot by the full scan and with the folded texts.
    Answers answer(const LibrarySearchRequest& request)
    {
        const SearchTextReading reading(index);
        return library.db().read([&](SqliteConnection& c) {
            Answers answers;
            answers.fullScansNarrowed =
                fullScans(c, [&] { answers.narrowed = runLibrarySearch(request, c, {}, &reading); });
            answers.scanned = runLibrarySearch(request, c);
            return answers;
        });
    }

    // A page answered with the folded texts, with the statements it ran, and in the same snapshot the
    // page without them and its stretch of the whole ranked listing.
    struct TracedPage {
        QStringList statements;
        QList<LibrarySearchResult> narrowed, unnarrowed, fromListing;
        bool listed = false; // the whole listing holds anything
    };
    TracedPage tracedPage(const LibrarySearchRequest& request)
    {
        const SearchTextReading reading(index);
        return library.db().read([&](SqliteConnection& c) {
            TracedPage page;
            sqlite3_trace_v2(
                c.handle(), SQLITE_TRACE_STMT,
                [](unsigned, void* into, void*, void* sql) {
                    static_cast<QStringList*>(into)->append(QString::fromUtf8(static_cast<const char*>(sql)));
                    return 0;
                },
                &page.statements);
            page.narrowed = runLibrarySearch(request, c, {}, &reading);
            sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
            page.unnarrowed = runLibrarySearch(request, c);
            LibrarySearchRequest whole = request;
            whole.limit.reset();
            whole.offset = 0;
            const QList<LibrarySearchResult> listing = runLibrarySearch(whole, c);
            const qsizetype from = std::min<qsizetype>(request.offset, listing.size());
            page.listed = !listing.isEmpty();
            page.fromListing = listing.mid(
                from, std::min<qsizetype>(request.limit.value_or(listing.size()), listing.size() - from));
            return page;
        });
    }

    test::LibraryDatabase library;
    SearchTextIndex index;
};

const QString kEveryMatch = QStringLiteral("SELECT rowid FROM screenshot_fts WHERE screenshot_fts MATCH ?");

} // namespace

TEST_F(SearchTextIndexTest, FindsExactlyWhatTheScanFindsAcrossScriptsFiltersAndPages)
{
    // The root collation, then tailorings that join letters (Danish aa, Czech ch) or split them
    // (Turkish dotted and dotless i).
    for (const char* locale : {"C", "da_DK", "cs_CZ", "tr_TR"}) {
        SCOPED_TRACE(locale);
        QLocale::setDefault(QLocale(QString::fromLatin1(locale)));
        library.open();
        index.attach(library.db());
        const Library generated = generate(library, 160, 7);
        index.settle(library.db());
        ASSERT_EQ(index.size(), library.count("SELECT count(*) FROM search_documents"));

        std::mt19937 random(42);
        int scannedQueries = 0;
        for (int i = 0; i < 700; ++i) {
            const LibrarySearchRequest request = randomRequest(random, randomQuery(random, generated));
            const Answers answers = answer(request);
            ASSERT_EQ(answers.narrowed, answers.scanned)
                << "query \"" << request.query.toStdString() << "\" sort "
                << request.sort.rawValue().toStdString() << " offset " << request.offset << " limit "
                << request.limit.value_or(-1);
            // The folded texts answered every query with terms; the full scan never ran for one. (A blank
            // query lists the view in date order and stops at the page, which needs no text.)
            if (!LibrarySearchQuery(request.query).terms().isEmpty()) {
                ASSERT_EQ(answers.fullScansNarrowed, 0) << request.query.toStdString();
            }
            scannedQueries += !answers.scanned.isEmpty();
        }
        // The generated queries reach matches, not only empty answers.
        EXPECT_GT(scannedQueries, 150);

        // Start the next locale on a fresh library.
        library.run("DELETE FROM screenshots");
    }
}

TEST_F(SearchTextIndexTest, ASearchKeepsToItsSnapshotWhileChangesAreSettledMeanwhile)
{
    index.attach(library.db());
    generate(library, 40, 3);
    library.run("UPDATE screenshots SET title = 'Wombat burrow' WHERE id = ?", captureID(5));
    index.settle(library.db());

    const SearchTextReading reading(index);
    const LibrarySearchRequest request{.query = "ombat"};
    library.db().read([&](SqliteConnection& c) {
        ASSERT_EQ(runLibrarySearch(request, c).size(), 1); // fixes the snapshot
        // Committed and settled after the snapshot: the search must not see any of it.
        library.run("UPDATE screenshots SET title = 'Gone' WHERE id = ?", captureID(5));
        library.run("UPDATE screenshots SET notes = 'a wombat too' WHERE id = ?", captureID(6));
        index.settle(library.db());
        const QList<LibrarySearchResult> narrowed = runLibrarySearch(request, c, {}, &reading);
        EXPECT_EQ(narrowed, runLibrarySearch(request, c));
        ASSERT_EQ(narrowed.size(), 1);
        EXPECT_EQ(narrowed.constFirst().id(), captureID(5));
    });
    // A later search sees both changes, settled or not.
    library.run("UPDATE screenshots SET title = 'Wombats again' WHERE id = ?", captureID(7));
    const Answers later = answer(request);
    EXPECT_EQ(later.narrowed, later.scanned);
    EXPECT_EQ(later.narrowed.size(), 2);
}

TEST_F(SearchTextIndexTest, ALocaleWhoseCollationIgnoresSignsIsScannedInFull)
{
    // Thai collation ignores spaces and punctuation, which the folded texts do not model.
    QLocale::setDefault(QLocale(QStringLiteral("th_TH")));
    index.attach(library.db());
    generate(library, 40, 5);
    index.settle(library.db());
    for (const QString& query : {QStringLiteral("--"), QStringLiteral("cree"), QStringLiteral("#ta")}) {
        const Answers answers = answer(LibrarySearchRequest{.query = query});
        EXPECT_EQ(answers.narrowed, answers.scanned) << query.toStdString();
        EXPECT_EQ(answers.fullScansNarrowed, 1) << query.toStdString();
    }
}

TEST_F(SearchTextIndexTest, AnIndexMadeForAnotherLocaleIsNotUsed)
{
    index.attach(library.db());
    generate(library, 40, 9);
    index.settle(library.db());
    QLocale::setDefault(QLocale(QStringLiteral("da_DK")));
    const Answers answers = answer(LibrarySearchRequest{.query = "aa"});
    EXPECT_EQ(answers.narrowed, answers.scanned);
    EXPECT_EQ(answers.fullScansNarrowed, 1);
    EXPECT_TRUE(index.needsSettling());
}

TEST_F(SearchTextIndexTest, DateOrderedPagesOfCommonWordsWalkTheDatesAndAgreeWithTheWholeListing)
{
    index.attach(library.db());
    const Library generated = generate(library, 240, 11);
    // Words in most captures, so that date-ordered pages are found by walking the dates.
    std::mt19937 random(5);
    for (int n = 1; n <= 240; ++n) {
        const bool lorem = random() % 10 < 8;
        const bool ipsum = random() % 10 < 6;
        library.run("UPDATE revisions SET ocrText = ocrText || ? WHERE id = ?",
                    QString(lorem ? " Lorem" : "") + (ipsum ? " ipsum" : ""), revisionID(n));
    }
    index.settle(library.db());

    int walks = 0;
    int scansThatAnswered = 0;
    for (int i = 0; i < 400; ++i) {
        static const QStringList queries{"lorem",           "IPSUM", "lorem ipsum",
                                         "\"lorem ipsum\"", "Café",  "report"};
        LibrarySearchRequest request = randomRequest(random, queries[qsizetype(random() % queries.size())]);
        const TracedPage page = tracedPage(request);
        // A walk asks the index about one stretch of captures at a time and never for every match.
        const bool walked = !page.statements.filter(kEveryMatch + QStringLiteral(" AND rowid")).isEmpty() &&
                            !page.statements.contains(kEveryMatch);
        walks += walked;
        // The captures' dates do not follow their rowids: a scan in rowid order answers small pages and
        // gives way to the walk otherwise.
        scansThatAnswered +=
            !page.statements.filter(kEveryMatch + QStringLiteral(" ORDER BY rowid")).isEmpty() && !walked &&
            !page.statements.contains(kEveryMatch);
        ASSERT_EQ(page.narrowed, page.unnarrowed) << request.query.toStdString();
        // The page is the same stretch of the whole ranked listing.
        if (page.listed) {
            ASSERT_EQ(page.narrowed, page.fromListing) << request.query.toStdString();
        }
    }
    EXPECT_GT(walks, 30);
    EXPECT_GT(scansThatAnswered, 30);
}

// Captures mostly come in date order: a date-ordered page is then found among the first matches in
// rowid order. Dates tie in groups, a few captures are out of order, and changes since the last settle
// move, remove and rewrite captures.
TEST_F(SearchTextIndexTest, DateOrderedPagesOfCapturesInDateOrderEndAtThePageAndAgreeWithTheWholeListing)
{
    index.attach(library.db());
    generate(library, 240, 17);
    library.run("UPDATE screenshots SET createdAt = 1000 + rowid / 4");
    library.run("UPDATE screenshots SET createdAt = 5000 WHERE rowid IN (200, 217)");
    library.run("UPDATE screenshots SET createdAt = 900 + rowid % 7 WHERE rowid % 23 = 0 AND rowid < 120");
    std::mt19937 random(8);
    for (int n = 1; n <= 240; ++n) {
        library.run("UPDATE revisions SET ocrText = ocrText || ? WHERE id = ?",
                    QString(random() % 10 < 8 ? " Lorem" : "") + (random() % 10 < 3 ? " ipsum" : ""),
                    revisionID(n));
    }
    index.settle(library.db());
    library.run("UPDATE screenshots SET createdAt = 9000 WHERE id = ?", captureID(100));
    library.run("UPDATE screenshots SET createdAt = 1 WHERE id = ?", captureID(230));
    library.run("UPDATE screenshots SET trashedAt = 5000 WHERE id = ?", captureID(236));
    library.run("UPDATE screenshot_fts SET notes = 'lorem' WHERE rowid = 50");

    int scansThatAnswered = 0;
    for (int i = 0; i < 300; ++i) {
        static const QStringList queries{"lorem", "IPSUM", "lorem ipsum", "Café"};
        LibrarySearchRequest request = randomRequest(random, queries[qsizetype(random() % queries.size())]);
        if (request.sort == LibrarySearchSort::relevance)
            request.sort = i % 2 ? LibrarySearchSort::newest : LibrarySearchSort::oldest;
        const TracedPage page = tracedPage(request);
        scansThatAnswered +=
            !page.statements.filter(kEveryMatch + QStringLiteral(" ORDER BY rowid")).isEmpty() &&
            page.statements.filter(kEveryMatch + QStringLiteral(" AND rowid BETWEEN")).isEmpty() &&
            !page.statements.contains(kEveryMatch);
        ASSERT_EQ(page.narrowed, page.unnarrowed) << request.query.toStdString();
        ASSERT_EQ(page.narrowed, page.fromListing) << request.query.toStdString();
    }
    EXPECT_GT(scansThatAnswered, 150);
}

TEST_F(SearchTextIndexTest, RelevancePagesAmongManyEqualScoresAgreeWithTheWholeListing)
{
    // Three texts only, so hundreds of captures share each score and the groups of equal score are far
    // larger than one batch of candidates.
    const QStringList texts{"alpha", "alpha alpha", "alpha beta"};
    std::mt19937 random(3);
    library.db().write([&](SqliteConnection& c) {
        for (int n = 1; n <= 900; ++n) {
            const int number = 1 + (n * 389) % 900; // ids out of date order
            IngestManifest manifest;
            manifest.id = captureID(number);
            manifest.revisionID = revisionID(number);
            manifest.relativePath = QStringLiteral("Originals/") + manifest.id + QStringLiteral(".png");
            manifest.sha256 = QString(64, QLatin1Char('0'));
            manifest.width = 10;
            manifest.height = 10;
            manifest.createdAt = Timestamp::fromUnixSeconds(1000 + random() % 5);
            manifest.title = QStringLiteral("Shot");
            ScreenshotRepository::insertIngestedImage(c, manifest);
            ScreenshotRepository::writeOCRResult(c, texts[random() % 3], std::nullopt, manifest.id,
                                                 manifest.revisionID);
            if (random() % 3 == 0)
                c.run("UPDATE screenshots SET favorite = 1 WHERE id = ?", manifest.id);
        }
    });
    index.attach(library.db());
    index.settle(library.db());
    for (const bool favorites : {false, true}) {
        const LibrarySearchRequest whole{
            .query = "alpha", .favoritesOnly = favorites, .sort = LibrarySearchSort::relevance};
        const QList<LibrarySearchResult> listing =
            library.db().read([&](SqliteConnection& c) { return runLibrarySearch(whole, c); });
        ASSERT_GT(listing.size(), 250);
        for (const qint64 limit : {1, 100, 300}) {
            for (const qint64 offset : {0, 1, 255, 256, 299, 500, 880}) {
                LibrarySearchRequest page = whole;
                page.limit = limit;
                page.offset = offset;
                const QList<LibrarySearchResult> found =
                    library.db().read([&](SqliteConnection& c) { return runLibrarySearch(page, c); });
                ASSERT_EQ(found, listing.mid(offset, limit)) << favorites << " " << limit << " " << offset;
                // Placed by the folded texts' dates, ties of score and date go by id just the same.
                const SearchTextReading reading(index);
                const QList<LibrarySearchResult> placed = library.db().read(
                    [&](SqliteConnection& c) { return runLibrarySearch(page, c, {}, &reading); });
                ASSERT_EQ(placed, listing.mid(offset, limit)) << favorites << " " << limit << " " << offset;
            }
        }
    }
}

TEST_F(SearchTextIndexTest, RankedPagesTakeDatesAndMembershipFromTheSearchSnapshot)
{
    index.attach(library.db());
    generate(library, 60, 13);
    library.run("UPDATE screenshots SET title = 'wombat ' || title, trashedAt = NULL WHERE rowid <= 30");
    library.run("UPDATE screenshots SET tags = CASE WHEN rowid % 2 = 1 THEN '[\"Café\"]' ELSE '[]' END "
                "WHERE rowid <= 30");
    index.settle(library.db());
    // Left unsettled: a capture moved to the newest date, one trashed, one that gains the word, one that
    // loses it, one whose edit is now its active revision, and one that gains a tag and one that loses it.
    library.run("UPDATE screenshots SET createdAt = 999999 WHERE id = ?", captureID(3));
    library.run("UPDATE screenshots SET trashedAt = 5000 WHERE id = ?", captureID(4));
    library.run("UPDATE screenshots SET title = 'a wombat', trashedAt = NULL WHERE id = ?", captureID(40));
    library.run("UPDATE screenshots SET title = 'gone' WHERE id = ?", captureID(5));
    library.run("INSERT INTO revisions(id, screenshotID, relativePath, sha256, width, height, ocrState, "
                "ocrText) VALUES ('EDIT-6', ?, 'Originals/edit.png', 'digest', 8, 8, 'complete', 'wombat')",
                captureID(6));
    library.run("UPDATE screenshots SET activeRevisionID = 'EDIT-6', title = 'plain' WHERE id = ?",
                captureID(6));
    library.run("UPDATE screenshots SET tags = '[\" CAFE\"]' WHERE id = ?", captureID(8));
    library.run("UPDATE screenshots SET tags = '[\"work\"]' WHERE id = ?", captureID(9));

    // Every sort, with and without a filter, whole pages and pages further on.
    for (const LibrarySearchSort sort :
         {LibrarySearchSort::newest, LibrarySearchSort::oldest, LibrarySearchSort::relevance}) {
        for (const auto& [favorites, tags] :
             {std::pair<bool, QStringList>{false, {}}, {true, {}}, {false, {"cafe"}}, {true, {"cafe"}}}) {
            for (const auto& [offset, limit] : {std::pair<qint64, qint64>{0, 1}, {0, 100}, {2, 5}}) {
                const LibrarySearchRequest request{.query = "wombat",
                                                   .favoritesOnly = favorites,
                                                   .limit = limit,
                                                   .offset = offset,
                                                   .tags = tags,
                                                   .sort = sort};
                const Answers answers = answer(request);
                ASSERT_EQ(answers.narrowed, answers.scanned)
                    << sort.rawValue().toStdString() << " " << favorites << " " << tags.size() << " "
                    << offset << " " << limit;
            }
        }
    }
    const QList<LibrarySearchResult> all =
        answer(LibrarySearchRequest{.query = "wombat", .limit = 100}).narrowed;
    ASSERT_FALSE(all.isEmpty());
    EXPECT_EQ(all.constFirst().id(), captureID(3));
    EXPECT_EQ(all.constFirst().revisionID(), revisionID(3));
    QStringList ids;
    for (const LibrarySearchResult& hit : all)
        ids.append(hit.id());
    EXPECT_FALSE(ids.contains(captureID(4)));
    EXPECT_TRUE(ids.contains(captureID(40)));
    EXPECT_FALSE(ids.contains(captureID(5)));
    ASSERT_TRUE(ids.contains(captureID(6)));
    EXPECT_EQ(all[ids.indexOf(captureID(6))].revisionID(), QStringLiteral("EDIT-6"));
    for (const LibrarySearchSort sort : {LibrarySearchSort::newest, LibrarySearchSort::relevance}) {
        QStringList tagged;
        for (const LibrarySearchResult& hit :
             answer(LibrarySearchRequest{.query = "wombat", .limit = 100, .tags = {"cafe"}, .sort = sort})
                 .narrowed)
            tagged.append(hit.id());
        EXPECT_TRUE(tagged.contains(captureID(8))) << sort.rawValue().toStdString();
        EXPECT_FALSE(tagged.contains(captureID(9))) << sort.rawValue().toStdString();
        EXPECT_TRUE(tagged.contains(captureID(11))) << sort.rawValue().toStdString();
        EXPECT_FALSE(tagged.contains(captureID(10))) << sort.rawValue().toStdString();
    }

    // A change committed and settled after the search's snapshot is fixed is not in its page.
    const SearchTextReading reading(index);
    const LibrarySearchRequest newest{.query = "wombat", .limit = 3};
    library.db().read([&](SqliteConnection& c) {
        const QList<LibrarySearchResult> before = runLibrarySearch(newest, c);
        library.run("UPDATE screenshots SET createdAt = 9999999 WHERE id = ?", captureID(7));
        index.settle(library.db());
        EXPECT_EQ(runLibrarySearch(newest, c, {}, &reading), before);
        EXPECT_EQ(before.constFirst().id(), captureID(3));
    });
}

TEST_F(SearchTextIndexTest, AWholeFoldLetsWritesThroughAndTakesInWhatTheyChanged)
{
    index.attach(library.db());
    generate(library, 300, 17);
    // The fold reads its snapshot on the reader used last. Partway through that long read, a write is
    // made from another thread; the fold waits for it, so a fold that held the writer would wait in vain.
    struct Pause {
        std::thread::id folder;
        std::atomic<int> steps = 0;
        std::function<bool()> writeMeanwhile;
        std::thread writer;
        std::atomic<bool> wrote = false;
    } pause;
    pause.writeMeanwhile = [&] {
        std::promise<void> written;
        std::future<void> done = written.get_future();
        pause.writer = std::thread([&library = library, written = std::move(written)]() mutable {
            library.run("UPDATE screenshots SET title = 'Wombat burrow', trashedAt = NULL WHERE id = ?",
                        captureID(5));
            library.run("UPDATE screenshots SET title = 'Wombat nest', trashedAt = 5000 WHERE id = ?",
                        captureID(6));
            written.set_value();
        });
        return done.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    };
    const auto progress = [](void* context) {
        auto* pause = static_cast<Pause*>(context);
        if (std::this_thread::get_id() == pause->folder && ++pause->steps == 20)
            pause->wrote = pause->writeMeanwhile();
        return 0;
    };
    library.db().read(
        [&](SqliteConnection& c) { sqlite3_progress_handler(c.handle(), 50, progress, &pause); });
    std::thread folding([&] {
        pause.folder = std::this_thread::get_id();
        index.settle(library.db());
    });
    folding.join();
    if (pause.writer.joinable())
        pause.writer.join();
    library.db().read(
        [&](SqliteConnection& c) { sqlite3_progress_handler(c.handle(), 0, nullptr, nullptr); });
    ASSERT_GE(pause.steps, 20) << "the fold's read never reached the pause";
    EXPECT_TRUE(pause.wrote);

    // Both writes were taken in after the fold: the next searches find them with the folded texts
    // alone, without looking up any changed capture themselves.
    for (const QString& query : {QStringLiteral("ombat"), QStringLiteral("Wombat")}) {
        QStringList statements;
        const SearchTextReading reading(index);
        const QList<LibrarySearchResult> narrowed = library.db().read([&](SqliteConnection& c) {
            sqlite3_trace_v2(
                c.handle(), SQLITE_TRACE_STMT,
                [](unsigned, void* into, void*, void* sql) {
                    static_cast<QStringList*>(into)->append(QString::fromUtf8(static_cast<const char*>(sql)));
                    return 0;
                },
                &statements);
            const QList<LibrarySearchResult> found =
                runLibrarySearch(LibrarySearchRequest{.query = query, .limit = 50}, c, {}, &reading);
            sqlite3_trace_v2(c.handle(), 0, nullptr, nullptr);
            return found;
        });
        ASSERT_EQ(narrowed.size(), 1) << query.toStdString();
        EXPECT_EQ(narrowed.constFirst().id(), captureID(5));
        EXPECT_EQ(narrowed, answer(LibrarySearchRequest{.query = query, .limit = 50}).scanned);
        EXPECT_TRUE(statements.filter(QStringLiteral("FROM search_documents WHERE rowid IN")).isEmpty())
            << statements.join(QLatin1Char('\n')).toStdString();
    }
}
