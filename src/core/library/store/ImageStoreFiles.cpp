#include "core/library/store/ImageStoreFiles.h"

#include "core/common/FileReader.h"
#include "platform/posix/FileSystem.h"

namespace tessary {

QByteArray ImageStoreFiles::readJournal(const QString& path)
{
    return FileReader::readAll(path, kJournalSizeLimit);
}

bool ImageStoreFiles::existsWithoutFollowing(const QString& path)
{
    return FileSystem::existsWithoutFollowing(path);
}

} // namespace tessary
