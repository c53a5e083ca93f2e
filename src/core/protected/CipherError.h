#pragma once

#include "platform/common/Error.h"

#include <cstdint>

namespace tessary {

enum class CipherErrorCode : std::uint8_t {
    // Sealed bytes too short to hold a nonce and a tag.
    incorrectParameterSize,
    // The tag does not match: wrong key, wrong label, or changed bytes.
    authenticationFailure,
    // The cipher library itself failed (no memory, no random bytes).
    cipherFailure,
};

// The failures of sealing and opening. The protected store reports the first two as an unverifiable store;
// the browser bridge maps them to its own message.
class CipherError : public ErrorCases<CipherError, CipherErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
