#include "core/library/store/LibraryMaintenanceError.h"

namespace tessary {
namespace {

QString messageFor(LibraryMaintenanceError::Code code)
{
    switch (code) {
    case LibraryMaintenanceError::Code::backupInProgress:
        return QStringLiteral("Wait for the library backup to finish before deleting files.");
    case LibraryMaintenanceError::Code::insufficientSpace:
        return QStringLiteral("There is not enough free disk space to complete this operation.");
    case LibraryMaintenanceError::Code::cleanupInProgress:
        return QStringLiteral("Library cleanup is already running.");
    case LibraryMaintenanceError::Code::videoEditInProgress:
        return QStringLiteral("Wait for video editing to finish before deleting files.");
    }
    return {};
}

} // namespace

LibraryMaintenanceError::LibraryMaintenanceError(Code code)
    : Error(messageFor(code))
    , m_code(code)
{}

} // namespace tessary
