#pragma once

#include "platform/common/Error.h"

#include <cstdint>

namespace tessary {

// Raw values 0 to 4, in this order.
enum class ProtectedErrorCode : std::uint8_t { locked, invalidStore, missingKey, invalidImage, interrupted };

// The errors of the protected area; each message is shown as it stands.
class ProtectedError : public ErrorCases<ProtectedError, ProtectedErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
