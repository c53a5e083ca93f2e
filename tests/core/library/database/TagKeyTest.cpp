/*
 * Checks the folded key under which differently typed tags count as the same one. The key is
 * computed in two places, by foldedTagKey in the program and by tessary_tag_key inside SQLite, and
 * both must give the same text, or a comparison made in a query would disagree with one made in
 * code. The first test fixes the expected keys, the second compares the two routes, and the third
 * covers values that only SQL can pass in.
 */
#include "core/library/database/TagKey.h"
#include "support/LibraryDatabaseFixture.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(TagKey, FoldsCaseDiacriticsAndOuterWhiteSpace)
{
    struct Case {
        QString tag;
        QString key;
    };
    // Only the outer white space goes, including the no-break space: the two blanks inside "Two
    // Words" stay. A tag of blanks alone folds to an empty key.
    const Case cases[] = {
        {QStringLiteral("  Café "), QStringLiteral("cafe")},
        {QStringLiteral("CAFÉ"), QStringLiteral("cafe")},
        {QStringLiteral("cafe"), QStringLiteral("cafe")},
        {QStringLiteral("Cafe\u0301"), QStringLiteral("cafe")}, // decomposed accent
        {QStringLiteral("\n\tÄrger\u00a0"), QStringLiteral("arger")},
        {QStringLiteral("Two  Words"), QStringLiteral("two  words")},
        {QStringLiteral("  "), QString()},
        {QStringLiteral("Ωmega"), QStringLiteral("ωmega")},
        {QStringLiteral("Bug 🐞"), QStringLiteral("bug 🐞")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(foldedTagKey(c.tag), c.key) << c.tag.toStdString();
}

TEST(TagKey, SqlFunctionAgreesWithTheProgram)
{
    test::LibraryDatabase library;
    library.open();
    // No keys are spelled out here, since only agreement between the two routes matters.
    const QString texts[] = {QStringLiteral("  Café "),     QStringLiteral("CAFÉ"),
                             QStringLiteral("Ærø Ünïcödé"), QStringLiteral("x\u2028"),
                             QStringLiteral("Ｆｕｌｌ"),    QStringLiteral("İstanbul")};
    for (const QString& text : texts)
        EXPECT_EQ(library.column("SELECT tessary_tag_key(?)", text), QStringList{foldedTagKey(text)})
            << text.toStdString();
}

TEST(TagKey, SqlFunctionTakesOnlyTextAndValidUtf8)
{
    test::LibraryDatabase library;
    library.open();
    struct Case {
        const char* expression;
        const char* key;
    };
    const Case cases[] = {
        {"NULL", ""},
        {"42", ""},
        {"4.5", ""},
        {"CAST('  Café ' AS BLOB)", "cafe"},
        {"CAST('Ärger' AS BLOB)", "arger"},
        {"x'C328'", ""}, // truncated two-byte sequence
        {"x'FF61'", ""},
        {"CAST(x'C328' AS TEXT)", ""},
    };
    for (const Case& c : cases) {
        // typeof is part of the result because refused values must give an empty text, not NULL; a
        // NULL would also turn the whole concatenation into NULL. Both %1 markers are replaced by
        // the one arg call.
        const QString sql = QStringLiteral("SELECT typeof(tessary_tag_key(%1)) || ':' || tessary_tag_key(%1)")
                                .arg(c.expression);
        EXPECT_EQ(library.column(sql), QStringList{QStringLiteral("text:") + QString::fromUtf8(c.key)})
            << c.expression;
    }
    // The function also works on each element of a JSON tag list, and equal keys are not merged:
    // two tags give two rows.
    EXPECT_EQ(library.column("SELECT tessary_tag_key(value) FROM json_each('[\"Work\", \" work \"]')"),
              (QStringList{"work", "work"}));
}
