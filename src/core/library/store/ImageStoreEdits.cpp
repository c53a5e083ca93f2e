/*
 * Renders an edit recipe onto a stored image's file and adds the resulting PNG as a further
 * revision of the same item. A save writes a journal, stages the PNG, moves it into Revisions,
 * commits the row and drops the journal; recovery reads leftover journals and carries each on from
 * wherever it stopped. The two halves meet through file names alone, all built from the new
 * revision's ID. The save holds m_mutex from start to end, and clearing m_prepared is how a failed
 * one hands its leftovers to the next preparation.
 */
#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/Uuid.h"
#include "core/editing/EditManifest.h"
#include "core/editing/ImageEditError.h"
#include "core/editing/ImageRenderer.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/image/PngStructure.h"
#include "core/library/StoredImage.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/database/StoredImageRow.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/ImageStoreFiles.h"
#include "core/storage/StagedJournal.h"
#include "core/storage/StagedPromotion.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QImage>

// Saving an image edit as a new revision, crash-safely, and finishing or discarding at the next
// preparation what an interrupted save left in Staging.

namespace tessary {
namespace {

// Ingest journals in the same folder end in a plain .json, so recovery has to match this whole
// suffix to pick out the edits.
const QLatin1String kJournalSuffix(".edit.json");

} // namespace

// The observer runs on the saving thread with m_mutex held. If it throws inside the save's try
// block, that counts as a failure of the step just reached.
void ImageStore::reachedEditPhase(IngestPhase phase) const
{
    if (m_options.imageEditPhaseObserver)
        m_options.imageEditPhaseObserver(phase);
}

// An edit is accepted only on top of the revision it was made from. If two edits both start from
// revision A and the first is saved as B, the second still names A and ends in staleRevision
// instead of replacing B.
StoredImage ImageStore::saveEditedImage(const QString& id, const QString& baseRevisionID,
                                        const ImageEditRecipe& recipe)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    const std::optional<StoredImage> item = repository.fetchImage(id, m_root);
    // An item that is gone, trashed or no image gets the same answer as an outdated base. The
    // caller's ID is upper-cased before the comparison, so its case does not matter.
    if (!item || item->revisionID != baseRevisionID.toUpper() || item->trashedAt ||
        item->mediaKind != MediaKind::image)
        throw ImageEditError(ImageEditError::Code::staleRevision);

    // Reading and rendering come before anything is written, so a failure up to the journal leaves
    // nothing in Staging to recover.
    const QByteArray source = throughStore([&] { return ImageFile::read(item->url); });
    const ImageRenderer::Rendered rendered =
        throughStore([&] { return ImageRenderer::renderWithSize(source, recipe); });
    // Asks for twice the PNG plus 4,000,000 bytes: a PNG of 10,000,000 bytes needs 24,000,000.
    LibraryMaintenance::ensureFreeSpace(m_root, 2 * qint64(rendered.png.size()) + 4'000'000,
                                        m_options.volumeCapacity);
    // The PNG was encoded from pixels of this size just now: a whole PNG of that size is enough, and
    // decoding it again would only repeat the encoder's work.
    if (PngStructure::intactSize(rendered.png) != rendered.size)
        throw ImageStoreError(ImageStoreError::Code::encodingFailed);

    // Holds all that recovery needs to finish without the caller: the digest and size to check the
    // bytes, and the IDs and recipe for the row.
    const EditManifest manifest{
        .screenshotID = item->id,
        .baseRevisionID = item->revisionID.text(),
        .revisionID = Uuid::newText(),
        .sha256 = sha256Hex(rendered.png),
        .width = rendered.size.width(),
        .height = rendered.size.height(),
        .recipe = recipe,
    };
    m_staging.create();
    const QString journalName = manifest.revisionID + kJournalSuffix;
    // Each file is flushed with its folder before the next step relies on it, so a staged PNG is never
    // on disk without the journal that explains it.
    m_staging.write(journalName, manifest.toJsonText(), AtomicFile::FolderFlush::now);
    reachedEditPhase(IngestPhase::journalWritten);

    bool active = false;
    try {
        const QString stagedName = manifest.revisionID + QStringLiteral(".image");
        m_staging.write(stagedName, rendered.png, AtomicFile::FolderFlush::now);
        reachedEditPhase(IngestPhase::pixelsStaged);
        // The staged bytes are the very bytes digested above: moved without a second check.
        StagedPromotion::promote(m_staging.filePath(stagedName),
                                 m_root + QStringLiteral("/Revisions/") + manifest.revisionID +
                                     QStringLiteral(".png"),
                                 AtomicFile::FolderFlush::now);
        reachedEditPhase(IngestPhase::pixelsPromoted);
        // A false result is no exception: settling and removing the journal still run, and only
        // then is the caller refused.
        active = repository.database().write(
            [&](SqliteConnection& c) { return ScreenshotRepository::insertEditedRevision(c, manifest); });
        reachedEditPhase(IngestPhase::metadataCommitted);
        settleSearchText(repository);
    } catch (...) {
        // The journal is left where it is, and the store counts as unprepared, so the next
        // preparation takes up this save before other work goes on.
        m_prepared = false;
        throw;
    }
    // Only tidying: a journal that outlives this is finished harmlessly by the next recovery.
    FileSystem::removeFile(m_staging.filePath(journalName));
    if (!active) {
        m_prepared = false;
        throw ImageEditError(ImageEditError::Code::staleRevision);
    }
    // Read back from the database instead of being built from the manifest, so the caller gets the
    // item as it is now stored.
    std::optional<StoredImage> saved = repository.fetchImage(id, m_root);
    if (!saved)
        throw ImageEditError(ImageEditError::Code::staleRevision);
    return *std::move(saved);
}

