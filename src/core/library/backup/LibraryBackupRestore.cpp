/*
 * Restores a library by copying a verified backup into a work folder, verifying the copy and
 * renaming it to the destination. The manifest decoded by the first verification drives everything
 * after it: the space total, the copying and the manifest written beside the copies. The work
 * folder belongs to a local object, so an exception or a stop request before the move deletes it.
 */
#include "core/library/backup/LibraryBackup.h"

#include "core/common/AtomicFile.h"
#include "core/library/backup/BackupError.h"
#include "core/library/backup/BackupWorkFolder.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QDir>
#include <QFileInfo>

namespace tessary {

void LibraryBackup::restore(const QString& backupFolder, const QString& destination, const Options& options,
                            std::stop_token stop)
{
    const BackupManifest manifest = verify(backupFolder, stop);
    const QString target = BackupWorkFolder::absolutePath(destination);
    // Links are not followed, so even a dangling link counts as an existing destination. The
    // rename in moveTo checks again, for anything created during the copying.
    if (FileSystem::existsWithoutFollowing(target))
        throw BackupError(BackupError::Code::destinationExists);
    BackupWorkFolder::removeLeftovers(QFileInfo(target).absolutePath());
    throwIfStopped(stop);

    // Measured before the staging folder is made, on the volume that will hold it, so a restore that
    // cannot fit writes nothing at all.
    qint64 total = 0;
    for (const BackupManifest::File& file : manifest.files)
        total += BackupWorkFolder::fileSize(resolveRelativePath(file.path, backupFolder));
    const QString stagingPath = BackupWorkFolder::pathBeside(target, BackupWorkFolder::kRestorePrefix);
    // Files of 10,000,000 and 2,000,000 bytes require 16,000,000 free. manifest.json is not in the
    // total, so the margin has to cover it.
    ensureFreeSpace(stagingPath, total + kRestoreSpaceMargin, options);

    BackupWorkFolder staging(stagingPath);
    options.reach(BackupPhase::folderCreated);
    for (const BackupManifest::File& file : manifest.files) {
        throwIfStopped(stop);
        // Resolved anew against the work folder, so the copy's target must pass the same path
        // checks as its source.
        const QString copy = resolveRelativePath(file.path, staging.path());
        BackupWorkFolder::copyFile(resolveRelativePath(file.path, backupFolder), copy);
        options.reach(BackupPhase::fileCopied);
    }
    // Has to precede the second verify, which reads this file to learn what to check.
    AtomicFile::write(QDir(staging.path()).filePath(QStringLiteral("manifest.json")), manifest.toJson());
    options.reach(BackupPhase::manifestWritten);
    throwIfStopped(stop);
    verify(staging.path(), stop);
    options.reach(BackupPhase::verified);
    // Last point at which a stop request counts; once moved, the new library stays, even if the
    // observer throws.
    throwIfStopped(stop);
    staging.moveTo(target);
    options.reach(BackupPhase::moved);
}

void LibraryBackup::removeStagingFolder(const QString& folder)
{
    BackupWorkFolder::remove(folder);
}

} // namespace tessary
