/*
 * Checks the parts of a search that need no database. These are the labels of sorts, date presets
 * and fields, the bounds put on a request, the splitting of a query into terms, the expression
 * built for the full-text index, and matching and excerpts on plain texts. Most tests run a table
 * of inputs and compare with answers written out by hand. The helpers matches and evaluate build a
 * fresh query for each call and pass it the six texts of a capture in one fixed order.
 */
#include "core/library/search/LibrarySearchQuery.h"
#include "core/library/search/CaptureDatePreset.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchSort.h"
#include "support/QtPrinting.h"

#include "LibrarySearchPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;
using Field = LibrarySearchResult::Field;

namespace {

// Marks a side where an excerpt was cut. It comes on top of the 180 characters an excerpt may hold
// and is not counted among them.
const QString kEllipsis = QStringLiteral("\u2026");

TEST(LibrarySearchLabels, RawValuesAreTheLabelsAndOnlyExactLabelsConvertBack)
{
    QStringList sorts;
    // The list pins the spelling and the order of the labels, the check in the loop the way back
    // from label to value. A renamed label therefore fails here even if it still converts both
    // ways.
    for (LibrarySearchSort sort : LibrarySearchSort::allCases()) {
        sorts.append(sort.rawValue());
        EXPECT_EQ(LibrarySearchSort::fromRawValue(sort.rawValue()), sort);
    }
    EXPECT_EQ(sorts, (QStringList{"Newest first", "Oldest first", "Most relevant"}));

    QStringList presets;
    for (CaptureDatePreset preset : CaptureDatePreset::allCases()) {
        presets.append(preset.rawValue());
        EXPECT_EQ(CaptureDatePreset::fromRawValue(preset.rawValue()), preset);
    }
    EXPECT_EQ(presets, (QStringList{"Any time", "Today", "Last 7 days", "Last 30 days", "Custom range"}));

    QStringList fields;
    for (Field field : {Field::title, Field::tags, Field::visibleText, Field::aiDescription, Field::sourceApp,
                        Field::notes}) {
        fields.append(field.rawValue());
        EXPECT_EQ(Field::fromRawValue(field.rawValue()), field);
    }
    EXPECT_EQ(fields,
              (QStringList{"Title", "Tags", "Visible text", "AI description", "Source app", "Notes"}));

    // Near misses: other case, a trailing blank or newline, and a label cut short. None may
    // convert to any of the three types, so reading a label neither trims nor folds it.
    for (const char* text :
         {"newest first", "Newest first ", "", "newest", "Today\n", "title", "Visible Text"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(LibrarySearchSort::fromRawValue(QString::fromUtf8(text)));
        EXPECT_FALSE(CaptureDatePreset::fromRawValue(QString::fromUtf8(text)));
        EXPECT_FALSE(Field::fromRawValue(QString::fromUtf8(text)));
    }
    // Values that compare equal must hash alike however they were made, here from the constant and
    // from the label, or a hash lookup would miss them.
    EXPECT_EQ(qHash(LibrarySearchSort(LibrarySearchSort::oldest)),
              qHash(*LibrarySearchSort::fromRawValue(u"Oldest first")));
}

TEST(LibrarySearchRequest, NormalizedBoundsLimitAndOffset)
{
    // A limit below 1 becomes 1 and an offset below 0 becomes 0, each without regard to the other:
    // 0 and -5 give 1 and 0. No limit stays no limit and is not turned into a number.
    const struct {
        std::optional<qint64> limit;
        qint64 offset;
        std::optional<qint64> expectedLimit;
        qint64 expectedOffset;
    } cases[] = {
        {0, -5, 1, 0}, {-7, 0, 1, 0}, {std::nullopt, 3, std::nullopt, 3}, {200, 400, 200, 400}, {1, -1, 1, 0},
    };
    for (const auto& c : cases) {
        // The other members get values that can be told apart, so one that normalized() dropped or
        // mixed up would show. The blanks around the query must stay too, as splitting it is the
        // parser's work.
        const LibrarySearchRequest request =
            LibrarySearchRequest{
                .query = " text ",
                .favoritesOnly = true,
                .dateInterval = DateInterval{Timestamp{1}, Timestamp{2}},
                .category = "Receipts",
                .mediaKind = MediaKind::image,
                .sourceApplicationID = "org.example",
                .limit = c.limit,
                .offset = c.offset,
                .trashOnly = true,
                .tags = {"a", "b"},
                .sort = LibrarySearchSort::relevance,
            }
                .normalized();
        EXPECT_EQ(request.limit, c.expectedLimit);
        EXPECT_EQ(request.offset, c.expectedOffset);
        // Everything else is kept as given.
        EXPECT_EQ(request.query, " text ");
        EXPECT_TRUE(request.favoritesOnly);
        EXPECT_EQ(request.dateInterval, (DateInterval{Timestamp{1}, Timestamp{2}}));
        EXPECT_EQ(request.category, "Receipts");
        EXPECT_EQ(request.mediaKind, MediaKind::image);
        EXPECT_EQ(request.sourceApplicationID, "org.example");
        EXPECT_TRUE(request.trashOnly);
        EXPECT_EQ(request.tags, (QStringList{"a", "b"}));
        EXPECT_EQ(request.sort, LibrarySearchSort::relevance);
    }
}

TEST(LibrarySearchQuery, ParsesTermsAndPhrases)
{
    const struct {
        QString text;
        // This tells whether the text is blank, not whether it has terms. A bare pair of quotes
        // isn't blank but yields no term, so it has to find nothing, whereas a blank query lists
        // the library.
        bool isEmpty;
        // Outside quotes, white space of any kind ends a term; inside them it is kept, blanks at
        // the ends included. A quote also ends the term before it, so ab"cd gives ab and cd. A
        // phrase that is never closed runs to the end of the text, and one of blanks alone gives
        // no term.
        QStringList terms;
    } cases[] = {
        {"", true, {}},
        {" \n\t\u00A0\u2003", true, {}},
        {"\"\"", false, {}},
        {"\"   \"", false, {}},
        {"report \"Q3 plan\"final", false, {"report", "Q3 plan", "final"}},
        {"ab\"cd", false, {"ab", "cd"}},
        {"\"late night", false, {"late night"}},
        {"x \" spaced phrase \" y", false, {"x", " spaced phrase ", "y"}},
        {"  two   words  ", false, {"two", "words"}},
        {"line\nbreak\ttab\u00A0nbsp\u3000ideographic",
         false,
         {"line", "break", "tab", "nbsp", "ideographic"}},
        {"\"line\nbreak\"", false, {"line\nbreak"}},
        {"OR NEAR report* -draft (a)", false, {"OR", "NEAR", "report*", "-draft", "(a)"}},
        {"\u201Csmart\u201D quotes", false, {"\u201Csmart\u201D", "quotes"}},
        // A quote carrying a combining mark is one character, and not a quote.
        {"a\"\u0301b c", false, {"a\"\u0301b", "c"}},
        {"caf\u0065\u0301 \U0001F600", false, {"caf\u0065\u0301", "\U0001F600"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const LibrarySearchQuery query(c.text);
        EXPECT_EQ(query.isEmpty(), c.isEmpty);
        EXPECT_EQ(query.terms(), c.terms);
        // The static parser and the query object must split a text in the same way.
        EXPECT_EQ(LibrarySearchQuery::parseTerms(c.text), c.terms);
    }
}

TEST(LibrarySearchQuery, MatchTextQuotesEveryTermOrGivesNone)
{
    const struct {
        QString text;
        // Each term becomes a quoted FTS5 string with inner quotes doubled, joined by AND, so
        // words such as OR and NEAR and the star lose their meaning as syntax. No expression means
        // that the index can't be asked, and the search then has to look through the texts
        // themselves.
        std::optional<QString> expression;
    } cases[] = {
        {"cat", "\"cat\""},
        {"OR NEAR", "\"OR\" AND \"NEAR\""},
        {"\"Q3 plan\" report*", "\"Q3 plan\" AND \"report*\""},
        {"a\"\u0301b", "\"a\"\"\u0301b\""},
        {"Café", "\"Café\""},
        {"\u0663", "\"\u0663\""}, // an Arabic-Indic digit
        {"\u0301", "\"\u0301\""}, // a lone combining mark
        {"cat -", std::nullopt},  // one term without letter, mark or digit spoils the whole text
        {"!! ??", std::nullopt},
        {"\"\"", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(LibrarySearchQuery(c.text).ftsMatchExpression(), c.expression);
    }
}

// Members left out are empty, so a case can name just the text it is about. Their order is that of
// the parameters of matches and evaluate in LibrarySearchQuery; as all six are strings, a swapped
// pair would still compile and show only as a wrong field or excerpt.
struct Texts {
    QString title{}, visibleText{}, tags{}, aiText{}, sourceText{}, notes{};
};

bool matches(const QString& query, const Texts& t)
{
    return LibrarySearchQuery(query).matches(t.title, t.visibleText, t.tags, t.aiText, t.sourceText, t.notes);
}

LibrarySearchResult evaluate(const QString& query, const Texts& t)
{
    return LibrarySearchQuery(query).evaluate("ID", "REV", t.title, t.visibleText, t.tags, t.aiText,
                                              t.sourceText, t.notes);
}

TEST(LibrarySearchQuery, MatchesEveryTermIgnoringCaseAndDiacritics)
{
    const Texts item{"Café Terrace",      "Screenshot of the straße",    "Work Travel",
                     "A PHOTO of coffee", "Firefox org.mozilla.firefox", "résumé draft"};
    // Terms may lie inside words, as scree does in Screenshot, and both sides are folded, so
    // STRASSE finds straße. The text has to contain the term and not the reverse: terraces is not
    // found in Terrace. A query that leaves no term, or a term that folds to nothing, matches
    // nothing, although an empty string is part of any text.
    const struct {
        QString query;
        bool expected;
    } cases[] = {
        {"cafe", true},
        {"CAFÉ terrace", true},
        {"caf\u0065\u0301", true}, // decomposed accent
        {"scree", true},
        {"work coffee resume", true}, // each term in a different text
        {"\"the straße\"", true},
        {"STRASSE", true},
        {"mozilla.fire", true},
        {"coffee tea", false},
        {"terraces", false},
        {"", false},
        {" \n", false},
        {"\"\"", false},
        {"\u200B", false}, // nothing but a character collation ignores
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query.toStdString());
        EXPECT_EQ(matches(c.query, item), c.expected);
    }
    EXPECT_FALSE(matches("cafe", Texts{}));
}

TEST(LibrarySearchQuery, EvaluateListsMatchedFieldsInFixedOrder)
{
    const Texts all{"budget", "budget", "budget", "budget", "budget", "budget"};
    // Visible text comes second here. Hits found through the full-text index list it last, so the
    // two orders must not be taken for one.
    EXPECT_EQ(evaluate("BUDGET", all).matchedFields(),
              (QList<Field>{Field::title, Field::visibleText, Field::tags, Field::aiDescription,
                            Field::sourceApp, Field::notes}));
    // A field is listed when any one term is in it, even when another term is elsewhere.
    const Texts split{"quarterly", "", "", "", "", "budget"};
    const LibrarySearchResult result = evaluate("quarterly budget", split);
    EXPECT_EQ(result.id(), "ID");
    EXPECT_EQ(result.revisionID(), "REV");
    EXPECT_EQ(result.matchedFields(), (QList<Field>{Field::title, Field::notes}));
}

TEST(LibrarySearchQuery, ExcerptComesFromTheMostTellingMatchedText)
{
    // The order of preference is notes, title, visible text, tags, AI description, source, which
    // differs from the order of matchedFields. From the second case to the sixth, the text that
    // won before has lost the key, so the next in line must take over. Without any match the
    // source text is shown, even if title and notes are filled.
    const struct {
        const char* name;
        Texts texts;
        QString expected;
    } cases[] = {
        {"notes before title", {"key title", "key text", "", "", "source", "key notes"}, "key notes"},
        {"title before text", {"key title", "key text", "key tags", "", "source", ""}, "key title"},
        {"text before tags", {"title", "key text", "key tags", "key ai", "source", ""}, "key text"},
        {"tags before AI", {"title", "", "key tags", "key ai", "key source", ""}, "key tags"},
        {"AI before source", {"title", "", "", "key ai", "key source", ""}, "key ai"},
        {"source alone", {"title", "", "", "", "key source", ""}, "key source"},
        {"nothing: start of source", {"title", "", "", "", "Firefox", "notes"}, "Firefox"},
        {"nothing and no source", {"title", "text", "", "", "", "notes"}, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(evaluate("key", c.texts).excerpt(), c.expected);
    }
}

QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i)
        text += piece;
    return text;
}

TEST(LibrarySearchQuery, ExcerptWindowCountsCharactersAroundTheFirstTermFound)
{
    const QString a = repeated("a", 100);
    const QString b = repeated("b", 300);
    // The window holds at most 180 characters and begins 50 before the match. For needle at 100 it
    // runs from 50 to 230: 50 a, the 6 of needle and 124 b. A match at 30 starts it at 0, which
    // leaves 144 b after it. When the text ends early, the window isn't widened to the left:
    // needletail keeps just 50 a in front.
    const struct {
        const char* name;
        // The excerpt is placed by the first term of the query that occurs at all. For "second
        // first" that is second, at 205, although first stands earlier in the text.
        QString query;
        QString text;
        QString expected;
    } cases[] = {
        {"whole short text", "short", "short text", "short text"},
        {"180 characters matched at the start", "x", repeated("x", 180), repeated("x", 180)},
        {"181 characters", "x", repeated("x", 181), repeated("x", 180) + kEllipsis},
        {"match within the first 50", "needle", repeated("a", 30) + "needle" + b,
         repeated("a", 30) + "needle" + repeated("b", 144) + kEllipsis},
        {"match further in", "needle", a + "needle" + b,
         kEllipsis + repeated("a", 50) + "needle" + repeated("b", 124) + kEllipsis},
        {"window reaches the end", "needle", a + "needle" + "tail",
         kEllipsis + repeated("a", 50) + "needletail"},
        {"first term in query order, not in text order", "second first", a + "first" + a + "second" + b,
         kEllipsis + repeated("a", 50) + "second" + repeated("b", 124) + kEllipsis},
        {"first term that occurs", "missing needle", a + "needle" + "tail",
         kEllipsis + repeated("a", 50) + "needletail"},
        {"anchor ignores case and diacritics", "RESUME", a + "résumé",
         kEllipsis + repeated("a", 50) + "résumé"},
        // Characters are what the user sees: an accent written as a combining mark is part of its letter.
        {"combining marks", "needle", repeated("e\u0301", 100) + "needle" + b,
         kEllipsis + repeated("e\u0301", 50) + "needle" + repeated("b", 124) + kEllipsis},
        {"emoji", "needle", repeated("\U0001F44D\U0001F3FD", 60) + "needle",
         kEllipsis + repeated("\U0001F44D\U0001F3FD", 50) + "needle"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // With the title alone filled, the excerpt can come from no other text. In the emoji case
        // each piece is two code points and four UTF-16 units but counts as one character, so 50
        // of the 60 pieces remain before needle.
        EXPECT_EQ(evaluate(c.query, Texts{.title = c.text}).excerpt(), c.expected);
    }
}

} // namespace
