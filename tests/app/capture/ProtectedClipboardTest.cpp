/*
 * Checks how protected image copies get onto and off the system clipboard, mostly by reading the
 * clipboard back through the xclip helpers as another program would. The tests write generated PNG
 * bytes under an authorization, then compare the offered types, pasted bytes, change count or
 * ownership with what is expected. A refused write shows up as an exception. clearIfUnchanged acts
 * on the copy written earlier through the same ProtectedClipboard, so the order of write, foreign
 * copy and clear decides the result.
 */
#include "app/capture/ProtectedClipboard.h"

#include "app/capture/ClipboardPrograms.h"
#include "core/capture/ClipboardService.h"
#include "core/image/ImageCodec.h"
#include "core/protected/ProtectedAuthorization.h"
#include "platform/qt/SystemClipboard.h"
#include "support/ImageFixtures.h"
#include "support/QtPrinting.h"

#include <QImage>
#include <functional>
#include <gtest/gtest.h>
#include <stop_token>
#include <string>

namespace tessary {
namespace {

using namespace test::images;

const QString text = QStringLiteral("UTF8_STRING");

QByteArray picturePng()
{
    return pngOf(quadrants(QImage::Format_RGB888));
}

class ProtectedClipboardTest : public ::testing::Test {
protected:
    // Declared before protectedClipboard, which is constructed from it; members are built in this
    // order and destroyed in reverse.
    SystemClipboard clipboard;
    ProtectedClipboard protectedClipboard{clipboard};
    ProtectedAuthorization authorization;
};

TEST_F(ProtectedClipboardTest, ACopyCarriesTheImageAndTellsClipboardManagersToSkipIt)
{
    protectedClipboard.write(picturePng(), authorization);

    const QStringList offered = test::xclip::targets();
    EXPECT_TRUE(offered.contains(ClipboardService::pngType));
    EXPECT_TRUE(offered.contains(ClipboardService::tiffType));
    // The hint is offered as a type of its own with exactly this payload. paste answers an
    // optional, so a missing type fails the comparison too.
    EXPECT_EQ(test::xclip::paste(ClipboardService::passwordManagerHintType), QByteArray("secret"));
    const std::optional<QByteArray> pasted = test::xclip::paste(ClipboardService::pngType);
    ASSERT_TRUE(pasted);
    // Pixels are compared rather than PNG bytes, so encoding the picture again on the way is
    // allowed as long as it looks the same.
    expectSamePixels(ImageCodec::decode(*pasted), quadrants(), "pasted", QImage::Format_RGB888);
}

TEST_F(ProtectedClipboardTest, AWriteThatMayNotRunLeavesTheClipboardUntouched)
{
    const struct {
        std::string label;
        std::function<void()> write;
        bool cancelled;
    } cases[] = {
        {"revoked authorization",
         [&] {
             authorization.revoke();
             protectedClipboard.write(picturePng(), authorization);
         },
         false},
        {"cancelled task",
         [&] {
             // The first case has revoked the fixture's authorization by now, so this one brings
             // its own. Otherwise a refusal could come from the lock instead of the stop.
             const ProtectedAuthorization live;
             std::stop_source stop;
             stop.request_stop();
             protectedClipboard.write(picturePng(), live, stop.get_token());
         },
         true},
    };
    for (const auto& c : cases) {
        // Another program owns the clipboard at the start of each case, which is why ownsContent
        // must be false afterwards. The count is read after this copy, or the copy itself would
        // look like a change.
        test::xclip::copyText("the other program's text", clipboard);
        const qint64 before = clipboard.changeCount();
        if (c.cancelled) {
            EXPECT_THROW(c.write(), CancelledError) << c.label;
        } else {
            try {
                c.write();
                // A non-fatal failure, so the checks below still tell what the write did to the
                // clipboard.
                ADD_FAILURE() << c.label << ": the write went through";
            } catch (const ProtectedError& error) {
                EXPECT_EQ(error.code(), ProtectedError::Code::locked) << c.label;
                EXPECT_EQ(error.message(), QStringLiteral("Protected is locked. Unlock it and try again."));
            }
        }
        EXPECT_EQ(clipboard.changeCount(), before) << c.label;
        EXPECT_FALSE(clipboard.ownsContent()) << c.label;
        EXPECT_EQ(test::xclip::paste(text), QByteArray("the other program's text")) << c.label;
    }
}

TEST_F(ProtectedClipboardTest, AnImageThatCannotBeCopiedIsInvalidAndTheEarlierCopyIsStillCleared)
{
    protectedClipboard.write(picturePng(), authorization);
    try {
        protectedClipboard.write(QByteArray("not an image"), authorization);
        FAIL() << "an undecodable image was written";
    } catch (const ProtectedError& error) {
        EXPECT_EQ(error.code(), ProtectedError::Code::invalidImage);
        EXPECT_EQ(error.message(), QStringLiteral("The protected screenshot could not be decoded."));
    }
    // The failed write must leave the first picture on the clipboard, where it can still be
    // pasted.
    EXPECT_TRUE(test::xclip::paste(ClipboardService::pngType));

    // The failure must not make the object forget its first copy either: clearing still recognises
    // it and leaves no types on offer.
    protectedClipboard.clearIfUnchanged();
    EXPECT_FALSE(clipboard.ownsContent());
    EXPECT_EQ(test::xclip::targets(), QStringList());
}

TEST_F(ProtectedClipboardTest, ClearingTakesOffOnlyTheUnchangedProtectedCopy)
{
    const QByteArray ordinaryPng = pngOf(distinctPixels(8, 8));
    const struct {
        std::string label;
        bool protectedWrite;
        std::function<void(SystemClipboard&)> afterwards;
        bool cleared;
        // The type that must still paste when the clipboard is left alone. It is empty in the
        // cleared row, where it is not read.
        QString survivingType;
    } cases[] = {
        {"nothing copied since", true, [](SystemClipboard&) {}, true, {}},
        {"another program copied since", true, [](SystemClipboard& c) { test::xclip::copyText("newer", c); },
         false, text},
        {"an ordinary copy of ours since", true,
         [&](SystemClipboard& c) { ASSERT_TRUE(ClipboardService::copyImage(ordinaryPng, c)); }, false,
         ClipboardService::pngType},
        {"no protected copy was ever written", false,
         [&](SystemClipboard& c) { ASSERT_TRUE(ClipboardService::copyImage(ordinaryPng, c)); }, false,
         ClipboardService::pngType},
    };
    for (const auto& c : cases) {
        // A new object for each row, so that a copy remembered from an earlier row cannot count in
        // the last one, which writes nothing protected.
        ProtectedClipboard subject(clipboard);
        if (c.protectedWrite)
            subject.write(picturePng(), authorization);
        c.afterwards(clipboard);
        // Read after the later copy, so that the comparison below covers exactly what
        // clearIfUnchanged does.
        const QStringList before = test::xclip::targets();

        subject.clearIfUnchanged();
        if (c.cleared) {
            EXPECT_EQ(test::xclip::targets(), QStringList()) << c.label;
        } else {
            EXPECT_EQ(test::xclip::targets(), before) << c.label;
            EXPECT_TRUE(test::xclip::paste(c.survivingType)) << c.label;
        }
    }
}

} // namespace
} // namespace tessary
