/*
 * Checks that an optional whose copies share one value still acts like an independent
 * std::optional: assigning or resetting one copy leaves the other alone, and equality goes by
 * content.
 */
#include "core/common/SharedOptional.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

TEST(SharedOptional, CopiesShareAValueNoAssignmentChanges)
{
    SharedOptional<QString> original(QStringLiteral("first"));
    SharedOptional<QString> copy = original;
    copy = QStringLiteral("second");
    EXPECT_EQ(original, "first");
    EXPECT_EQ(copy, "second");
    copy.reset();
    EXPECT_EQ(original, "first");
    EXPECT_FALSE(copy.has_value());
    EXPECT_EQ(copy.value_or(QStringLiteral("none")), "none");
    EXPECT_THROW((void)copy.value(), std::bad_optional_access);

    // Equal by value, whether shared or made apart.
    EXPECT_EQ(original, SharedOptional<QString>(QStringLiteral("first")));
    EXPECT_NE(original, SharedOptional<QString>(QStringLiteral("First")));
    EXPECT_NE(original, SharedOptional<QString>());
    EXPECT_EQ(SharedOptional<QString>(), SharedOptional<QString>(std::optional<QString>()));
    // A null string is still a value, so this optional is engaged and differs from nullopt.
    EXPECT_EQ(SharedOptional<QString>(QString()), std::optional<QString>(QString()));
    EXPECT_NE(SharedOptional<QString>(QString()), std::nullopt);
}
