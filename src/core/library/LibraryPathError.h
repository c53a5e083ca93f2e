#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class LibraryPathErrorCode { unsafePath };

// A stored path that would lead outside its library.
class LibraryPathError : public ErrorCases<LibraryPathError, LibraryPathErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
