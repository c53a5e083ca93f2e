/*
 * Brings the library back in step after a run that stopped early. Staged ingests are replayed from
 * their journals in Staging and end up committed, dropped or quarantined; the walk through
 * Originals then covers the other gap, image files that no database row knows. Both paths look up
 * deletion records first, so a deleted screenshot does not come back. Files that cannot be used
 * are reported in m_recoveryWarnings, while database errors are not caught here. Only
 * reconcileOriginals takes the mutex itself.
 */
#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/Clock.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/image/ImageCodec.h"
#include "core/image/ImageFile.h"
#include "core/library/IngestManifest.h"
#include "core/library/LibraryPathError.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStoreError.h"
#include "core/library/store/ImageStoreFiles.h"
#include "core/storage/StagedJournal.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <algorithm>
#include <filesystem>

namespace tessary {
namespace {

// These names also end in ".json", so without this list recoverStagedIngests would take them for
// ingest journals. The match includes the leading dot: "X.video-edit.json" does not end in
// ".edit.json" and needs its own entry, as would a further kind of journal.
const QStringList kOtherJournalSuffixes{".edit.json", ".recording.json", ".video-edit.json"};

// The journal's destination must be <root>/Originals/.../<ID>.<ext>, named by its own id.
bool journalPathIsSafe(const IngestManifest& manifest, const QString& root)
{
    if (!manifest.relativePath.startsWith(QLatin1String("Originals/")))
        return false;
    // Cleaning resolves ".." before the second test: "Originals/../Posters/A.png" passes the first
    // one but becomes <root>/Posters/A.png and is refused here. The closing slash keeps a sibling
    // such as "OriginalsOld" from matching. The comparison is on text alone and does not resolve
    // links.
    const QString originals = QDir::cleanPath(root) + QStringLiteral("/Originals/");
    const QString destination = QDir::cleanPath(root + QLatin1Char('/') + manifest.relativePath);
    if (!destination.startsWith(originals))
        return false;
    // Only the id is upper-cased, so a file name in lower case is refused even when its letters
    // match.
    return QFileInfo(destination).completeBaseName() == manifest.id.toUpper();
}

// The file's birth time, when the file system records one.
std::optional<Timestamp> creationDate(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error == 0 && found.status.created)
        return Timestamp::fromUnixSeconds(*found.status.created);
    return std::nullopt;
}

QString fromNative(const std::filesystem::path& path)
{
    return QFile::decodeName(QByteArray::fromStdString(path.string()));
}

} // namespace

void ImageStore::reconcileOriginals()
{
    std::lock_guard lock(m_mutex);
    adoptOrphanedOriginals(prepareLocked());
}

// Returns whether the files were moved, and records a warning either way. The list must not be
// empty, since its first name stands for the whole group in the message.
bool ImageStore::quarantine(const QStringList& fileNames, const QString& reason)
{
    if (const std::optional<QString> failure = m_staging.quarantine(fileNames)) {
        m_recoveryWarnings.append(
            QStringLiteral("Could not set aside “%1” (%2): %3").arg(fileNames.first(), *failure, reason));
        return false;
    }
    m_recoveryWarnings.append(QStringLiteral("Set aside “%1” in Staging/%2: %3")
                                  .arg(fileNames.first(), QLatin1String(kQuarantineFolder), reason));
    return true;
}

void ImageStore::setAsideCrashedRecoveries()
{
    // The result of quarantine is handed back, so m_recovery learns whether the files were really
    // moved.
    m_recovery.setAsideInterrupted([&](const QStringList& files) {
        return quarantine(files, QStringLiteral("the app stopped while recovering it at the last start."));
    });
}

void ImageStore::recoverStagedIngests(ScreenshotRepository& repository)
{
    if (!m_staging.isFolder())
        return;
    QStringList journals;
    QStringList payloads;
    for (const QString& name : m_staging.names()) {
        // Only a stem that parses as a UUID makes a payload; another ".image" file is not judged
        // to be an orphan.
        if (name.endsWith(QLatin1String(".image")) && !Uuid::parse(name.chopped(6)).isNull())
            payloads.append(name);
        if (!name.endsWith(QLatin1String(".json")))
            continue;
        if (std::any_of(kOtherJournalSuffixes.begin(), kOtherJournalSuffixes.end(),
                        [&](const QString& suffix) { return name.endsWith(suffix); }))
            continue;
        journals.append(name);
    }

    // A payload whose journal a crash lost was never saved; it is kept aside rather than deleted. The
    // pixels of an image edit have a journal of their own.
    for (const QString& name : std::as_const(payloads)) {
        if (!journals.contains(name.chopped(6) + QStringLiteral(".json")) &&
            !m_staging.contains(name.chopped(6) + QStringLiteral(".edit.json")))
            quarantine({name}, QStringLiteral("its journal was lost before the capture was saved."));
    }

    for (const QString& name : journals) {
        // The pair shares a stem: "A.json" gives "A.image".
        const QString imageName = name.chopped(5) + QStringLiteral(".image");
        m_recovery.replay({name, imageName}, [&] { recoverStagedIngest(repository, name, imageName); });
    }
}

