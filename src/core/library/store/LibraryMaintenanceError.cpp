/*
 * Turns each library maintenance error code into a fixed English sentence.
 */
#include "core/library/store/LibraryMaintenanceError.h"

namespace tessary {

QString LibraryMaintenanceError::messageFor(Code code)
{
    switch (code) {
    case Code::backupInProgress:
        return QStringLiteral("Wait for the library backup to finish before deleting files.");
    case Code::insufficientSpace:
        return QStringLiteral("There is not enough free disk space to complete this operation.");
    case Code::cleanupInProgress:
        return QStringLiteral("Library cleanup is already running.");
    case Code::videoEditInProgress:
        return QStringLiteral("Wait for video editing to finish before deleting files.");
    }
    // The switch has no default, so a compiler can warn when a new code lacks its sentence; only a
    // value outside the enumeration gets here.
    return {};
}

} // namespace tessary
