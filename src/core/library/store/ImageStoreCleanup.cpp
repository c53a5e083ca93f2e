#include "core/library/store/ImageStore.h"

#include "core/image/ImageCodec.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/FilesNotDeletedError.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/CleanupRun.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QFile>
#include <QImage>

// The storage report and deleting for good. Both deletions take the store only for their refusals and
// their one transaction; the files are then removed outside it, so other operations run meanwhile and
// the flags (not the lock) keep conflicting work apart.

namespace tessary {
namespace {

// The size of a regular file, or 0 when it is missing, cannot be measured or is no regular file.
qint64 fileSize(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::follow);
    if (found.error != 0 || found.status.kind != FileSystem::FileKind::regular)
        return 0;
    return found.status.size;
}

} // namespace

ImageStore::OperationHold::OperationHold(std::atomic<int>& counter)
    : m_counter(&counter)
{
    m_counter->fetch_add(1);
}

ImageStore::OperationHold::OperationHold(OperationHold&& other) noexcept
    : m_counter(std::exchange(other.m_counter, nullptr))
{}

ImageStore::OperationHold::~OperationHold()
{
    if (m_counter)
        m_counter->fetch_sub(1);
}

ImageStore::OperationHold ImageStore::beginBackup()
{
    std::lock_guard lock(m_mutex);
    return OperationHold(m_activeBackups);
}

ImageStore::OperationHold ImageStore::beginVideoEdit()
{
    std::lock_guard lock(m_mutex);
    return OperationHold(m_activeVideoEdits);
}

bool ImageStore::isCleaningFiles() const
{
    return m_cleaningFiles.load();
}

LibraryStorageUsage ImageStore::storageUsage()
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    const std::vector<LibraryAsset> assets = repository->database().read(
        [](SqliteConnection& c) { return ScreenshotRepository::listLibraryAssets(c); });

    LibraryStorageUsage usage;
    for (const LibraryAsset& asset : assets) {
        qint64 size = 0;
        try {
            size = fileSize(LibraryPath::resolveRelativePath(asset.path, m_root));
        } catch (const LibraryPathError&) {
            // A stored path that leads outside the library is not the library's to count.
        }
        usage.totalBytes += size;
        if (asset.trashed)
            usage.trashBytes += size;
        if (asset.previousEdit)
            usage.previousEditBytes += size;
    }
    for (const char* suffix : {"", "-wal", "-shm"})
        usage.totalBytes += fileSize(m_databasePath + QLatin1String(suffix));
    return usage;
}

qint64 ImageStore::purgeTrash(const std::optional<QString>& id, std::optional<Timestamp> cutoff)
{
    const CleanupRun run = purgeTrashRecords(id, cutoff);
    removeQueuedFiles(run);
    return run.deletedItems();
}

CleanupRun ImageStore::purgeTrashRecords(const std::optional<QString>& id, std::optional<Timestamp> cutoff)
{
    return deleteRecordsForGood(
        [&](SqliteConnection& c) { return ScreenshotRepository::purgeTrashedRecords(c, id, cutoff); });
}

bool ImageStore::hasTrashBefore(Timestamp cutoff)
{
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
    }
    return repository->database().read(
        [&](SqliteConnection& c) { return ScreenshotRepository::hasTrashedBefore(c, cutoff); });
}

void ImageStore::removePreviousEdits(const std::optional<QString>& id)
{
    removeQueuedFiles(removePreviousEditRecords(id));
}

CleanupRun ImageStore::removePreviousEditRecords(const std::optional<QString>& id)
{
    return deleteRecordsForGood([&](SqliteConnection& c) {
        ScreenshotRepository::purgePreviousEditRecords(c, id);
        return qint64(0);
    });
}

CleanupRun ImageStore::deleteRecordsForGood(const std::function<qint64(SqliteConnection&)>& records)
{
    using Code = LibraryMaintenanceError::Code;
    std::lock_guard lock(m_mutex);
    if (m_activeBackups.load() > 0)
        throw LibraryMaintenanceError(Code::backupInProgress);
    if (m_activeVideoEdits.load() > 0)
        throw LibraryMaintenanceError(Code::videoEditInProgress);
    if (m_cleaningFiles.load())
        throw LibraryMaintenanceError(Code::cleanupInProgress);
    ScreenshotRepository& repository = prepareLocked();
    const qint64 deleted = repository.database().write(records);
    m_cleaningFiles = true;
    return CleanupRun(m_cleaningFiles, deleted);
}

void ImageStore::removeQueuedFiles(const CleanupRun&)
{
    // The run keeps the flag raised, so the repository exists and nothing else deletes meanwhile.
    ScreenshotRepository* repository = nullptr;
    {
        std::lock_guard lock(m_mutex);
        repository = m_repository.get();
    }
    if (m_options.cleanupPhaseObserver)
        m_options.cleanupPhaseObserver(CleanupPhase::recordsCommitted);
    // A file that cannot be removed stays queued for a later run; the others still go, and the caller
    // hears which stayed.
    QStringList notDeleted;
    LibraryMaintenance::processPendingFileDeletions(m_root, *repository,
                                                    LibraryMaintenance::UnsafePath::keepGoing, &notDeleted);
    if (m_options.cleanupPhaseObserver)
        m_options.cleanupPhaseObserver(CleanupPhase::filesRemoved);
    if (!notDeleted.isEmpty())
        throw FilesNotDeletedError(std::move(notDeleted));
}

QImage decodeImage(QByteArrayView data)
{
    return throughStore([&] { return ImageCodec::decode(data); });
}

QByteArray encodePNG(const QImage& image)
{
    return throughStore([&] { return ImageCodec::encodePNG(image); });
}

} // namespace tessary
