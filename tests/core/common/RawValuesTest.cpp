/*
 * Checks a table that pairs each enum case with a text and converts in both directions. One test
 * walks the cases in order and converts each there and back; the other feeds near misses to the
 * reverse lookup, which must answer with nullopt and not the closest case.
 */
#include "core/common/RawValues.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Texts chosen so that a loose lookup picks the wrong case: one is a prefix of the next, one holds a
// space, one differs from another only in letter case beyond ASCII.
enum class Shade { light, lightGrey, dark, ecru, capitalEcru };

// Being constexpr, the table is built at compile time.
constexpr auto shadeTexts = rawValues<Shade>({
    {Shade::light, u"light"},
    {Shade::lightGrey, u"light grey"},
    {Shade::dark, u"dark"},
    {Shade::ecru, u"écru"},
    {Shade::capitalEcru, u"Écru"},
});

TEST(RawValues, EveryCaseConvertsBothWaysInDeclarationOrder)
{
    struct Case {
        Shade value;
        QString text;
    };
    const Case cases[] = {
        {Shade::light, QStringLiteral("light")},      {Shade::lightGrey, QStringLiteral("light grey")},
        {Shade::dark, QStringLiteral("dark")},        {Shade::ecru, QStringLiteral("écru")},
        {Shade::capitalEcru, QStringLiteral("Écru")},
    };
    // Stops the test on a size mismatch, since the loop indexes both lists with the same counter.
    ASSERT_EQ(shadeTexts.cases().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.text.toStdString());
        EXPECT_EQ(shadeTexts.cases()[i], c.value);
        EXPECT_EQ(shadeTexts.text(c.value), c.text);
        EXPECT_EQ(shadeTexts.value(c.text), c.value);
    }
}

TEST(RawValues, OnlyExactTextsConvertBack)
{
    const QString texts[] = {
        QString(),
        QStringLiteral("Light"),
        QStringLiteral("DARK"),
        QStringLiteral("ECRU"),
        QStringLiteral("ecru"),
        QStringLiteral("light "),
        QStringLiteral(" light"),
        QStringLiteral("Light grey"),
        QStringLiteral("light  grey"),
        QStringLiteral("light\tgrey"),
        QStringLiteral("lightgrey"),
        QStringLiteral("ligh"),
        QStringLiteral("darker"),
        QStringLiteral("blue"),
        QStringView(u"dark\0", 5).toString(),
    };
    // The last text has an explicit length of 5, so it is "dark" plus a null character; a lookup
    // that stopped at the null would wrongly match.
    for (const QString& text : texts) {
        SCOPED_TRACE(text.toStdString());
        EXPECT_EQ(shadeTexts.value(text), std::nullopt);
    }
}

} // namespace
