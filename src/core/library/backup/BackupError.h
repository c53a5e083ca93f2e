#pragma once

#include "platform/common/Error.h"

namespace tessary {

// Errors of backup, restore and the safe joining of stored paths.
class BackupError : public Error {
public:
    enum class Code { destinationExists, invalidBackup };

    explicit BackupError(Code code);

    Code code() const noexcept { return m_code; }
    bool operator==(const BackupError& other) const noexcept { return m_code == other.m_code; }

private:
    Code m_code;
};

} // namespace tessary
