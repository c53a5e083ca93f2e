/*
 * File steps on which the protected store's listing, writing and recovery are built. The calls
 * underneath report a plain error number, and the steps here turn a failure into a SystemError
 * that names the operation and the path. Making folders climbs from the wanted folder to the first
 * ancestor that exists, then makes and flushes each level on the way back down.
 */
#include "core/protected/ProtectedStoreFiles.h"

#include "core/common/Uuid.h"
#include "core/protected/ProtectedError.h"
#include "platform/common/Error.h"
#include "platform/posix/DurableFile.h"
#include "platform/posix/FileSystem.h"

#include <QFileInfo>
#include <cerrno>

namespace tessary::ProtectedStoreFiles {

void invalidStore()
{
    throw ProtectedError(ProtectedError::Code::invalidStore);
}

void createFolders(const QString& folder)
{
    const FileSystem::StatusResult found = FileSystem::status(folder, FileSystem::Links::follow);
    if (found.error == 0) {
        if (found.status.kind != FileSystem::FileKind::folder)
            throw SystemError(ENOTDIR, QStringLiteral("create"), folder);
        return;
    }
    if (found.error != ENOENT)
        throw SystemError(found.error, QStringLiteral("create"), folder);
    const QString parent = QFileInfo(folder).absolutePath();
    // A path that is its own parent is the root, which ends the recursion.
    if (parent != folder)
        createFolders(parent);
    // EEXIST is accepted because the folder may have been made by someone else since the status
    // call above.
    if (const int error = FileSystem::makeFolder(folder); error != 0 && error != EEXIST)
        throw SystemError(error, QStringLiteral("create"), folder);
    // The new folder's name must be on the device before anything put inside it is relied on.
    syncDirectory(parent);
}

QStringList entryNamesIfPresent(const QString& folder)
{
    if (!exists(folder))
        return {};
    return FileSystem::entryNames(folder);
}

bool isSetUpLeftover(QStringView name)
{
    // The temporary names of the complete-or-nothing write: ".<name>.tmp-<UUID>".
    for (const QStringView file : {QStringView(u"tessary.json"), QStringView(u"key-check.sealed")}) {
        // One leading dot plus the 5 characters of ".tmp-": for "tessary.json" the prefix is 1 +
        // 12 + 5 = 18, so a matching name has exactly 54 characters. The size is tested first,
        // which keeps the sliced calls in range.
        const qsizetype prefixLength = 1 + file.size() + 5;
        if (name.size() == prefixLength + 36 && name.startsWith(u'.') && name.sliced(1).startsWith(file) &&
            name.sliced(1 + file.size()).startsWith(u".tmp-") &&
            Uuid::isCanonicalText(name.sliced(prefixLength)))
            return true;
    }
    return false;
}

bool exists(const QString& path)
{
    return FileSystem::existsWithoutFollowing(path);
}

void removeFile(const QString& path)
{
    if (const int error = FileSystem::removeFile(path); error != 0)
        throw SystemError(error, QStringLiteral("remove"), path);
}

} // namespace tessary::ProtectedStoreFiles
