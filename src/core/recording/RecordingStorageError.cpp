/*
 * Turns a recording storage error code into its message through a table built at compile time,
 * with one row for each of the two codes.
 */
#include "core/recording/RecordingStorageError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString RecordingStorageError::messageFor(Code code)
{
    static constexpr auto messages = rawValues<RecordingStorageErrorCode>({
        {RecordingStorageErrorCode::invalidMovie,
         u"The recording could not be validated. Its staging files have been kept for recovery."},
        {RecordingStorageErrorCode::insufficientSpace,
         u"There is not enough free disk space to record safely. Free space and try again."},
    });
    return messages.text(code);
}

} // namespace tessary
