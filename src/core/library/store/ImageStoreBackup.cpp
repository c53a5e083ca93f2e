/*
 * Takes the store's lock only to prepare the library and count a running backup, then passes the
 * open repository to the static writer, which touches no store state. The writer gathers
 * everything in a work folder beside the destination, so the destination's name appears only with
 * the final move. Stop requests are noticed between files and between stages, and options.reach
 * reports each stage once it is done.
 */
#include "core/library/store/ImageStore.h"

#include "core/common/AtomicFile.h"
#include "core/common/Clock.h"
#include "core/library/backup/BackupError.h"
#include "core/library/backup/BackupWorkFolder.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/store/ImageStoreFiles.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFileInfo>

// Writing a backup: the database is copied first, the files to copy are listed from that copy, each
// copied file is checked against its digest, and the finished folder is verified as a restore would
// before one rename makes it the destination.

namespace tessary {
namespace {

// The files a database names: every revision with its stored digest, then every poster.
struct ListedFiles {
    QList<BackupManifest::File> revisions;
    // The query yields no digest for posters; the writer computes one from the library's file.
    QStringList posters;
};

ListedFiles listFiles(SqliteConnection& connection)
{
    ListedFiles listed;
    SqliteStatement revisions =
        connection.prepare(QStringLiteral("SELECT relativePath, sha256 FROM revisions"));
    while (revisions.step())
        listed.revisions.append({.path = revisions.text(0), .sha256 = revisions.text(1)});
    SqliteStatement posters =
        connection.prepare(QStringLiteral("SELECT posterPath FROM screenshots WHERE posterPath IS NOT NULL"));
    while (posters.step())
        listed.posters.append(posters.text(0));
    return listed;
}

qint64 totalSize(const ListedFiles& listed, const QString& root)
{
    qint64 total = 0;
    for (const BackupManifest::File& file : listed.revisions)
        total += BackupWorkFolder::fileSize(LibraryBackup::resolveRelativePath(file.path, root));
    for (const QString& poster : listed.posters)
        total += BackupWorkFolder::fileSize(LibraryBackup::resolveRelativePath(poster, root));
    return total;
}

} // namespace

void ImageStore::backup(const QString& destination, std::stop_token stop)
{
    ScreenshotRepository* repository = nullptr;
    // Optional because a hold cannot be assigned: it is built inside the locked scope yet must
    // live until the writing returns or throws, since its release lets deletions start again.
    std::optional<OperationHold> hold;
    {
        std::lock_guard lock(m_mutex);
        repository = &prepareLocked();
        // Raised under the same lock that prepares the store, so a deletion starting at that
        // moment is ordered either before or after this backup.
        hold.emplace(OperationHold(m_activeBackups));
    }
    const LibraryBackup::Options options{.volumeCapacity = m_options.volumeCapacity,
                                         .clock = m_options.clock,
                                         .phaseObserver = m_options.backupPhaseObserver};
    writeBackup(*repository, m_root, destination, options, std::move(stop));
}

void ImageStore::writeBackup(ScreenshotRepository& repository, const QString& root,
                             const QString& destination, const LibraryBackup::Options& options,
                             std::stop_token stop)
{
    const QString target = BackupWorkFolder::absolutePath(destination);
    if (ImageStoreFiles::existsWithoutFollowing(target))
        throw BackupError(BackupError::Code::destinationExists);
    BackupWorkFolder::removeLeftovers(QFileInfo(target).absolutePath());
    throwIfStopped(stop);

    // A first measure from the live database, so a backup that cannot fit is refused before anything
    // is written; the copy's own list is measured again below.
    const QString workPath = BackupWorkFolder::pathBeside(target, BackupWorkFolder::kBackupPrefix);
    const qint64 liveTotal = totalSize(repository.database().read(listFiles), root);
    // The total covers revisions and posters only, so the database and the manifest have to fit in
    // the margin.
    LibraryBackup::ensureFreeSpace(workPath, liveTotal + LibraryBackup::kBackupSpaceMargin, options);

    BackupWorkFolder work(workPath);
    options.reach(BackupPhase::folderCreated);
    const QString copyPath = QDir(work.path()).filePath(BackupManifest::kDatabaseName);
    // Takes no stop token, so a stop requested during the copy is noticed only at the next check
    // below.
    repository.copyDatabase(copyPath);
    options.reach(BackupPhase::databaseCopied);

    QList<BackupManifest::File> entries;
    {
        // This scope closes the copy's connections before its journal mode is changed and its
        // digest taken.
        ScreenshotRepository copy(copyPath);
        ListedFiles listed = copy.database().read(listFiles);
        entries = listed.revisions;
        for (const QString& poster : std::as_const(listed.posters)) {
            throwIfStopped(stop);
            entries.append({.path = poster,
                            .sha256 = BackupWorkFolder::regularFileDigest(
                                LibraryBackup::resolveRelativePath(poster, root))});
        }
        // Captures stored between the first measure and the database copy are in this list too, so
        // the earlier total may be too low.
        LibraryBackup::ensureFreeSpace(work.path(),
                                       totalSize(listed, root) + LibraryBackup::kBackupSpaceMargin, options);

        for (const BackupManifest::File& entry : std::as_const(entries)) {
            throwIfStopped(stop);
            const QString source = LibraryBackup::resolveRelativePath(entry.path, root);
            const QString copied = LibraryBackup::resolveRelativePath(entry.path, work.path());
            BackupWorkFolder::copyFile(source, copied);
            // A revision is compared with the digest in its row, so an original damaged in the
            // library ends the backup here. A poster is compared with the digest taken moments
            // ago, which reveals only a bad copy or a change since then.
            if (BackupWorkFolder::regularFileDigest(copied) != entry.sha256)
                throw BackupError(BackupError::Code::invalidBackup);
            options.reach(BackupPhase::fileCopied);
        }
        // Moves what is still in the write-ahead log into the main file and empties the log, so
        // the one file holds all the data.
        copy.database().withWriter(
            [](SqliteConnection& c) { c.execute(QStringLiteral("PRAGMA wal_checkpoint(TRUNCATE)")); });
    }
    {
        // SQLite leaves write-ahead mode only when no other connection has the database open,
        // hence a single fresh connection after the pool is gone. No log file then has to
        // accompany the copy.
        SqliteConnection single(copyPath, SqliteConnection::Mode::ReadWrite);
        single.execute(QStringLiteral("PRAGMA journal_mode = DELETE"));
    }
    AtomicFile::syncFile(copyPath);
    // Hashed after the mode change, which rewrites bytes in the database header; a digest taken
    // earlier would not match the file. The manifest gets no entry for itself.
    entries.append(
        {.path = BackupManifest::kDatabaseName, .sha256 = BackupWorkFolder::regularFileDigest(copyPath)});

    const Clock& clock = options.clock ? *options.clock : Clock::system();
    const BackupManifest manifest{
        .version = BackupManifest::kVersion, .createdAt = clock.now(), .files = entries};
    AtomicFile::write(QDir(work.path()).filePath(QStringLiteral("manifest.json")), manifest.toJson());
    options.reach(BackupPhase::manifestWritten);
    throwIfStopped(stop);

    LibraryBackup::verify(work.path(), stop);
    options.reach(BackupPhase::verified);
    // The last point at which a stop counts: once the move is made, the finished backup stays.
    throwIfStopped(stop);
    work.moveTo(target);
    options.reach(BackupPhase::moved);
}

} // namespace tessary
