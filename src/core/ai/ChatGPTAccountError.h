#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class ChatGPTAccountErrorCode {
    invalidCallback,
    invalidIdentity,
    permissionRequired,
    signInRequired,
    timedOut,
    usageLimit,
    unavailable,
};

// What can go wrong with a ChatGPT account connection, from sign-in to the account's replies.
class ChatGPTAccountError : public ErrorCases<ChatGPTAccountError, ChatGPTAccountErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);

    // Whether the connection must not be used again until the user acts; otherwise only the current attempt
    // ends.
    bool blocksConnection() const noexcept;
};

} // namespace tessary
