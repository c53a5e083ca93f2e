#pragma once

#include <QString>
#include <functional>
#include <optional>

namespace tessary {

class ScreenshotRepository;
class SqliteConnection;

// The small services every writing or deleting library operation relies on: the free-space check,
// the second phase of deleting for good, and the records that keep deleted items from coming back.
class LibraryMaintenance {
public:
    // Bytes a volume has available, or nullopt when it does not say. Throws SystemError when the
    // volume cannot be asked.
    using VolumeCapacity = std::function<std::optional<qint64>(const QString& existingPath)>;

    // Throws LibraryMaintenanceError::insufficientSpace when the volume that holds (or will hold)
    // path has less than required bytes available. path need not exist yet: its nearest existing
    // ancestor is measured.
    static void ensureFreeSpace(const QString& path, qint64 required);
    static void ensureFreeSpace(const QString& path, qint64 required, const VolumeCapacity& capacity);
    // The capacity of the volume holding an existing path, from statvfs.
    static std::optional<qint64> availableCapacity(const QString& existingPath);

    static constexpr int kDeletionBatchSize = 64;
    // Removes the files queued in pending_file_deletions, 64 at a time, forgetting each batch only
    // after its files are gone. An unsafe stored path ends the run (BackupError::invalidBackup)
    // without touching any file; what is left stays queued for the next run.
    static void processPendingFileDeletions(const QString& root, ScreenshotRepository& repository);

    static bool isDeletedRecord(SqliteConnection& connection, const QString& id, const QString& kind);
    static bool isLegacyAdopted(SqliteConnection& connection);
    // Runs inside the caller's write transaction.
    static void markLegacyAdopted(SqliteConnection& connection);
};

} // namespace tessary
