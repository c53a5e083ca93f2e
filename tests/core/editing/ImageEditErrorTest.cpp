/*
 * Checks that an ImageEditError is identified by its code: the code selects the sentence that
 * message() and what() both give, and decides equality.
 */
#include "core/editing/ImageEditError.h"

#include <QSet>
#include <gtest/gtest.h>

using namespace tessary;

TEST(ImageEditError, EachCaseHasItsMessageAndComparesByCase)
{
    using Code = ImageEditError::Code;
    const ImageEditError geometry(Code::invalidGeometry);
    const ImageEditError stale(Code::staleRevision);
    EXPECT_EQ(geometry.message(), QStringLiteral("Choose an edit or crop within the image."));
    EXPECT_EQ(stale.message(),
              QStringLiteral("This image changed or was moved to Trash. Reopen it before editing."));
    EXPECT_STREQ(stale.what(), "This image changed or was moved to Trash. Reopen it before editing.");
    EXPECT_EQ(geometry, ImageEditError(Code::invalidGeometry));
    EXPECT_NE(geometry, stale);
    // The repeated geometry error collapses only if qHash agrees with ==, leaving two elements
    // from three.
    const QSet<ImageEditError> set{geometry, ImageEditError(Code::invalidGeometry), stale};
    EXPECT_EQ(set.size(), 2);
}
