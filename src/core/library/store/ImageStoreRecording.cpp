#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/ImageStoreFiles.h"
#include "core/recording/RecordingRows.h"
#include "core/recording/RecordingSession.h"
#include "core/recording/RecordingStorageError.h"
#include "core/recording/ValidatedMovie.h"
#include "core/storage/StagedJournal.h"
#include "core/storage/StagedPromotion.h"
#include "platform/MovieReader.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QFileInfo>

// Recordings: staging before the stream starts, the commit of a finished movie, abandoning one that
// never became a movie, and the recovery of those an earlier run left behind.

namespace tessary {
namespace {

const QString kRecoveredNote = QStringLiteral("Recovered after the app stopped unexpectedly");
// The warning's message for a journal that does not decode.
const QString kUnreadableJournal = QStringLiteral("The recording journal could not be read.");

// The files of one recording, every one derived from its id and joined only through the safe join.
struct RecordingFiles {
    QString journal;
    QString stagedMovie;
    QString finalMovie;
    QString poster;

    RecordingFiles(const RecordingSession& session, const QString& root)
    {
        try {
            const QString staging = QStringLiteral("Staging/");
            journal =
                LibraryPath::resolveRelativePath(staging + RecordingSession::journalName(session.id), root);
            stagedMovie = LibraryPath::resolveRelativePath(
                staging + RecordingSession::stagedMovieName(session.id), root);
            finalMovie = LibraryPath::resolveRelativePath(session.relativePath(), root);
            poster = LibraryPath::resolveRelativePath(session.posterPath(), root);
        } catch (const LibraryPathError&) {
            throw ImageStoreError(ImageStoreError::Code::fileOutsideLibrary);
        }
    }
};

// A session whose id is not a canonical UUID was not made by this store.
void requireOwnSession(const RecordingSession& session)
{
    if (!Uuid::isCanonicalText(session.id) || !Uuid::isCanonicalText(session.revisionID))
        throw ImageStoreError(ImageStoreError::Code::fileOutsideLibrary);
}

} // namespace

RecordingSession ImageStore::beginRecording(bool systemAudio, bool microphone,
                                            const std::optional<WebpageCaptureRequest>& webpage)
{
    if (webpage)
        webpage->validate();
    std::lock_guard lock(m_mutex);
    prepareLocked();
    const QString& staging = m_staging.path();
    m_staging.create();
    // The screen's content is written here while it is recorded.
    m_staging.makePrivate();
    const std::optional<qint64> available = m_options.volumeCapacity(staging);
    if (!available || *available <= kRecordingFreeSpace)
        throw RecordingStorageError(RecordingStorageError::Code::insufficientSpace);

    const QString id = Uuid::newText();
    RecordingSession session{
        .id = id,
        .revisionID = Uuid::newText(),
        .createdAt = clock().now(),
        .systemAudio = systemAudio,
        .microphone = microphone,
        .interruption = std::nullopt,
        .url = QUrl::fromLocalFile(staging + QLatin1Char('/') + RecordingSession::stagedMovieName(id)),
        .webpage = webpage,
    };
    const RecordingFiles files(session, m_root);
    AtomicFile::write(files.journal, session.toJsonText(), AtomicFile::FolderFlush::now);
    m_liveRecordings.insert(id);
    return session;
}

StoredImage ImageStore::saveRecording(const RecordingSession& session)
{
    std::lock_guard lock(m_mutex);
    // Handed back, the movie is finished whatever happens next: a later recovery may commit it.
    m_liveRecordings.remove(session.id);
    ScreenshotRepository& repository = prepareLocked();
    requireOwnSession(session);
    const RecordingFiles files(session, m_root);
    AtomicFile::write(files.journal, session.toJsonText(), AtomicFile::FolderFlush::now);
    reachedRecordingPhase(RecordingPhase::journalRewritten);
    commitStagedRecording(session, repository);
    settleSearchText(repository);
    std::optional<StoredImage> stored = repository.fetchImage(session.id, m_root);
    // Only a row removed between the commit and this read could leave nothing to answer.
    if (!stored)
        throw RecordingStorageError(RecordingStorageError::Code::invalidMovie);
    return *stored;
}

void ImageStore::abandonRecording(const RecordingSession& session)
{
    std::lock_guard lock(m_mutex);
    m_liveRecordings.remove(session.id);
    requireOwnSession(session);
    const RecordingFiles files(session, m_root);
    // The movie goes first: a journal left alone by a crash is dropped by recovery, a movie without its
    // journal would stay for ever.
    ImageStoreFiles::removeIfPresent(files.stagedMovie);
    ImageStoreFiles::removeIfPresent(files.journal);
    m_staging.sync();
}

void ImageStore::commitStagedRecording(const RecordingSession& session, ScreenshotRepository& repository)
{
    const RecordingFiles files(session, m_root);
    // An earlier attempt may have moved the movie already.
    const bool inPlace = ImageStoreFiles::existsWithoutFollowing(files.finalMovie);
    const QString movie = inPlace ? files.finalMovie : files.stagedMovie;
    const MovieReader& reader = movieReader();
    const ValidatedMovie validated = throughStore([&] { return validateMovie(movie, reader); });
    const QString digest = fileSHA256Hex(movie);
    const FileSystem::StatusResult found = FileSystem::status(movie, FileSystem::Links::follow);
    const qint64 byteSize = found.error == 0 ? found.status.size : 0;

    AtomicFile::createDirectories(QFileInfo(files.poster).absolutePath());
    AtomicFile::write(files.poster, validated.poster, AtomicFile::FolderFlush::now);
    reachedRecordingPhase(RecordingPhase::posterWritten);
    if (!inPlace)
        StagedPromotion::promote(files.stagedMovie, files.finalMovie, AtomicFile::FolderFlush::now);
    reachedRecordingPhase(RecordingPhase::moviePromoted);
    repository.database().write(
        [&](SqliteConnection& c) { insertRecording(c, session, validated, byteSize, digest); });
    reachedRecordingPhase(RecordingPhase::rowsCommitted);
    // Only tidying: a journal that outlives its commit is recovered without effect.
    FileSystem::removeFile(files.journal);
}

void ImageStore::reachedRecordingPhase(RecordingPhase phase) const
{
    if (m_options.recordingPhaseObserver)
        m_options.recordingPhaseObserver(phase);
}

void ImageStore::recoverStagedRecordings(ScreenshotRepository& repository)
{
    if (!m_staging.isFolder())
        return;
    m_recordingRecoveryWarnings.clear();
    const QStringList names = m_staging.names();
    for (const QString& name : names) {
        // What a mix left beside its movie when it failed or was cut short; the movie itself is whole.
        if (name.endsWith(RecordingSession::kMixedMovieSuffix) &&
            !m_liveRecordings.contains(name.chopped(RecordingSession::kMixedMovieSuffix.size()))) {
            ImageStoreFiles::removeIfPresent(m_staging.filePath(name));
            continue;
        }
        if (!name.endsWith(RecordingSession::kJournalSuffix) || AtomicFile::isTemporaryName(name))
            continue;
        const QString id = name.chopped(RecordingSession::kJournalSuffix.size());
        const QString movieName = RecordingSession::stagedMovieName(id);
        // A store that cannot read movies leaves them for one that can.
        if (m_liveRecordings.contains(id) || !m_options.movieReader)
            continue;
        m_recovery.replay({name, movieName}, [&] { recoverStagedRecording(repository, name, movieName); });
    }
}

void ImageStore::recoverStagedRecording(ScreenshotRepository& repository, const QString& name,
                                        const QString& movieName)
{
    const QString journal = m_staging.filePath(name);
    std::optional<RecordingSession> session;
    try {
        session = RecordingSession::fromJsonText(StagedJournal::read(journal));
    } catch (const SystemError& unreadable) {
        setAsideStagedMovie(name, movieName, unreadable.message());
        return;
    }
    // Every path below comes from the id, so the journal must be the one its id names.
    if (!session || RecordingSession::journalName(session->id) != name) {
        setAsideStagedMovie(name, movieName, kUnreadableJournal);
        return;
    }
    try {
        const bool deleted = repository.database().read([&](SqliteConnection& c) {
            return LibraryMaintenance::isDeletedRecord(c, session->id, QStringLiteral("screenshot"));
        });
        const RecordingFiles files(*session, m_root);
        // A recording that never wrote its movie (one that failed to start, or a crash before its first
        // frame) has nothing to recover.
        if (deleted || (!ImageStoreFiles::existsWithoutFollowing(files.finalMovie) &&
                        !ImageStoreFiles::existsWithoutFollowing(files.stagedMovie))) {
            StagedJournal::remove(journal);
            return;
        }
        if (!session->interruption)
            session->interruption = kRecoveredNote;
        commitStagedRecording(*session, repository);
    } catch (const RecordingStorageError& refused) {
        setAsideStagedMovie(name, movieName, refused.message());
    } catch (const Error& error) {
        // Perhaps passing (a full disk, a busy database): tried again at the next start.
        m_recordingRecoveryWarnings.append(name + QStringLiteral(": ") + error.message());
    }
}

void ImageStore::setAsideStagedMovie(const QString& journalName, const QString& movieName,
                                     const QString& reason)
{
    // What cannot be used now never will be: set aside once instead of warned about at every start.
    const std::optional<QString> failure = m_staging.quarantine({journalName, movieName});
    m_recordingRecoveryWarnings.append(
        failure ? QStringLiteral("%1: %2 (left in Staging: %3)").arg(journalName, reason, *failure)
                : QStringLiteral("%1: %2 (set aside in Staging/%3)")
                      .arg(journalName, reason, QLatin1String(kQuarantineFolder)));
}

} // namespace tessary
