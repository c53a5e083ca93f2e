/*
 * Reads a journal whole under a size cap and deletes it by path, turning a returned error number
 * into an exception unless the file was already gone.
 */
#include "core/storage/StagedJournal.h"

#include "core/common/FileReader.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <cerrno>

namespace tessary {

QByteArray StagedJournal::read(const QString& path)
{
    return FileReader::readAll(path, kSizeLimit);
}

void StagedJournal::remove(const QString& path)
{
    if (const int error = FileSystem::removeFile(path); error != 0 && error != ENOENT)
        throw SystemError(error, QStringLiteral("delete"), path);
}

} // namespace tessary
