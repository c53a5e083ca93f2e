/*
 * Pairs the codes for update failures with one exception type and a function that words them.
 */
#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class UpdateErrorCode { noBuildVersion, badKey, redirected, serverError, badSignature, malformedFeed };

class UpdateError : public ErrorCases<UpdateError, UpdateErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
