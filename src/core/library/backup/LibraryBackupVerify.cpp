#include "core/library/backup/LibraryBackup.h"

#include "core/common/FileReader.h"
#include "core/library/LibraryPath.h"
#include "core/library/LibraryPathError.h"
#include "core/library/backup/BackupError.h"
#include "core/library/backup/BackupWorkFolder.h"
#include "core/library/backup/LibrarySchemaCheck.h"
#include "core/library/database/LibraryMigrations.h"
#include "core/library/database/TagKey.h"
#include "platform/common/Error.h"
#include "platform/sqlite/SqliteConnection.h"
#include "platform/sqlite/SqliteUntrustedDatabase.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>

// Verification of a backup folder. The folder comes from outside: every path is resolved inside it
// before a file is read, and the database is opened so that its schema cannot run anything.

namespace tessary {
namespace {

const QString kManifestName = QStringLiteral("manifest.json");
// A manifest's length follows the files it lists. A real entry takes about 160 bytes (a generated path of
// some 60 characters and a 64-digit digest); a kibibyte per file the database names leaves room for
// another encoder's escapes and spacing, and for listed files the database does not mention. Anything
// longer is refused before it is read, so a crafted manifest cannot fill memory.
constexpr qint64 kManifestBytesPerFile = 1024;
// The fixed keys, and the few files of a small library; the database is only consulted beyond it.
constexpr qint64 kManifestBaseSize = 64 * 1024;

bool hasTable(SqliteConnection& connection, const QString& table)
{
    return connection
               .scalarInt64(
                   QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?"),
                   table)
               .value_or(0) > 0;
}

// The files the backup's database names: its revisions, its posters, and itself.
qint64 databaseFileCount(const QString& folder)
{
    const std::unique_ptr<SqliteConnection> connection = SqliteUntrustedDatabase::openReadOnly(
        LibraryBackup::resolveRelativePath(BackupManifest::kDatabaseName, folder));
    LibrarySchemaCheck::requireExactSchema(*connection);
    qint64 count = 1 + connection->scalarInt64(QStringLiteral("SELECT count(*) FROM revisions")).value_or(0);
    if (LibraryMigrations::hasColumn(*connection, QStringLiteral("screenshots"),
                                     QStringLiteral("posterPath")))
        count +=
            connection
                ->scalarInt64(QStringLiteral("SELECT count(*) FROM screenshots WHERE posterPath IS NOT NULL"))
                .value_or(0);
    return count;
}

QByteArray manifestText(const QString& folder)
{
    const QString path = QDir(folder).filePath(kManifestName);
    qint64 limit = kManifestBaseSize;
    if (FileReader(path).size() > limit)
        limit += kManifestBytesPerFile * databaseFileCount(folder);
    try {
        return FileReader::readAll(path, limit);
    } catch (const SystemError& error) {
        if (error.errorNumber() == EFBIG)
            throw BackupManifestDecodingError();
        throw;
    }
}

} // namespace

void LibraryBackup::refuse()
{
    throw BackupError(BackupError::Code::invalidBackup);
}

QString LibraryBackup::resolveRelativePath(const QString& relativePath, const QString& root)
{
    try {
        return LibraryPath::resolveRelativePath(relativePath, root);
    } catch (const LibraryPathError&) {
        refuse();
    }
}

BackupManifest LibraryBackup::verify(const QString& folder, std::stop_token stop)
{
    throwIfStopped(stop);
    // The text is let go once decoded.
    const BackupManifest manifest = BackupManifest::fromJson(manifestText(folder));
    throwIfStopped(stop);
    if (manifest.version != BackupManifest::kVersion)
        refuse();
    QSet<QString> paths;
    for (const BackupManifest::File& file : manifest.files) {
        if (paths.contains(file.path))
            refuse();
        paths.insert(file.path);
    }
    if (!paths.contains(BackupManifest::kDatabaseName))
        refuse();
    for (const BackupManifest::File& file : manifest.files) {
        throwIfStopped(stop);
        const QString location = resolveRelativePath(file.path, folder);
        if (BackupWorkFolder::regularFileDigest(location) != file.sha256)
            refuse();
    }

    throwIfStopped(stop);
    // A journal or log beside the database is no part of the backup: SQLite would apply it (or fail
    // trying on a read-only connection), so what is checked would not be the file whose digest matched.
    const QString database = resolveRelativePath(BackupManifest::kDatabaseName, folder);
    for (const QString& suffix : {QStringLiteral("-journal"), QStringLiteral("-wal")}) {
        const QFileInfo beside(database + suffix);
        if (beside.exists() || beside.isSymLink())
            refuse();
    }
    const std::unique_ptr<SqliteConnection> connection = SqliteUntrustedDatabase::openReadOnly(database);
    registerTagKeyFunction(*connection);
    connection->execute(QStringLiteral("BEGIN"));
    verifyDatabase(*connection, manifest, folder, stop);
    connection->execute(QStringLiteral("COMMIT"));
    return manifest;
}

void LibraryBackup::verifyDatabase(SqliteConnection& connection, const BackupManifest& manifest,
                                   const QString& folder, std::stop_token stop)
{
    // First, before any statement touches the tables: nothing but this program's own schema.
    LibrarySchemaCheck::requireExactSchema(connection);

    throwIfStopped(stop);
    if (connection.scalarText(QStringLiteral("PRAGMA integrity_check")) != QStringLiteral("ok"))
        refuse();
    throwIfStopped(stop);
    if (connection.prepare(QStringLiteral("PRAGMA foreign_key_check")).step())
        refuse();

    QHash<QString, QString> digests;
    for (const BackupManifest::File& file : manifest.files)
        digests.insert(file.path, file.sha256);

    SqliteStatement revisions =
        connection.prepare(QStringLiteral("SELECT relativePath, sha256 FROM revisions"));
    while (revisions.step()) {
        throwIfStopped(stop);
        if (revisions.isNull(0) || revisions.isNull(1))
            refuse();
        const auto found = digests.constFind(revisions.text(0));
        if (found == digests.constEnd() || *found != revisions.text(1))
            refuse();
    }

    // Databases from before recordings have no posters.
    if (LibraryMigrations::hasColumn(connection, QStringLiteral("screenshots"),
                                     QStringLiteral("posterPath"))) {
        SqliteStatement posters = connection.prepare(
            QStringLiteral("SELECT posterPath FROM screenshots WHERE posterPath IS NOT NULL"));
        while (posters.step()) {
            throwIfStopped(stop);
            if (!digests.contains(posters.text(0)))
                refuse();
        }
    }

    // Queued deletions are carried out when the restored library is first opened; each must stay in it.
    if (hasTable(connection, QStringLiteral("pending_file_deletions"))) {
        SqliteStatement queued =
            connection.prepare(QStringLiteral("SELECT path FROM pending_file_deletions"));
        while (queued.step()) {
            throwIfStopped(stop);
            if (queued.isNull(0))
                refuse();
            resolveRelativePath(queued.text(0), folder);
        }
    }
}

void LibraryBackup::ensureFreeSpace(const QString& path, qint64 required, const Options& options)
{
    if (options.volumeCapacity)
        LibraryMaintenance::ensureFreeSpace(path, required, options.volumeCapacity);
    else
        LibraryMaintenance::ensureFreeSpace(path, required);
}

} // namespace tessary
