/*
 * Checks that an ImageStoreError made from a code gives back that code and its fixed text,
 * compares by code, and can be caught as the shared Error type.
 */
#include "core/library/store/ImageStoreError.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

using Code = ImageStoreError::Code;

TEST(ImageStoreError, EachCaseCarriesItsMessage)
{
    const struct {
        Code code;
        const char* message;
    } cases[] = {
        {Code::invalidImage, "The file is incomplete or could not be decoded as an image."},
        {Code::encodingFailed, "The screenshot could not be encoded as PNG."},
        {Code::overlappingFolders,
         "Choose an input folder outside the Tessary image folder to prevent import loops."},
    };
    for (const auto& c : cases) {
        const ImageStoreError error(c.code);
        EXPECT_EQ(error.code(), c.code);
        EXPECT_EQ(error.message(), QString::fromUtf8(c.message));
        // what() returns a C string, so its characters are compared here; EXPECT_EQ would compare
        // the two pointers.
        EXPECT_STREQ(error.what(), c.message);
    }
}

TEST(ImageStoreError, ValuesAreEqualByCase)
{
    EXPECT_EQ(ImageStoreError(Code::invalidImage), ImageStoreError(Code::invalidImage));
    EXPECT_NE(ImageStoreError(Code::invalidImage), ImageStoreError(Code::encodingFailed));
    EXPECT_NE(ImageStoreError(Code::encodingFailed), ImageStoreError(Code::overlappingFolders));
}

TEST(ImageStoreError, IsCaughtAsTheSharedErrorBase)
{
    try {
        throw ImageStoreError(Code::overlappingFolders);
    } catch (const Error& error) {
        // Catching by reference keeps the thrown object whole, so the message is read through the
        // base type without slicing.
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Choose an input folder")));
        return;
    }
    FAIL() << "not caught as tessary::Error";
}

} // namespace
} // namespace tessary
