/*
 * Checks how a failure held as an exception becomes the sentence a user reads. userMessage takes
 * an exception_ptr, while currentUserMessage works from the exception being handled. The program's
 * own error types give their own text, no failure and cancellation give empty text, and a standard
 * library exception or a thrown non-class value gives the generic sentence.
 */
#include "core/common/UserMessage.h"

#include "core/library/store/ImageStoreError.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteError.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>
#include <new>
#include <stdexcept>

namespace tessary {
namespace {

// The exception is stored as type E, so pass the concrete error type. A reference to a base class
// would deduce the base and slice the object.
template <class E> std::exception_ptr thrown(E error)
{
    return std::make_exception_ptr(std::move(error));
}

TEST(UserMessage, ShowsOwnMessagesHidesCancellationAndNeverALibrarysText)
{
    const QString generic = QString::fromUtf8(kGenericFailureMessage);
    const struct {
        const char* label;
        std::exception_ptr failure;
        QString expected;
    } cases[] = {
        {"no failure", nullptr, QString()},
        {"cancellation", thrown(CancelledError()), QString()},
        {"own error", thrown(ImageStoreError(ImageStoreError::Code::invalidImage)),
         QStringLiteral("The file is incomplete or could not be decoded as an image.")},
        {"base error", thrown(Error(QStringLiteral("Plain sentence."))), QStringLiteral("Plain sentence.")},
        {"system call", thrown(SystemError(ENOENT, QStringLiteral("open"), QStringLiteral("/x"))),
         SystemError(ENOENT, QStringLiteral("open"), QStringLiteral("/x")).message()},
        {"database", thrown(SqliteError(11, "database disk image is malformed")),
         QStringLiteral("database disk image is malformed")},
        {"library exception", thrown(std::runtime_error("basic_string::_M_create")), generic},
        {"allocation", thrown(std::bad_alloc()), generic},
        {"not an exception class", thrown(42), generic},
    };
    // A null and an empty QString compare equal, so the empty rows hold for either one.
    for (const auto& c : cases)
        EXPECT_EQ(userMessage(c.failure), c.expected) << c.label;
}

TEST(UserMessage, CurrentUserMessageReadsTheExceptionBeingHandled)
{
    // The call has to stay inside the handler, as no exception is being handled once the catch
    // block ends.
    try {
        throw std::out_of_range("vector::_M_range_check");
    } catch (...) {
        EXPECT_EQ(currentUserMessage(), QString::fromUtf8(kGenericFailureMessage));
    }
    try {
        throw Error(QStringLiteral("Own words."));
    } catch (...) {
        EXPECT_EQ(currentUserMessage(), QStringLiteral("Own words."));
    }
}

} // namespace
} // namespace tessary
