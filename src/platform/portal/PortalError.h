#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class PortalErrorCode {
    // No desktop portal with a screenshot interface answers on the session bus.
    unavailable,
    // The portal answered the request with a refusal (the desktop's permission, a dialog the user closed,
    // or its backend's own failure).
    refused,
    // The portal gave no answer in time.
    timedOut,
    // The portal's image file could not be read or is not a complete image.
    unreadable,
    // The desktop offers no choice of a single window to capture.
    windowCaptureUnavailable,
};

class PortalError : public ErrorCases<PortalError, PortalErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
