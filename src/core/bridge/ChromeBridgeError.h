#pragma once

#include "platform/common/Error.h"

namespace tessary {

// The one error of the browser bridge: its message is what the extension, the inbox receipt and
// the application show.
class ChromeBridgeError : public Error {
public:
    using Error::Error;
};

} // namespace tessary
