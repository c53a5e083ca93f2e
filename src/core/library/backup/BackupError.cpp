/*
 * Turns a backup error code into its message through a table built at compile time; a code added
 * to the enum needs its own row here.
 */
#include "core/library/backup/BackupError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString BackupError::messageFor(Code code)
{
    static constexpr auto messages = rawValues<BackupErrorCode>({
        {BackupErrorCode::destinationExists, u"Choose a new, empty destination for this backup or restore."},
        {BackupErrorCode::invalidBackup,
         u"The backup is incomplete, modified, or contains an unsafe path. No library was replaced."},
    });
    return messages.text(code);
}

} // namespace tessary
