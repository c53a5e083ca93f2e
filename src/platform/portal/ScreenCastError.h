#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class ScreenCastErrorCode {
    // No desktop portal on the session bus offers screen casts.
    unavailable,
    // The portal refused to share the screen (its permission, or its backend's own failure).
    refused,
    // The portal gave no answer in time.
    timedOut,
    // The desktop offers no choice of a single window to record.
    windowUnavailable,
    // The portal shared nothing, or its PipeWire remote could not be reached.
    noStream,
};

// Why the screen cannot be recorded through the desktop portal.
class ScreenCastError : public ErrorCases<ScreenCastError, ScreenCastErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
