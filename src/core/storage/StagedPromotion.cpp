/*
 * Renames a staged file to its destination, flushing at once or leaving that to the caller;
 * recovery uses the same path after checking whichever copy it finds.
 */
#include "core/storage/StagedPromotion.h"

#include "platform/posix/FileSystem.h"

#include <QFileInfo>

namespace tessary {

void StagedPromotion::promote(const QString& staged, const QString& destination,
                              AtomicFile::FolderFlush flush)
{
    AtomicFile::createDirectories(QFileInfo(destination).absolutePath());
    if (flush == AtomicFile::FolderFlush::now)
        AtomicFile::move(staged, destination);
    else
        AtomicFile::rename(staged, destination);
}

void StagedPromotion::finish(const QString& staged, const QString& destination,
                             const std::function<void(const QString& file)>& verify)
{
    // Links are not followed, so even a dangling link at the destination counts as in place and
    // nothing is moved over it.
    const bool inPlace = FileSystem::existsWithoutFollowing(destination);
    verify(inPlace ? destination : staged);
    if (!inPlace)
        promote(staged, destination, AtomicFile::FolderFlush::now);
}

} // namespace tessary
