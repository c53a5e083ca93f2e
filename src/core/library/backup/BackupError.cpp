#include "core/library/backup/BackupError.h"

namespace tessary {
namespace {

QString messageFor(BackupError::Code code)
{
    switch (code) {
    case BackupError::Code::destinationExists:
        return QStringLiteral("Choose a new, empty destination for this backup or restore.");
    case BackupError::Code::invalidBackup:
        return QStringLiteral(
            "The backup is incomplete, modified, or contains an unsafe path. No library was replaced.");
    }
    return {};
}

} // namespace

BackupError::BackupError(Code code)
    : Error(messageFor(code))
    , m_code(code)
{}

} // namespace tessary
