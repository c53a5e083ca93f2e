#pragma once

#include "platform/common/Error.h"

namespace tessary {

enum class RecordingStorageErrorCode { invalidMovie, insufficientSpace };

// The errors of keeping a recording in the library.
class RecordingStorageError : public ErrorCases<RecordingStorageError, RecordingStorageErrorCode> {
public:
    using ErrorCases::ErrorCases;
    static QString messageFor(Code code);
};

} // namespace tessary
