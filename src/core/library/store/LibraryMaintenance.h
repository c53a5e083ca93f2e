#pragma once

#include <QString>
#include <QStringList>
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
    // What a queued path that would lead outside the library does to a run of deletions.
    enum class UnsafePath {
        stop, // the run ends with BackupError::invalidBackup; the path stays queued
        drop, // the path is forgotten with a warning; no file is touched and the run goes on
    };
    // Removes the files queued in pending_file_deletions, 64 at a time, forgetting each batch only
    // after its files are gone. An unsafe stored path never touches a file; what is left after a
    // stop stays queued for the next run.
    static void processPendingFileDeletions(const QString& root, ScreenshotRepository& repository,
                                            UnsafePath onUnsafePath = UnsafePath::stop,
                                            QStringList* warnings = nullptr);

    static bool isDeletedRecord(SqliteConnection& connection, const QString& id, const QString& kind);
    static bool isLegacyAdopted(SqliteConnection& connection);
    // Runs inside the caller's write transaction.
    static void markLegacyAdopted(SqliteConnection& connection);
};

} // namespace tessary
