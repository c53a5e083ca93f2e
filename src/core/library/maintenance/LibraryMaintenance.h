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
    // What a queued path that cannot be carried out does to a run of deletions.
    enum class UnsafePath {
        // The run ends with the path's error (LibraryPathError::unsafePath for a path that leads outside
        // the library, SystemError for a file that cannot be removed); the path stays queued.
        stop,
        // The run goes on with a warning: a path leading outside the library is forgotten with no file
        // touched; a file that cannot be removed stays queued for the next run. Preparation uses this.
        drop,
        // A path leading outside the library ends the run as with stop; a file that cannot be removed
        // stays queued with a warning and the run goes on, so one such file does not hold back the rest.
        keepGoing,
    };
    // Removes the files (and symbolic links, never their targets) queued in pending_file_deletions, 64
    // at a time, forgetting each batch only after its files are gone. An unsafe stored path never
    // touches a file; a queued folder is never removed (forgotten with a warning); what is left after a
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
