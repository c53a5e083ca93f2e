#include "core/library/store/ImageStoreFiles.h"

#include "core/common/FileReader.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <cerrno>

namespace tessary {

QByteArray ImageStoreFiles::readJournal(const QString& path)
{
    return FileReader::readAll(path, kJournalSizeLimit);
}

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
