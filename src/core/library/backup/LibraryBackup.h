#pragma once

#include "core/library/backup/BackupManifest.h"
#include "core/library/backup/BackupPhase.h"
#include "core/library/maintenance/LibraryMaintenance.h"

#include <QString>
#include <functional>
#include <stop_token>

namespace tessary {

class Clock;
class SqliteConnection;

// What a backup or a restore takes from its caller besides the folders.
struct LibraryBackupOptions {
    // The free-space reading of a volume; statvfs when empty.
    LibraryMaintenance::VolumeCapacity volumeCapacity = {};
    // The time the manifest records; the system clock when absent.
    Clock* clock = nullptr;
    // Called at each checkpoint; lets tests stop a process there.
    std::function<void(BackupPhase)> phaseObserver = {};

    void reach(BackupPhase phase) const
    {
        if (phaseObserver)
            phaseObserver(phase);
    }
};

// Backup and restore of the whole library.
class LibraryBackup {
public:
    using Options = LibraryBackupOptions;

    // Bytes a backup needs beyond its files, and a restore.
    static constexpr qint64 kBackupSpaceMargin = 16'000'000;
    static constexpr qint64 kRestoreSpaceMargin = 4'000'000;

    // LibraryPath::resolveRelativePath, refusing with BackupError::invalidBackup like every other check
    // of a backup.
    static QString resolveRelativePath(const QString& relativePath, const QString& root);

    // Checks a backup folder in full and answers its manifest: the manifest's version and paths, every
    // listed file's digest, and the database (its exact schema, integrity, and agreement with the
    // manifest). BackupError::invalidBackup for anything that does not match; the file system's,
    // BackupManifestDecodingError or SqliteError when something cannot be read; the decoding error too for
    // a manifest far longer than the files the database names need. A stop request ends it with
    // CancelledError before the next file or step.
    static BackupManifest verify(const QString& folder, std::stop_token stop = {});
    // The database part of verify, on a read-only connection to the backup's database inside one
    // read. Queued deletions are checked against folder, the library they will belong to.
    static void verifyDatabase(SqliteConnection& connection, const BackupManifest& manifest,
                               const QString& folder, std::stop_token stop = {});

    // Builds a new library folder at destination (which must not exist) from a verified backup: the
    // listed files are copied into a ".tessary-restore-<UUID>" folder beside it, checked again, and
    // moved into place. The library in use is never touched. A stop request ends it with
    // CancelledError; nothing is left behind then, nor after any failure.
    static void restore(const QString& backupFolder, const QString& destination, const Options& options = {},
                        std::stop_token stop = {});
    // Deletes a folder with everything in it, ignoring errors.
    static void removeStagingFolder(const QString& folder);

    // The check of free space that backup and restore make, with the options' volume reading.
    static void ensureFreeSpace(const QString& path, qint64 required, const Options& options);
    // Throws BackupError::invalidBackup, the answer to every check of a backup that fails.
    [[noreturn]] static void refuse();
};

} // namespace tessary