// The journal is removed last, after the row is written. A stop or a database error before that
// leaves it in Staging, so the ingest can be replayed.
void ImageStore::recoverStagedIngest(ScreenshotRepository& repository, const QString& name,
                                     const QString& imageName)
{
    const QString journalPath = m_staging.filePath(name);
    std::optional<IngestManifest> manifest;
    try {
        manifest = IngestManifest::fromJsonText(StagedJournal::read(journalPath));
    } catch (const SystemError& readError) {
        quarantine({name, imageName}, readError.message());
        return;
    }
    if (!manifest) {
        quarantine({name, imageName}, QStringLiteral("the journal could not be read."));
        return;
    }

    const bool deleted = repository.database().read([&](SqliteConnection& c) {
        return LibraryMaintenance::isDeletedRecord(c, manifest->id, QStringLiteral("screenshot"));
    });
    const QString stagedImage = m_staging.filePath(manifest->id + QStringLiteral(".image"));
    if (deleted) {
        StagedJournal::remove(journalPath);
        FileSystem::removeFile(stagedImage);
        return;
    }
    // The quarantine pair is named after the journal file, the staged image after the id inside
    // it. Requiring the two to be equal makes both mean the same file.
    if (!journalPathIsSafe(*manifest, m_root) || name.chopped(5) != manifest->id) {
        quarantine({name, imageName}, ImageStoreError(ImageStoreError::Code::invalidImage).message());
        return;
    }

    const QString destination = m_root + QLatin1Char('/') + manifest->relativePath;
    // The image may already be at its destination if an earlier run stopped after promoting it.
    // With neither file present there is nothing to commit, and only the journal is removed.
    if (ImageStoreFiles::existsWithoutFollowing(destination) ||
        ImageStoreFiles::existsWithoutFollowing(stagedImage)) {
        try {
            // Promotion comes before the insert, so the row is not written for an image that
            // failed to reach its place. The insert stays outside this try: a database failure
            // says nothing against the files and must not quarantine them.
            promoteStagedIngest(*manifest);
        } catch (const ImageStoreError& mismatch) {
            quarantine({name, imageName}, mismatch.message());
            return;
        } catch (const LibraryPathError&) {
            quarantine({name, imageName},
                       ImageStoreError(ImageStoreError::Code::fileOutsideLibrary).message());
            return;
        } catch (const SystemError& unreadable) {
            quarantine({name, imageName}, unreadable.message());
            return;
        }
        repository.database().write(
            [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, *manifest); });
    }
    StagedJournal::remove(journalPath);
    m_staging.sync();
}

void ImageStore::adoptOrphanedOriginals(ScreenshotRepository& repository)
{
    const QString originals = m_root + QStringLiteral("/Originals");
    if (!ImageStoreFiles::existsWithoutFollowing(originals))
        return;

    // Folders first listed, then descended; hidden entries and links are never followed.
    QStringList folders{originals};
    while (!folders.isEmpty()) {
        const QString folder = folders.takeFirst();
        std::error_code listError;
        // The error code form reports a folder that cannot be opened instead of throwing, so the
        // walk goes on with the others.
        std::filesystem::directory_iterator entries(QFile::encodeName(folder).toStdString(), listError);
        if (listError) {
            m_recoveryWarnings.append(
                QStringLiteral("Skipped the folder “%1”: it could not be listed.").arg(folder));
            continue;
        }
        for (const std::filesystem::directory_entry& entry : entries) {
            const QString name = fromNative(entry.path().filename());
            if (name.startsWith(QLatin1Char('.')))
                continue;
            const QString path = fromNative(entry.path());
            std::error_code typeError;
            // is_directory follows links and answers true for a link to a folder, hence the second
            // test. Such a link falls through to adoptIfOrphaned, which drops it as not a regular
            // file.
            if (entry.is_directory(typeError) && !entry.is_symlink(typeError)) {
                folders.append(path);
                continue;
            }
            adoptIfOrphaned(repository, path, name);
        }
    }
}

void ImageStore::adoptIfOrphaned(ScreenshotRepository& repository, const QString& path, const QString& name)
{
    const QUuid uuid = Uuid::parse(QFileInfo(name).completeBaseName());
    if (uuid.isNull())
        return;
    // Rebuilding the id from the parsed value gives one spelling for the lookups and the new row,
    // however the file name was written.
    const QString id = Uuid::text(uuid);
    // A deleted screenshot counts as known, otherwise a file left behind by its deletion would be
    // adopted as a new image.
    const bool known = repository.database().read([&](SqliteConnection& c) {
        return ScreenshotRepository::screenshotExists(c, id) ||
               LibraryMaintenance::isDeletedRecord(c, id, QStringLiteral("screenshot"));
    });
    if (known)
        return;

    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error != 0) {
        m_recoveryWarnings.append(
            QStringLiteral("Skipped “%1”: its properties could not be read.").arg(path));
        return;
    }
    if (found.status.kind != FileSystem::FileKind::regular)
        return;
    QByteArray bytes;
    QImage image;
    try {
        // The size and the header are checked before a stray file of any size is read whole.
        bytes = ImageFile::read(path);
        image = ImageCodec::decode(bytes);
    } catch (const SystemError& readError) {
        // A file that cannot be read earns a warning; one that is read but does not decode is
        // passed over silently below.
        m_recoveryWarnings.append(QStringLiteral("Skipped “%1”: %2").arg(path, readError.message()));
        return;
    } catch (const ImageCodecError&) {
        return;
    }
    IngestManifest manifest;
    manifest.id = id;
    manifest.revisionID = Uuid::newText();
    // The walk starts at m_root + "/Originals", so the extra one drops the slash: with root "/L",
    // "/L/Originals/A.png" becomes "Originals/A.png".
    manifest.relativePath = path.mid(m_root.size() + 1);
    manifest.sha256 = sha256Hex(bytes);
    manifest.width = image.width();
    manifest.height = image.height();
    // Without a recorded birth time, the moment of adoption becomes the creation date.
    manifest.createdAt =
        creationDate(path).value_or(m_options.clock ? m_options.clock->now() : Clock::system().now());
    repository.database().write(
        [&](SqliteConnection& c) { ScreenshotRepository::insertIngestedImage(c, manifest); });
}

} // namespace tessary
