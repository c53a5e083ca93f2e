#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class BackupErrorCode { destinationExists, invalidBackup };

// Errors of backup, restore and the safe joining of stored paths.
class BackupError : public ErrorCases<BackupError, BackupErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
