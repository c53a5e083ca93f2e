#include "core/library/store/ImageStore.h"

#include "core/library/database/StoredImageRow.h"

#include "core/common/AtomicFile.h"
#include "core/common/Uuid.h"
#include "core/editing/VideoEditError.h"
#include "core/editing/VideoEditManifest.h"
#include "core/editing/VideoEditRows.h"
#include "core/editing/VideoEditor.h"
#include "core/image/FileDigest.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/database/StoredImageRow.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/ImageStoreFiles.h"
#include "core/library/store/VideoEditSave.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/RecordingStorageError.h"
#include "core/recording/ValidatedMovie.h"
#include "core/storage/StagedJournal.h"
#include "core/storage/StagedPromotion.h"
#include "platform/MovieEditor.h"
#include "platform/MovieReader.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QFileInfo>
#include <algorithm>

// Saving a video edit: the export runs without holding the store, then the journal, the commit as a
// new revision, and the recovery of what an interrupted save left in Staging.

namespace tessary {
namespace {

constexpr qint64 kVideoEditSpaceFloor = 16'000'000;
const QString kUnreadableVideoJournal = QStringLiteral("The video edit journal could not be read.");

// The files of one video edit, all named by its revision id.
struct VideoEditFiles {
    QString stagedMovie;
    QString journal;
    QString finalMovie;
    QString poster;

    VideoEditFiles(const QString& root, const QString& revisionID)
        : stagedMovie(root + QStringLiteral("/Staging/") + revisionID + QStringLiteral(".mp4"))
        , journal(root + QStringLiteral("/Staging/") + revisionID +
                  QLatin1String(VideoEditManifest::kJournalSuffix))
        , finalMovie(root + QStringLiteral("/Revisions/") + revisionID + QStringLiteral(".mp4"))
        , poster(root + QStringLiteral("/Posters/") + revisionID + QStringLiteral(".png"))
    {}
};

bool isEditable(const std::optional<StoredImage>& item, const QString& baseRevisionID)
{
    return item && item->mediaKind == MediaKind::video && item->revisionID == baseRevisionID.toUpper() &&
           !item->trashedAt;
}

} // namespace

qint64 ImageStore::videoEditFreeSpace(std::optional<qint64> byteSize)
{
    return 2 * std::max(byteSize.value_or(0), kVideoEditSpaceFloor) + kVideoEditSpaceFloor;
}

void ImageStore::reachedVideoEditPhase(VideoEditPhase phase) const
{
    if (m_options.videoEditPhaseObserver)
        m_options.videoEditPhaseObserver(phase);
}

StoredImage ImageStore::saveEditedVideo(const QString& id, const QString& baseRevisionID,
                                        const VideoEditRecipe& recipe, std::stop_token stop)
{
    const std::unique_ptr<VideoEditSave> save = beginVideoEditSave(id, baseRevisionID, recipe);
    exportVideoEdit(*save, stop);
    return commitVideoEdit(*save, stop);
}

std::unique_ptr<VideoEditSave> ImageStore::beginVideoEditSave(const QString& id,
                                                              const QString& baseRevisionID,
                                                              const VideoEditRecipe& recipe)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    if (m_cleaningFiles.load())
        throw LibraryMaintenanceError(LibraryMaintenanceError::Code::cleanupInProgress);
    const std::optional<StoredImage> item = repository.fetchImage(id, m_root);
    if (!isEditable(item, baseRevisionID))
        throw VideoEditError(VideoEditError::Code::staleRevision);

    // The deleting operations refuse while this is held, so the source cannot vanish under the export.
    OperationHold hold(m_activeVideoEdits);
    const QString revisionID = Uuid::newText();
    m_staging.create();
    LibraryMaintenance::ensureFreeSpace(m_root, videoEditFreeSpace(item->byteSize), m_options.volumeCapacity);

    std::unique_ptr<VideoEditSave> save(new VideoEditSave(*this, std::move(hold)));
    save->m_screenshotID = item->id;
    save->m_baseRevisionID = item->revisionID.text();
    save->m_source = item->url;
    save->m_recipe = recipe;
    save->m_revisionID = revisionID;
    save->m_stagedMovie = VideoEditFiles(m_root, revisionID).stagedMovie;
    // Until its journal exists, the staged movie is this save's alone: recovery leaves it be meanwhile.
    m_exportingVideoEdits.insert(revisionID);
    return save;
}

