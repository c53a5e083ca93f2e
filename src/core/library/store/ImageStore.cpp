#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"

#include "core/common/Clock.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/search/SearchTextIndex.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>

#include <stdexcept>

// Construction, preparation and the state the operation families share. The families live beside
// this file: ImageStoreIngest, ImageStoreRecovery, ImageStoreItems and ImageStoreOCRQueue.

namespace tessary {
namespace {

// A library made before its files were private keeps the modes of the files deep in it, but others can
// no longer reach them: the library folder and what is directly in it are narrowed, and so is the
// database, whose new journal files copy its mode. Best effort: a volume may keep no modes.
void narrowEarlierLibrary(const QString& root, const QString& databasePath)
{
    using FileSystem::Links;
    FileSystem::narrowToOwner(root, Links::follow);
    try {
        for (const QString& name : FileSystem::entryNames(root))
            FileSystem::narrowToOwner(root + QLatin1Char('/') + name, Links::noFollow);
    } catch (const SystemError&) {
    }
    for (const QLatin1String suffix :
         {QLatin1String(""), QLatin1String("-wal"), QLatin1String("-shm"), QLatin1String("-journal")})
        FileSystem::narrowToOwner(databasePath + suffix, Links::follow);
}

} // namespace

ImageStore::ImageStore(QString root)
    : ImageStore(std::move(root), Options{})
{}

ImageStore::ImageStore(QString root, Options options)
    : m_root(QDir::cleanPath(std::move(root)))
    , m_options(std::move(options))
    , m_staging(m_root + QStringLiteral("/Staging"))
    , m_recovery(m_staging, m_options.recoveryObserver)
    , m_searchText(std::make_unique<SearchTextIndex>())
{
    m_databasePath = m_options.databasePath.value_or(m_root + QStringLiteral("/library.sqlite"));
    if (!m_options.volumeCapacity)
        m_options.volumeCapacity = &LibraryMaintenance::availableCapacity;
}

ImageStore::~ImageStore() = default;

ScreenshotRepository& ImageStore::prepare()
{
    std::lock_guard lock(m_mutex);
    return prepareLocked();
}

ScreenshotRepository& ImageStore::prepareLocked()
{
    if (!m_repository) {
        narrowEarlierLibrary(m_root, m_databasePath);
        m_repository = std::make_unique<ScreenshotRepository>(m_databasePath);
        m_searchText->attach(m_repository->database());
    }
    if (m_prepared)
        return *m_repository;

    m_recoveryWarnings.clear();
    ScreenshotRepository& repository = *m_repository;
    setAsideMisplacedStaging();
    // Temporary files of writes cut off by a crash; every write of this process runs under m_mutex or
    // holds a claim on its file, so none of them is lost. Posters are written the same way.
    m_staging.removeStaleTemporaries();
    AtomicFile::removeStaleTemporaries(m_root + QStringLiteral("/Posters"));
    setAsideCrashedRecoveries();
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

void ImageStore::setAsideMisplacedStaging()
{
    // A file or a link in the folder's place makes every save fail. It is kept under a name that says
    // what it was, and the next save makes the folder.
    const std::optional<StagingArea::MovedAside> moved = m_staging.moveAsideIfNotFolder();
    if (!moved)
        return;
    if (moved->error != 0) {
        m_recoveryWarnings.append(
            QStringLiteral("“Staging” in the library is not a folder and could not be moved aside (%1). "
                           "Nothing can be saved until it is moved.")
                .arg(SystemError(moved->error).message()));
        return;
    }
    m_recoveryWarnings.append(
        QStringLiteral("Moved “Staging”, which was not a folder, to “%1”: the library keeps unfinished "
                       "saves in a folder of that name.")
            .arg(moved->name));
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

const MovieReader& ImageStore::movieReader() const
{
    if (!m_options.movieReader)
        throw std::logic_error("this image store was made without a movie reader");
    return *m_options.movieReader;
}

const MovieEditor& ImageStore::movieEditor() const
{
    if (!m_options.movieEditor)
        throw std::logic_error("this image store was made without a movie editor");
    return *m_options.movieEditor;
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
