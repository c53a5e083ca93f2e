/*
 * Measures free space, carries out the queued file deletions, and reads or writes the database
 * marks for deleted records and legacy adoption. A deletion run reads the queue, removes files
 * batch by batch, and deletes a batch's queue rows only afterwards. A run cut short between those
 * two steps leaves rows whose files are already gone; the next run counts a missing file as
 * removed and clears them.
 */
#include "core/library/maintenance/LibraryMaintenance.h"

#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/database/ScreenshotRepository.h"
#include "core/library/maintenance/LibraryMaintenanceError.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/sqlite/SqliteConnectionPool.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <cerrno>
#include <cstring>

namespace tessary {
namespace {

// Walks up one component at a time: with only "/data" present, "/data/lib/new" becomes
// "/data/lib", then "/data". The loop ends at "/" at the latest, because the path was made
// absolute and cleaned first.
QString nearestExistingAncestor(const QString& path)
{
    QString current =
        QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
    while (!FileSystem::existsWithoutFollowing(current) && current != QLatin1String("/")) {
        const qsizetype slash = current.lastIndexOf(QLatin1Char('/'));
        // A slash at index 0, as in "/data", would leave an empty string, so the root is set
        // explicitly.
        current = slash <= 0 ? QStringLiteral("/") : current.left(slash);
    }
    return current;
}

enum class Removal { removed, folder };

// Removes a file or a symbolic link (never what it points to). A folder is never removed: the queue only
// ever names files, so a folder there comes from damage and must not take its contents with it.
Removal removeIfPresent(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::noFollow);
    if (found.error != 0) {
        // A missing file is the wanted result, perhaps left by an earlier run that ended before
        // its rows were deleted.
        if (found.error == ENOENT)
            return Removal::removed;
        throw SystemError(found.error, QStringLiteral("delete"), path);
    }
    if (found.status.kind == FileSystem::FileKind::folder)
        return Removal::folder;
    // The file may vanish between the status call and this one, so ENOENT is accepted here too.
    if (const int error = FileSystem::removeFile(path); error != 0 && error != ENOENT)
        throw SystemError(error, QStringLiteral("delete"), path);
    return Removal::removed;
}

} // namespace

void LibraryMaintenance::ensureFreeSpace(const QString& path, qint64 required)
{
    ensureFreeSpace(path, required, &LibraryMaintenance::availableCapacity);
}

void LibraryMaintenance::ensureFreeSpace(const QString& path, qint64 required, const VolumeCapacity& capacity)
{
    const std::optional<qint64> available = capacity(nearestExistingAncestor(path));
    // An unknown capacity passes the check, and so does exactly the required amount.
    if (available && *available < required)
        throw LibraryMaintenanceError(LibraryMaintenanceError::Code::insufficientSpace);
}

std::optional<qint64> LibraryMaintenance::availableCapacity(const QString& existingPath)
{
    return FileSystem::availableBytes(existingPath);
}

void LibraryMaintenance::processPendingFileDeletions(const QString& root, ScreenshotRepository& repository,
                                                     UnsafePath onUnsafePath, QStringList* warnings)
{
    // The whole queue is copied before any file is touched; paths queued after this read wait for
    // a later run.
    const QStringList paths = repository.database().read([](SqliteConnection& connection) {
        QStringList queued;
        SqliteStatement statement =
            connection.prepare(QStringLiteral("SELECT path FROM pending_file_deletions"));
        while (statement.step())
            queued.append(statement.text(0));
        return queued;
    });

    const auto warn = [warnings](const QString& text) {
        if (warnings)
            warnings->append(text);
    };
    // With 130 queued paths the batches hold 64, 64 and 2.
    for (qsizetype start = 0; start < paths.size(); start += kDeletionBatchSize) {
        QStringList batch = paths.mid(start, kDeletionBatchSize);
        QStringList keptQueued;
        for (const QString& relativePath : std::as_const(batch)) {
            QString location;
            try {
                location = LibraryPath::resolveRelativePath(relativePath, root);
            } catch (const LibraryPathError&) {
                // Throwing here skips the DELETE for the whole batch, so files already removed
                // from it keep their rows until the next run. Earlier batches are already
                // forgotten.
                if (onUnsafePath != UnsafePath::drop)
                    throw;
                warn(QStringLiteral("Dropped the queued deletion of “%1”: the path leads outside the "
                                    "library. No file was deleted.")
                         .arg(relativePath));
                // The path stays in the batch, so the DELETE below forgets it; a folder's path is
                // forgotten the same way.
                continue;
            }
            try {
                if (removeIfPresent(location) == Removal::folder) {
                    warn(QStringLiteral("Dropped the queued deletion of “%1”: it is a folder, and only "
                                        "files are deleted. Nothing was deleted.")
                             .arg(relativePath));
                }
            } catch (const SystemError& error) {
                // Only stop ends the run here; drop and keepGoing differ just in how they treat a
                // path outside the library.
                if (onUnsafePath == UnsafePath::stop)
                    throw;
                // One file that cannot go must not block every later start; it is tried again then.
                keptQueued.append(relativePath);
                warn(QStringLiteral("Could not delete “%1” (%2); it stays queued for the next start.")
                         .arg(relativePath, QString::fromLocal8Bit(std::strerror(error.errorNumber()))));
            }
        }
        // What remains in the batch is exactly what may be forgotten: removed files, dropped paths
        // and folders.
        for (const QString& path : std::as_const(keptQueued))
            batch.removeAll(path);
        // When every path of the batch failed there is nothing to forget, and no write is started.
        if (batch.isEmpty())
            continue;

        QStringList placeholders;
        // One placeholder for each path, so three paths give "?,?,?"; the paths themselves are
        // bound, never put into the SQL text.
        placeholders.fill(QStringLiteral("?"), batch.size());
        const QString sql = QStringLiteral("DELETE FROM pending_file_deletions WHERE path IN (%1)")
                                .arg(placeholders.join(QLatin1Char(',')));
        repository.database().write([&](SqliteConnection& connection) {
            SqliteStatement statement = connection.prepare(sql);
            // SQLite numbers its parameters from 1, the list from 0.
            for (qsizetype i = 0; i < batch.size(); ++i)
                statement.bind(static_cast<int>(i + 1), batch[i]);
            statement.run();
        });
    }
}

bool LibraryMaintenance::isDeletedRecord(SqliteConnection& connection, const QString& id, const QString& kind)
{
    // The id is upper-cased before the lookup, so callers may pass it in either case; kind is
    // compared as given.
    return connection
               .scalarInt64(
                   QStringLiteral("SELECT EXISTS(SELECT 1 FROM deleted_records WHERE id = ? AND kind = ?)"),
                   id.toUpper(), kind)
               .value_or(0) != 0;
}

bool LibraryMaintenance::isLegacyAdopted(SqliteConnection& connection)
{
    // Only the presence of the key counts; the value stored with it is not looked at.
    return connection
               .scalarInt64(
                   QStringLiteral("SELECT EXISTS(SELECT 1 FROM library_state WHERE key = 'legacy-adopted')"))
               .value_or(0) != 0;
}

void LibraryMaintenance::markLegacyAdopted(SqliteConnection& connection)
{
    connection.execute(QStringLiteral("INSERT OR REPLACE INTO library_state VALUES ('legacy-adopted', '1')"));
}

} // namespace tessary
