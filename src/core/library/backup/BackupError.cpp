#include "core/library/backup/BackupError.h"

namespace tessary {

QString BackupError::messageFor(Code code)
{
    switch (code) {
    case Code::destinationExists:
        return QStringLiteral("Choose a new, empty destination for this backup or restore.");
    case Code::invalidBackup:
        return QStringLiteral(
            "The backup is incomplete, modified, or contains an unsafe path. No library was replaced.");
    }
    return {};
}

} // namespace tessary
