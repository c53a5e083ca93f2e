/*
 * Turns each library maintenance error code into the sentence shown for it, through one table that
 * pairs code and text.
 */
#include "core/library/maintenance/LibraryMaintenanceError.h"

#include "core/common/RawValues.h"

namespace tessary {

QString LibraryMaintenanceError::messageFor(Code code)
{
    // Built at compile time and shared by all calls; a new code needs its own row here besides its
    // enum entry.
    static constexpr auto messages = rawValues<LibraryMaintenanceErrorCode>({
        {LibraryMaintenanceErrorCode::backupInProgress,
         u"Wait for the library backup to finish before deleting files."},
        {LibraryMaintenanceErrorCode::insufficientSpace,
         u"There is not enough free disk space to complete this operation."},
        {LibraryMaintenanceErrorCode::cleanupInProgress, u"Library cleanup is already running."},
        {LibraryMaintenanceErrorCode::videoEditInProgress,
         u"Wait for video editing to finish before deleting files."},
    });
    return messages.text(code);
}

} // namespace tessary
