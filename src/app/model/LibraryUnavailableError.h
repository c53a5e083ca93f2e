#pragma once

#include "platform/common/Error.h"

namespace tessary {

// The library restored from a backup lies in a folder, or has a database, that is not there (a drive
// that is not connected). Nothing is created in its place.
class LibraryUnavailableError : public Error {
public:
    explicit LibraryUnavailableError(const QString& root);
};

} // namespace tessary
