#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class X11ErrorCode {
    // No X11 display can be reached (and the session is not a Wayland one).
    unavailable,
    // The X server refused or failed a request for pixels.
    requestFailed,
};

class X11Error : public ErrorCases<X11Error, X11ErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
