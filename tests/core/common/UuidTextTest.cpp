/*
 * Checks that UuidText behaves as an optional string whichever way it stores the text. Texts go in
 * as QString or UTF-8 and must come out unchanged, with null, empty and absent kept apart where
 * the type does so. Equality and hashing have to follow the text and not the storage, as the hash
 * table test relies on both together. The last test changes copies and originals in turn to show
 * that neither affects the other.
 */
#include "core/common/UuidText.h"
#include "support/QtPrinting.h"

#include <QHash>
#include <gtest/gtest.h>

#include <optional>

using namespace tessary;

namespace {

// The digit after the third hyphen is A, between the 8 and B that bound the compact form's variant
// bits.
const QString kUpper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");

} // namespace

// Every text comes back exactly as given, whichever form holds it, and equals itself made apart.
TEST(UuidText, GivesBackEveryTextAsGiven)
{
    const QString texts[] = {
        kUpper,
        // The extremes of the compact form, with its variant bits at their lowest and highest.
        QStringLiteral("00000000-0000-4000-8000-000000000000"),
        QStringLiteral("FFFFFFFF-FFFF-FFFF-BFFF-FFFFFFFFFFFF"),
        // Canonical upper-case texts of the other variants, the nil UUID among them.
        QStringLiteral("00000000-0000-0000-0000-000000000000"),
        QStringLiteral("0F8FAD5B-D9CB-469F-7165-70867728950E"),
        QStringLiteral("0F8FAD5B-D9CB-469F-C165-70867728950E"),
        kUpper.toLower(),
        QStringLiteral("0F8FAD5B-D9CB-469F-a165-70867728950E"),
        u'{' + kUpper + u'}',
        QString(kUpper).remove(u'-'),
        QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950G"),
        QStringLiteral("0F8FAD5B-D9CB-469F-A165_70867728950E"),
        QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E "),
        QStringLiteral("0F8FAD5B-D9CB-469F-A165-7086772895\uFF10E"),
        QStringLiteral("../../etc"),
        QStringLiteral(""),
        QString(),
    };
    for (const QString& given : texts) {
        SCOPED_TRACE(given.toStdString());
        const UuidText text(given);
        EXPECT_TRUE(text.has_value());
        EXPECT_EQ(text.text(), given);
        EXPECT_EQ(text.text().size(), given.size());
        // QString's == treats null and empty as equal, so nullness needs its own check.
        EXPECT_EQ(text.text().isNull(), given.isNull());
        EXPECT_EQ(text, given);
        EXPECT_EQ(text, UuidText(given));
        // Even a null QString counts as a text that is present, unlike a default-made UuidText.
        EXPECT_NE(text, UuidText());
        const UuidText copy = text;
        EXPECT_EQ(copy.text(), given);
        EXPECT_EQ(copy, text);
        // Read from the UTF-8 bytes a database holds, it is the same text.
        const QByteArray utf8 = given.toUtf8();
        // The null text is passed as an explicit null view, so that it stays distinct from the
        // empty text, which has a size of zero too.
        const UuidText read = UuidText::fromUtf8(given.isNull() ? QByteArrayView() : QByteArrayView(utf8));
        EXPECT_EQ(read.text(), given);
        EXPECT_EQ(read.text().isNull(), given.isNull());
        EXPECT_EQ(read, text);
    }
}

TEST(UuidText, AbsentIsNoText)
{
    UuidText cleared(kUpper);
    cleared.reset();
    // Three ways to have no text: made without one, made from nullopt, and reset after holding
    // one.
    const UuidText absents[] = {UuidText(), UuidText(std::nullopt), cleared};
    for (const UuidText& absent : absents) {
        EXPECT_FALSE(absent.has_value());
        EXPECT_FALSE(absent);
        EXPECT_TRUE(absent.text().isNull());
        EXPECT_EQ(absent, std::nullopt);
        EXPECT_EQ(absent, UuidText());
        EXPECT_NE(absent, QString());
        EXPECT_NE(absent, QStringLiteral(""));
        // Absent differs from a present null text although text() returns a null QString for both,
        // so callers must ask has_value() to tell them apart.
        EXPECT_NE(absent, UuidText(QString()));
        // The nil UUID is an ordinary value and must not double as the mark for absence.
        EXPECT_NE(absent, UuidText(QStringLiteral("00000000-0000-0000-0000-000000000000")));
    }
    EXPECT_NE(UuidText(QStringLiteral("")), std::nullopt);
}