void ImageStore::exportVideoEdit(VideoEditSave& save, std::stop_token stop)
{
    // Holds nothing of the store: its options are fixed, and the save's files are its own.
    const MovieEditor& editor = movieEditor();
    const MovieReader& reader = movieReader();
    VideoEditor::exportMovie(save.m_source, save.m_recipe, save.m_stagedMovie, stop, editor);
    try {
        validateMovie(save.m_stagedMovie, reader);
    } catch (const RecordingStorageError&) {
        // The staged movie goes with the save, so there is nothing kept for a recovery to speak of.
        throw VideoEditError(VideoEditError::Code::exportFailed);
    }
    save.m_digest = fileSHA256Hex(save.m_stagedMovie);
    save.m_exported = true;
    reachedVideoEditPhase(VideoEditPhase::exported);
}

StoredImage ImageStore::commitVideoEdit(VideoEditSave& save, std::stop_token stop)
{
    std::lock_guard lock(m_mutex);
    if (!save.m_exported || save.m_journaled)
        throw VideoEditError(VideoEditError::Code::exportFailed);
    if (stop.stop_requested())
        throw CancelledError();
    ScreenshotRepository& repository = prepareLocked();
    const std::optional<StoredImage> current = repository.fetchImage(save.m_screenshotID, m_root);
    if (!isEditable(current, save.m_baseRevisionID))
        throw VideoEditError(VideoEditError::Code::staleRevision);

    const VideoEditManifest manifest{
        .screenshotID = save.m_screenshotID,
        .baseRevisionID = save.m_baseRevisionID,
        .revisionID = save.m_revisionID,
        .sha256 = save.m_digest,
        .recipe = save.m_recipe,
    };
    const VideoEditFiles files(m_root, save.m_revisionID);
    AtomicFile::write(files.journal, manifest.toJsonText(), AtomicFile::FolderFlush::now);
    save.m_journaled = true;
    reachedVideoEditPhase(VideoEditPhase::journalWritten);

    bool active = false;
    try {
        active = commitStagedVideoEdit(manifest, repository);
    } catch (...) {
        // The journal and its movie stay for the recovery the next operation runs first.
        m_prepared = false;
        throw;
    }
    // Only tidying: a journal that outlives its commit is recovered without effect.
    FileSystem::removeFile(files.journal);
    if (!active) {
        m_prepared = false;
        throw VideoEditError(VideoEditError::Code::staleRevision);
    }
    std::optional<StoredImage> saved = repository.fetchImage(save.m_screenshotID, m_root);
    if (!saved)
        throw VideoEditError(VideoEditError::Code::staleRevision);
    return *std::move(saved);
}

void ImageStore::endVideoEditSave(const VideoEditSave& save) noexcept
{
    // Never journaled, the staged movie (whole or in part) will never be committed.
    if (!save.m_journaled && !save.m_stagedMovie.isEmpty())
        FileSystem::removeFile(save.m_stagedMovie);
    std::lock_guard lock(m_mutex);
    m_exportingVideoEdits.remove(save.m_revisionID);
}

VideoEditSave::~VideoEditSave()
{
    m_store.endVideoEditSave(*this);
}

bool ImageStore::commitStagedVideoEdit(const VideoEditManifest& manifest, ScreenshotRepository& repository)
{
    const VideoEditFiles files(m_root, manifest.revisionID);
    // An earlier attempt may have moved the movie already.
    const bool inPlace = ImageStoreFiles::existsWithoutFollowing(files.finalMovie);
    const QString movie = inPlace ? files.finalMovie : files.stagedMovie;
    if (fileSHA256Hex(movie) != manifest.sha256)
        throw VideoEditError(VideoEditError::Code::exportFailed);
    const MovieReader& reader = movieReader();
    const ValidatedMovie validated = throughStore([&] { return validateMovie(movie, reader); });
    const FileSystem::StatusResult found = FileSystem::status(movie, FileSystem::Links::follow);
    if (found.error != 0)
        throw SystemError(found.error, QStringLiteral("read"), movie);
    const qint64 byteSize = found.status.size;

    AtomicFile::createDirectories(QFileInfo(files.poster).absolutePath());
    AtomicFile::write(files.poster, validated.poster, AtomicFile::FolderFlush::now);
    reachedVideoEditPhase(VideoEditPhase::posterWritten);
    if (!inPlace)
        StagedPromotion::promote(files.stagedMovie, files.finalMovie, AtomicFile::FolderFlush::now);
    reachedVideoEditPhase(VideoEditPhase::moviePromoted);
    const bool active = repository.database().write(
        [&](SqliteConnection& c) { return insertEditedVideoRevision(c, manifest, validated, byteSize); });
    reachedVideoEditPhase(VideoEditPhase::metadataCommitted);
    if (active) {
        settleSearchText(repository);
        return true;
    }
    // Refused: unless an earlier commit of this journal recorded the revision, no row will ever name
    // these files.
    const bool recorded = repository.database().read([&](SqliteConnection& c) {
        return c.scalarInt64(QStringLiteral("SELECT EXISTS(SELECT 1 FROM revisions WHERE id = ?)"),
                             manifest.revisionID.toUpper())
                   .value_or(0) != 0;
    });
    if (!recorded) {
        ImageStoreFiles::removeIfPresent(files.finalMovie);
        ImageStoreFiles::removeIfPresent(files.poster);
    }
    return false;
}

