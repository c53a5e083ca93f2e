/*
 * Pins down which text of a protected screenshot a search looks at and how a query is compared
 * with it. A query is split at white space, and every term must be found somewhere in the item,
 * ignoring case and accents. The first test runs whole queries through matches against a table of
 * items; the second calls the term functions beneath that level directly.
 */
#include "core/protected/ProtectedScreenshot.h"

#include <QUuid>
#include <gtest/gtest.h>

namespace tessary {
namespace {

// The title and state are fillers that the table's other queries do not hit, so a match comes from
// what a test adds.
ProtectedScreenshot plainItem()
{
    return ProtectedScreenshot{
        .id = QUuid::fromString(u"6F1C3B9A-2D4E-4F80-9A1B-C2D3E4F5A6B7"),
        .title = QStringLiteral("Untitled"),
        .createdAt = Timestamp::fromUnixSeconds(1765000000),
        .width = 10,
        .height = 10,
        .ocrState = QStringLiteral("queued"),
    };
}

// Takes a plain function pointer, so only lambdas without captures can be passed.
ProtectedScreenshot itemWith(void (*fill)(ProtectedScreenshot&))
{
    ProtectedScreenshot item = plainItem();
    fill(item);
    return item;
}

// Every field is left at its default, to show that a blank analysis does not hide the item's own
// title from the search.
AnalysisResult emptyAnalysis()
{
    return AnalysisResult{};
}

TEST(ProtectedSearch, ATableOfQueries)
{
    const ProtectedScreenshot plain = plainItem();
    const ProtectedScreenshot weekly =
        itemWith([](ProtectedScreenshot& i) { i.title = "Cafe weekly REPORT"; });
    // The two words sit in different fields, so a match shows that terms are looked up separately
    // and need not share a field.
    const ProtectedScreenshot split = itemWith([](ProtectedScreenshot& i) {
        i.notes = "lunch at the cafe";
        i.ocrText = "Quarterly report, page 2";
    });
    const ProtectedScreenshot onlyCafe = itemWith([](ProtectedScreenshot& i) { i.notes = "cafe"; });
    const ProtectedScreenshot accented = itemWith([](ProtectedScreenshot& i) {
        i.title = QString::fromUtf8("R\u00e9sum\u00e9 for Zo\u00eb"); // composed
    });
    const ProtectedScreenshot decomposed = itemWith([](ProtectedScreenshot& i) {
        i.ocrText = QString::fromUtf8("Cre\u0300me bru\u0302le\u0301e"); // e and combining accents
    });
    // Only the address is searchable here. The category, model and provider are filled in to show
    // that their words are not found.
    const ProtectedScreenshot page = itemWith([](ProtectedScreenshot& i) {
        i.sourceURL = "https://intranet.example/payroll";
        i.category = "Receipt";
        i.aiModel = "vision-large";
        i.aiProvider = "Acme AI";
    });
    const ProtectedScreenshot described = itemWith([](ProtectedScreenshot& i) {
        i.tags = {"Ledger"};
        i.captureSource = CaptureSource::decoded(CaptureSource::Kind::window,
                                                 {SourceApplication{"Numbers", "com.example.numbers"}});
        // The category, uncertainties and sourceURL of an analysis stay out of the search, as the
        // "chart", "currency" and "hidden" queries show. The summary, tags, entities, file name,
        // application and metadata are searched.
        i.analysis = AnalysisResult{
            .title = "Budget",
            .summary = "Spending by month",
            .category = ScreenshotCategory::chart,
            .tags = {"forecast"},
            .entities = {"Contoso"},
            .uncertainties = {"currency"},
            .fileName = "budget-2026",
            .sourceApp = "Sheets",
            .sourceURL = "https://hidden.example/address",
            .metadata = QList<AnalysisMetadataField>{{"Quarter", "Q3"}},
        };
    });
    const ProtectedScreenshot describedBare =
        itemWith([](ProtectedScreenshot& i) { i.analysis = emptyAnalysis(); });

    // Items are held by reference, so they must outlive the table. As an example, the query with
    // tab and line break splits into two terms that fold to "cafe" and "report", and both occur in
    // "Cafe weekly REPORT".
    const struct {
        const char* query;
        const ProtectedScreenshot& item;
        bool matches;
    } cases[] = {
        {"", weekly, true},
        {"  ", weekly, true},
        {"\t\n", plain, true},
        {"caf\u00e9  report", weekly, true},
        {"  CAF\u00c9\treport\n", weekly, true},
        {"caf\u00e9  report", split, true},
        {"caf\u00e9  report", onlyCafe, false},
        {"cafe weekly report missing", weekly, false},
        {"weekly\u2003report", weekly, true}, // an em space separates too
        {"weekly\u00a0report", weekly, true}, // and a no-break space
        {"resume zoe", accented, true},
        {"RE\u0301SUME\u0301", accented, true},            // decomposed term, composed text
        {"cr\u00e8me br\u00fbl\u00e9e", decomposed, true}, // composed term, decomposed text
        {"creme brulee", decomposed, true},
        {"payroll", page, true},
        {"intranet.example", page, true},
        {"receipt", page, false},
        {"vision", page, false},
        {"acme", page, false},
        {"ledger", described, true},
        {"numbers", described, true},
        {"com.example", described, true},
        {"budget", described, true},
        {"month", described, true},
        {"forecast", described, true},
        {"contoso", described, true},
        {"2026", described, true},
        {"sheets", described, true},
        {"quarter q3", described, true},
        {"chart", described, false},
        {"currency", described, false},
        {"hidden", described, false},
        {"untitled", describedBare, true},
    };
    for (const auto& c : cases) {
        const QString query = QString::fromUtf8(c.query);
        SCOPED_TRACE(c.query);
        EXPECT_EQ(c.item.matches(query), c.matches);
    }
}

TEST(ProtectedSearch, TermsAreTestedOneByOneAndAllMustMatch)
{
    ProtectedScreenshot item = plainItem();
    item.title = "Invoice";
    item.notes = "paid in March";
    // A term may match in the middle of a word, here inside "Invoice".
    EXPECT_TRUE(item.matchesTerm(u"VOIC"));
    EXPECT_TRUE(item.matchesTerm(u"march"));
    // matchesTerm does not split its argument. Both words occur in the item, but no field contains
    // them joined by a space.
    EXPECT_FALSE(item.matchesTerm(u"invoice march"));
    EXPECT_TRUE(item.matchesAllTerms({"invoice", "march"}));
    EXPECT_FALSE(item.matchesAllTerms({"invoice", "april"}));
    // No terms at all match everything, while a single empty term matches nothing. Code that
    // builds term lists has to keep these apart.
    EXPECT_TRUE(item.matchesAllTerms({}));
    EXPECT_FALSE(item.matchesTerm(u""));
    // Once the notes are gone their words must no longer match, so nothing from the earlier
    // searches may linger.
    item.notes.reset();
    EXPECT_FALSE(item.matchesTerm(u"march"));
}

} // namespace
} // namespace tessary
