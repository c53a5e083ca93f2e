#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class CaptureFailureCode { permission, displayUnavailable, noWindows, windowUnavailable };

// Why a capture could not be made.
class CaptureFailure : public ErrorCases<CaptureFailure, CaptureFailureCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