std::optional<QString> ImageStore::originalVideoURL(const QString& id)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    const std::optional<QString> path =
        repository.database().read([&](SqliteConnection& c) { return originalVideoPath(c, id); });
    // A stored path that would lead outside the library names nothing.
    const QString url = path ? StoredImageRow::joinStoredPath(m_root, *path) : QString();
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

void ImageStore::recoverStagedVideoEdits(ScreenshotRepository& repository)
{
    if (!m_staging.isFolder())
        return;
    const QLatin1String suffix(VideoEditManifest::kJournalSuffix);
    const QStringList names = m_staging.names();
    for (const QString& name : names) {
        // A store that cannot read movies leaves them for one that can.
        if (!name.endsWith(suffix) || AtomicFile::isTemporaryName(name) || !m_options.movieReader)
            continue;
        const QString movieName = name.chopped(suffix.size()) + QStringLiteral(".mp4");
        m_recovery.replay({name, movieName}, [&] { recoverStagedVideoEdit(repository, name, movieName); });
    }
    removeOrphanedStagedMovies();
}

void ImageStore::recoverStagedVideoEdit(ScreenshotRepository& repository, const QString& name,
                                        const QString& movieName)
{
    const QString journal = m_staging.filePath(name);
    std::optional<VideoEditManifest> manifest;
    try {
        manifest = VideoEditManifest::fromJsonText(StagedJournal::read(journal));
    } catch (const SystemError& unreadable) {
        setAsideStagedMovie(name, movieName, unreadable.message());
        return;
    }
    // Every path below comes from the revision id, so the journal must be the one it names.
    if (!manifest || manifest->revisionID + QLatin1String(VideoEditManifest::kJournalSuffix) != name) {
        setAsideStagedMovie(name, movieName, kUnreadableVideoJournal);
        return;
    }
    try {
        const bool deleted = repository.database().read([&](SqliteConnection& c) {
            return LibraryMaintenance::isDeletedRecord(c, manifest->screenshotID,
                                                       QStringLiteral("screenshot")) ||
                   LibraryMaintenance::isDeletedRecord(c, manifest->revisionID, QStringLiteral("revision"));
        });
        if (deleted) {
            // Nothing will ever commit its movie.
            ImageStoreFiles::removeIfPresent(VideoEditFiles(m_root, manifest->revisionID).stagedMovie);
        } else {
            commitStagedVideoEdit(*manifest, repository);
        }
        StagedJournal::remove(journal);
    } catch (const VideoEditError& refused) {
        // The movie is not the one the export made.
        setAsideStagedMovie(name, movieName, refused.message());
    } catch (const RecordingStorageError& refused) {
        setAsideStagedMovie(name, movieName, refused.message());
    } catch (const Error& error) {
        m_recordingRecoveryWarnings.append(name + QStringLiteral(": ") + error.message());
    }
}

void ImageStore::removeOrphanedStagedMovies()
{
    for (const QString& name : m_staging.names()) {
        if (!name.endsWith(QLatin1String(".mp4")))
            continue;
        const QString stem = name.chopped(4);
        if (!Uuid::isCanonicalText(stem) || m_liveRecordings.contains(stem) ||
            m_exportingVideoEdits.contains(stem))
            continue;
        // A movie beside its journal is still to be committed (or kept for a warning).
        if (m_staging.contains(stem + QLatin1String(VideoEditManifest::kJournalSuffix)) ||
            m_staging.contains(RecordingSession::journalName(stem)))
            continue;
        // The export of a save that stopped before its journal: never saved, nothing refers to it.
        FileSystem::removeFile(m_staging.filePath(name));
    }
}

} // namespace tessary
