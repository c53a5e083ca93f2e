/*
 * Checks how LibraryFeedback keeps its one error text. A report normally replaces the text, but
 * between beginJoiningErrors and endJoiningErrors reports are joined with a blank line between
 * them. Failures arrive as exceptions: a cancellation is dropped, and others are shown after the
 * caller's prefix.
 */
#include "app/model/LibraryFeedback.h"

#include "platform/common/Error.h"
#include "support/QtPrinting.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <stdexcept>

using namespace tessary;

TEST(LibraryFeedback, TheOpeningsErrorsAreJoinedAndALaterErrorReplacesThem)
{
    LibraryFeedback feedback;
    // Reported before the joining begins, so the first joined error replaces it.
    feedback.reportError(QStringLiteral("before"));
    feedback.beginJoiningErrors();
    feedback.reportError(QStringLiteral("first"));
    feedback.reportError(QStringLiteral("second"));
    EXPECT_EQ(feedback.error(), std::optional<QString>(QStringLiteral("first\n\nsecond")));
    feedback.endJoiningErrors();
    feedback.reportError(QStringLiteral("later"));
    EXPECT_EQ(feedback.error(), std::optional<QString>(QStringLiteral("later")));
}

TEST(LibraryFeedback, ACancellationReportsNothingAndOtherFailuresTheirTextAfterThePrefix)
{
    LibraryFeedback feedback;
    QSignalSpy errors(&feedback, &LibraryFeedback::errorChanged);
    feedback.reportFailure(std::make_exception_ptr(CancelledError()), QStringLiteral("Could not: "));
    // A cancellation must not even signal a change, so the one signal counted below belongs to the
    // disk failure.
    EXPECT_EQ(errors.count(), 0);
    EXPECT_EQ(feedback.error(), std::nullopt);
    feedback.reportFailure(std::make_exception_ptr(std::runtime_error("disk full")),
                           QStringLiteral("Could not: "));
    ASSERT_EQ(errors.count(), 1);
    ASSERT_TRUE(feedback.error().has_value());
    EXPECT_TRUE(feedback.error()->startsWith(QStringLiteral("Could not: ")))
        << feedback.error()->toStdString();
}