// Repeats the move for a journal found at recovery. Unlike the save, it passes a check that reads
// and decodes the file, because the bytes come from an earlier run and nothing in memory vouches
// for them.
void ImageStore::promoteStagedImageEdit(const EditManifest& manifest)
{
    StagedPromotion::finish(m_staging.filePath(manifest.revisionID + QStringLiteral(".image")),
                            m_root + QStringLiteral("/Revisions/") + manifest.revisionID +
                                QStringLiteral(".png"),
                            [&](const QString& file) {
                                const QByteArray bytes = throughStore([&] { return ImageFile::read(file); });
                                const QImage image = throughStore([&] { return ImageCodec::decode(bytes); });
                                if (sha256Hex(bytes) != manifest.sha256 || image.width() != manifest.width ||
                                    image.height() != manifest.height)
                                    throw ImageStoreError(ImageStoreError::Code::invalidImage);
                            });
}

// Each journal ends in one of four ways: set aside when it or its PNG is unusable, dropped with
// its PNG when the record was deleted, dropped alone when no PNG exists, or finished with a move
// and a row.
void ImageStore::recoverStagedImageEdits(ScreenshotRepository& repository)
{
    if (!m_staging.isFolder())
        return;
    // The names are gathered before any is handled, since handling a journal removes or moves
    // files in this same folder.
    QStringList journals;
    for (const QString& name : m_staging.names()) {
        if (name.endsWith(kJournalSuffix))
            journals.append(name);
    }

    // A journal or staged PNG that cannot be used is set aside with a warning, so one bad leftover
    // never keeps the library from opening.
    const auto setAsideEdit = [&](const QString& name, const QString& revision, const QString& message) {
        const std::optional<QString> failure =
            m_staging.quarantine({name, revision + QStringLiteral(".image")});
        m_recoveryWarnings.append(
            failure ? QStringLiteral("%1: %2 (left in Staging: %3)").arg(name, message, *failure)
                    : QStringLiteral("%1: %2").arg(name, message));
    };

    for (const QString& name : std::as_const(journals)) {
        const QString journalPath = m_staging.filePath(name);
        // "ABC.edit.json" gives "ABC". The staged PNG can thus be named, and set aside too, even
        // when the journal's content is unreadable.
        const QString revision = name.chopped(kJournalSuffix.size());
        // A return inside this lambda ends the work on one journal only; the loop goes on to the
        // next.
        m_recovery.replay({name, revision + QStringLiteral(".image")}, [&] {
            std::optional<EditManifest> manifest;
            try {
                manifest = EditManifest::fromJsonText(StagedJournal::read(journalPath));
            } catch (const SystemError& readError) {
                setAsideEdit(name, revision, readError.message());
                return;
            }
            if (!manifest) {
                setAsideEdit(name, revision, QStringLiteral("The journal could not be read."));
                return;
            }

            const QString staged = m_staging.filePath(manifest->revisionID + QStringLiteral(".image"));
            // The item or the revision may have been deleted for good since the save began.
            // Finishing would then bring back what the user removed, so this is settled before any
            // file is moved.
            const bool deleted = repository.database().read([&](SqliteConnection& c) {
                return LibraryMaintenance::isDeletedRecord(c, manifest->screenshotID,
                                                           QStringLiteral("screenshot")) ||
                       LibraryMaintenance::isDeletedRecord(c, manifest->revisionID,
                                                           QStringLiteral("revision"));
            });
            if (deleted) {
                StagedJournal::remove(journalPath);
                FileSystem::removeFile(staged);
                return;
            }

            const QString destination =
                m_root + QStringLiteral("/Revisions/") + manifest->revisionID + QStringLiteral(".png");
            // With neither file present the save stopped before its PNG was staged, and only the
            // journal is left to drop. A save cut off after its commit does enter here, so
            // insertEditedRevision can meet a revision that is already stored.
            if (ImageStoreFiles::existsWithoutFollowing(destination) ||
                ImageStoreFiles::existsWithoutFollowing(staged)) {
                try {
                    promoteStagedImageEdit(*manifest);
                } catch (const ImageStoreError& mismatch) {
                    // Only a failed check of the image is set aside here; other errors, such as a
                    // failing disk, leave the lambda as exceptions.
                    setAsideEdit(name, manifest->revisionID, mismatch.message());
                    return;
                }
                repository.database().write(
                    [&](SqliteConnection& c) { ScreenshotRepository::insertEditedRevision(c, *manifest); });
            }
            // Comes after the commit, so that another interruption before this point finds the
            // journal again and repeats the work.
            StagedJournal::remove(journalPath);
        });
    }
    if (!journals.isEmpty())
        m_staging.sync();
}

// Finds the revision without a parent, which is the image before any edit. Trashed items are
// answered too, while an unknown ID, an item that is no image and an unusable stored path all give
// nullopt.
std::optional<QString> ImageStore::originalImageURL(const QString& id)
{
    std::lock_guard lock(m_mutex);
    ScreenshotRepository& repository = prepareLocked();
    const std::optional<QString> path = repository.database().read([&](SqliteConnection& c) {
        return c.scalarText(
            QStringLiteral(
                "SELECT r.relativePath FROM revisions r JOIN screenshots s ON s.id = r.screenshotID\n"
                "WHERE s.id = ? AND s.mediaKind = 'image' AND r.parentRevisionID IS NULL"),
            id.toUpper());
    });
    // A stored path that would lead outside the library names nothing.
    const QString url = path ? StoredImageRow::joinStoredPath(m_root, *path) : QString();
    if (url.isEmpty())
        return std::nullopt;
    return url;
}

} // namespace tessary
