/*
 * Passes file checks and removals to FileSystem, turning the error number a removal returns into a
 * SystemError that carries the operation and the path.
 */
#include "core/library/store/ImageStoreFiles.h"

#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <cerrno>

namespace tessary {

bool ImageStoreFiles::existsWithoutFollowing(const QString& path)
{
    return FileSystem::existsWithoutFollowing(path);
}

void ImageStoreFiles::removeIfPresent(const QString& path)
{
    if (const int error = FileSystem::removeFile(path); error != 0 && error != ENOENT)
        throw SystemError(error, QStringLiteral("delete"), path);
}

} // namespace tessary
