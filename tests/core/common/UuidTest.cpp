/*
 * Pins down the one spelling in which UUIDs are written, the looser set of spellings that parsing
 * takes, and the conversion between two ways of counting seconds in Timestamp.
 */
#include "core/common/Uuid.h"
#include "core/common/Timestamp.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(Uuid, NewTextIsCanonicalUpperCase)
{
    const QString text = Uuid::newText();
    EXPECT_TRUE(Uuid::isCanonicalText(text)) << text.toStdString();
    EXPECT_EQ(text, text.toUpper());
    EXPECT_NE(Uuid::newText(), text);
}

TEST(Uuid, CanonicalTextCheck)
{
    struct Case {
        const char* text;
        bool canonical;
    };
    // The refused rows depart from the first in one way: lower case, braces, no hyphens, a non-hex
    // G, an underscore for the last hyphen, or no text.
    const Case cases[] = {
        {"0F8FAD5B-D9CB-469F-A165-70867728950E", true},
        {"0f8fad5b-d9cb-469f-a165-70867728950e", false},
        {"{0F8FAD5B-D9CB-469F-A165-70867728950E}", false},
        {"0F8FAD5BD9CB469FA16570867728950E", false},
        {"0F8FAD5B-D9CB-469F-A165-70867728950G", false},
        {"0F8FAD5B-D9CB-469F-A165_70867728950E", false},
        {"", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Uuid::isCanonicalText(QString::fromLatin1(c.text)), c.canonical) << c.text;
}

TEST(Uuid, ParseAcceptsEitherCaseOnly)
{
    EXPECT_EQ(Uuid::text(Uuid::parse(u"0f8fad5b-d9cb-469f-a165-70867728950e")),
              "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_TRUE(Uuid::parse(u"not a uuid").isNull());
    EXPECT_TRUE(Uuid::parse(u"{0F8FAD5B-D9CB-469F-A165-70867728950E}").isNull());
}

TEST(Timestamp, TwoEpochsDescribeOneInstant)
{
    const Timestamp t = Timestamp::fromUnixSeconds(1715000000.25);
    // The epochs lie 978307200 seconds apart, so the expected value is 736692800.25.
    EXPECT_DOUBLE_EQ(t.referenceSeconds(), 1715000000.25 - 978307200.0);
    EXPECT_EQ(Timestamp::fromReferenceSeconds(0).toDateTime().toString(Qt::ISODate), "2001-01-01T00:00:00Z");
    // The quarter second is 250 ms, which QDateTime's millisecond precision can hold.
    EXPECT_EQ(Timestamp::fromDateTime(t.toDateTime()), t);
}
