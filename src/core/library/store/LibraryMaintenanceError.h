#pragma once

#include "platform/common/Error.h"

namespace tessary {

// Errors of the free-space check and of the operations that delete library files.
class LibraryMaintenanceError : public Error {
public:
    enum class Code { backupInProgress, insufficientSpace, cleanupInProgress, videoEditInProgress };

    explicit LibraryMaintenanceError(Code code);

    Code code() const noexcept { return m_code; }
    bool operator==(const LibraryMaintenanceError& other) const noexcept { return m_code == other.m_code; }

private:
    Code m_code;
};

} // namespace tessary
