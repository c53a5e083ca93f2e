#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"

#include "core/common/Clock.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/SearchTextIndex.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>

// Construction, preparation and the state the operation families share. The families live beside
// this file: ImageStoreIngest, ImageStoreRecovery, ImageStoreItems and ImageStoreOCRQueue.

namespace tessary {

ImageStore::ImageStore(QString root)
    : ImageStore(std::move(root), Options{})
{}

ImageStore::ImageStore(QString root, Options options)
    : m_root(QDir::cleanPath(std::move(root)))
    , m_options(std::move(options))
    , m_searchText(std::make_unique<SearchTextIndex>())
{
    m_databasePath = m_options.databasePath.value_or(m_root + QStringLiteral("/library.sqlite"));
    if (!m_options.volumeCapacity)
        m_options.volumeCapacity = &LibraryMaintenance::availableCapacity;
}

ImageStore::~ImageStore() = default;

QString ImageStore::stagingPath() const
{
    return m_root + QStringLiteral("/Staging");
}

ScreenshotRepository& ImageStore::prepare()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked();
}

ScreenshotRepository& ImageStore::prepareLocked()
{
    if (!m_repository) {
        m_repository = std::make_unique<ScreenshotRepository>(m_databasePath);
        m_searchText->attach(m_repository->database());
    }
    if (m_prepared)
        return *m_repository;

    m_recoveryWarnings.clear();
    ScreenshotRepository& repository = *m_repository;
    // Temporary files of writes cut off by a crash; every write of this process runs under m_mutex or
    // holds a claim on its file, so none of them is lost.
    AtomicFile::removeStaleTemporaries(stagingPath());
    recoverStagedIngests(repository);
    recoverStagedImageEdits(repository);
    recoverStagedRecordings(repository);
    recoverStagedVideoEdits(repository);
    const bool adopted = repository.database().read(
        [](SqliteConnection& c) { return LibraryMaintenance::isLegacyAdopted(c); });
    if (!adopted) {
        adoptOrphanedOriginals(repository);
        repository.database().write([](SqliteConnection& c) { LibraryMaintenance::markLegacyAdopted(c); });
    }
    LibraryMaintenance::processPendingFileDeletions(m_root, repository, LibraryMaintenance::UnsafePath::drop,
                                                    &m_recoveryWarnings);
    m_prepared = true;
    return repository;
}

void ImageStore::settleSearchText(ScreenshotRepository& repository)
{
    if (!m_searchText->isBuilt())
        return;
    // A write never waits for a whole fold that a search started. The write stands either way: a change
    // left unsettled is looked at directly by every search until a later settle takes it in.
    try {
        m_searchText->settleUnlessSettling(repository.database());
    } catch (const Error&) {
    }
}

Clock& ImageStore::clock() const
{
    return m_options.clock ? *m_options.clock : Clock::system();
}

QStringList ImageStore::recoveryWarnings() const
{
    std::lock_guard lock(m_mutex);
    return m_recoveryWarnings;
}

QStringList ImageStore::recordingRecoveryWarnings() const
{
    std::lock_guard lock(m_mutex);
    return m_recordingRecoveryWarnings;
}

bool ImageStore::isPrepared() const
{
    std::lock_guard lock(m_mutex);
    return m_prepared;
}

void ImageStore::reachedPhase(IngestPhase phase) const
{
    if (m_options.ingestPhaseObserver)
        m_options.ingestPhaseObserver(phase);
}

} // namespace tessary
