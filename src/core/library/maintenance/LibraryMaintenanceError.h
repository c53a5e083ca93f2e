#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class LibraryMaintenanceErrorCode {
    backupInProgress,
    insufficientSpace,
    cleanupInProgress,
    videoEditInProgress
};

// Errors of the free-space check and of the operations that delete library files.
class LibraryMaintenanceError : public ErrorCases<LibraryMaintenanceError, LibraryMaintenanceErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