// Equal exactly when the texts are, across the compact and the kept forms.
TEST(UuidText, EqualWhenTheTextsAre)
{
    struct Case {
        QString a;
        QString b;
        bool equal;
    };
    const Case cases[] = {
        {kUpper, QString(kUpper), true},
        {kUpper, kUpper.toLower(), false},
        {kUpper, u'{' + kUpper + u'}', false},
        {kUpper, QStringLiteral("1F8FAD5B-D9CB-469F-A165-70867728950E"), false},
        {kUpper, QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950F"), false},
        {kUpper, QStringLiteral("0F8FAD5B-D9CB-469F-B165-70867728950E"), false},
        {QStringLiteral("00000000-0000-4000-8000-000000000000"),
         QStringLiteral("00000000-0000-0000-0000-000000000000"), false},
        {kUpper.toLower(), kUpper.toLower(), true},
        {QStringLiteral("../../etc"), QStringLiteral("../../etc"), true},
        {QStringLiteral("../../etc"), QStringLiteral("../../etd"), false},
        {QStringLiteral(""), QString(), true},
        {QStringLiteral(""), kUpper, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a.toStdString() + " | " + c.b.toStdString());
        // Both operand orders are tried, and so is comparison with a plain QString, so that a
        // mixed pair of forms gives one answer from either side.
        EXPECT_EQ(UuidText(c.a) == UuidText(c.b), c.equal);
        EXPECT_EQ(UuidText(c.b) == UuidText(c.a), c.equal);
        EXPECT_EQ(UuidText(c.a) == c.b, c.equal);
        EXPECT_EQ(UuidText(c.b) == c.a, c.equal);
        // Equal values must hash alike under the same seed, including the empty and null pair.
        // Unequal values may collide, so nothing is asked of them.
        if (c.equal) {
            EXPECT_EQ(qHash(UuidText(c.a), 7), qHash(UuidText(c.b), 7));
        }
    }
}

// Ids key a hash table however they were made, and different ids do not meet there.
TEST(UuidText, KeysAHashTable)
{
    QHash<UuidText, int> table;
    // Entries made from UTF-8 are looked up through QString below and the other way round, which
    // works only if both routes give equal values and equal hashes.
    table.insert(UuidText::fromUtf8(kUpper.toUtf8()), 1);
    table.insert(UuidText(kUpper.toLower()), 2);
    table.insert(UuidText(QStringLiteral("not an id")), 3);
    table.insert(UuidText(QStringLiteral("1F8FAD5B-D9CB-469F-A165-70867728950E")), 4);

    // The upper-case and lower-case spellings of one UUID stay two separate keys, so four entries
    // remain.
    EXPECT_EQ(table.size(), 4);
    EXPECT_EQ(table.value(UuidText(kUpper)), 1);
    EXPECT_EQ(table.value(UuidText::fromUtf8(kUpper.toLower().toUtf8())), 2);
    EXPECT_EQ(table.value(UuidText::fromUtf8("not an id")), 3);
    EXPECT_EQ(table.value(UuidText(QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950F")), -1), -1);
}

TEST(UuidText, CopiesAreIndependent)
{
    const QString odd = QStringLiteral("not an id");
    // One canonical text and one that is no UUID, so that copying is tried on both kinds of
    // content.
    for (const QString& given : {kUpper, odd}) {
        SCOPED_TRACE(given.toStdString());
        UuidText original(given);
        UuidText copy = original;
        copy = kUpper.toLower();
        EXPECT_EQ(original, given);
        copy = original;
        copy.reset();
        EXPECT_EQ(original, given);
        {
            const UuidText kept = original;
            // The original takes a new value while kept still holds the old one, so shared storage
            // that was overwritten or released would show up in kept.
            original = QStringLiteral("00000000-0000-4000-8000-000000000000");
            EXPECT_EQ(kept, given);
            original = kept;
        }
        EXPECT_EQ(original, given);
        const UuidText& same = original;
        // Self-assignment through a reference. An assignment that released its own text before
        // copying would lose it here.
        original = same;
        EXPECT_EQ(original.text(), given);
    }
}
