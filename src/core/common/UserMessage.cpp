/*
 * Sorts a captured exception by rethrowing it and matching its type, either into display text or
 * into a yes-or-no on cancellation.
 */
#include "core/common/UserMessage.h"

#include "platform/common/Error.h"

namespace tessary {

QString userMessage(const std::exception_ptr& failure)
{
    if (!failure)
        return {};
    try {
        // Rethrowing is the only way to reach the type behind an exception_ptr. Cancellation is
        // caught first, so it stays silent even where it is also an Error.
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        return {};
    } catch (const Error& error) {
        return error.message();
    } catch (...) {
        return QString::fromUtf8(kGenericFailureMessage);
    }
}

bool isCancellation(const std::exception_ptr& failure)
{
    if (!failure)
        return false;
    try {
        std::rethrow_exception(failure);
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

QString currentUserMessage()
{
    // Outside a catch block current_exception is null, which gives an empty text.
    return userMessage(std::current_exception());
}

} // namespace tessary
