#pragma once

#include <QString>
#include <exception>

namespace tessary {

// The text a user sees for a failure: nothing for a cancellation, the complete message of one of the
// system's own errors, and a plain generic sentence for anything else (a library's own description is
// never shown).
QString userMessage(const std::exception_ptr& failure);
// The same for the exception being handled; call it inside a catch block.
QString currentUserMessage();
// Whether the failure is a cancellation, which is never shown.
bool isCancellation(const std::exception_ptr& failure);

// What userMessage answers for a failure that is not one of the system's own errors.
inline constexpr const char* kGenericFailureMessage = "The operation could not be completed.";

} // namespace tessary
