#include "core/library/backup/LibraryBackup.h"

#include "core/common/FileReader.h"
#include "core/library/backup/BackupError.h"
#include "core/library/backup/BackupWorkFolder.h"
#include "core/library/backup/LibrarySchemaCheck.h"
#include "core/library/database/TagKey.h"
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

const QString kDatabaseName = QStringLiteral("library.sqlite");
const QString kManifestName = QStringLiteral("manifest.json");
// Far above the manifest of any real library (about 120 bytes per file), so a stray huge file is
// refused instead of filling memory.
constexpr qint64 kManifestSizeLimit = qint64(1) << 30;

[[noreturn]] void refuse()
{
    throw BackupError(BackupError::Code::invalidBackup);
}

bool hasTable(SqliteConnection& connection, const QString& table)
{
    return connection
               .scalarInt64(
                   QStringLiteral("SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = ?"),
                   table)
               .value_or(0) > 0;
}

bool hasColumn(SqliteConnection& connection, const QString& table, const QString& column)
{
    return connection
               .scalarInt64(QStringLiteral("SELECT count(*) FROM pragma_table_info(?) WHERE name = ?"), table,
                            column)
               .value_or(0) > 0;
}

} // namespace

BackupManifest LibraryBackup::verify(const QString& folder)
{
    const BackupManifest manifest = BackupManifest::fromJson(
        FileReader::readAll(QDir(folder).filePath(kManifestName), kManifestSizeLimit));
    if (manifest.version != BackupManifest::kVersion)
        refuse();
    QSet<QString> paths;
    for (const BackupManifest::File& file : manifest.files) {
        if (paths.contains(file.path))
            refuse();
        paths.insert(file.path);
    }
    if (!paths.contains(kDatabaseName))
        refuse();
    for (const BackupManifest::File& file : manifest.files) {
        const QString location = resolveRelativePath(file.path, folder);
        if (BackupWorkFolder::regularFileDigest(location) != file.sha256)
            refuse();
    }

    // A journal or log beside the database is no part of the backup: SQLite would apply it (or fail
    // trying on a read-only connection), so what is checked would not be the file whose digest matched.
    const QString database = resolveRelativePath(kDatabaseName, folder);
    for (const QString& suffix : {QStringLiteral("-journal"), QStringLiteral("-wal")}) {
        const QFileInfo beside(database + suffix);
        if (beside.exists() || beside.isSymLink())
            refuse();
    }
    const std::unique_ptr<SqliteConnection> connection = SqliteUntrustedDatabase::openReadOnly(database);
    registerTagKeyFunction(*connection);
    connection->execute(QStringLiteral("BEGIN"));
    verifyDatabase(*connection, manifest, folder);
    connection->execute(QStringLiteral("COMMIT"));
    return manifest;
}

void LibraryBackup::verifyDatabase(SqliteConnection& connection, const BackupManifest& manifest,
                                   const QString& folder)
{
    // First, before any statement touches the tables: nothing but this program's own schema.
    LibrarySchemaCheck::requireExactSchema(connection);

    if (connection.scalarText(QStringLiteral("PRAGMA integrity_check")) != QStringLiteral("ok"))
        refuse();
    if (connection.prepare(QStringLiteral("PRAGMA foreign_key_check")).step())
        refuse();

    QHash<QString, QString> digests;
    for (const BackupManifest::File& file : manifest.files)
        digests.insert(file.path, file.sha256);

    SqliteStatement revisions =
        connection.prepare(QStringLiteral("SELECT relativePath, sha256 FROM revisions"));
    while (revisions.step()) {
        if (revisions.isNull(0) || revisions.isNull(1))
            refuse();
        const auto found = digests.constFind(revisions.text(0));
        if (found == digests.constEnd() || *found != revisions.text(1))
            refuse();
    }

    // Databases from before recordings have no posters.
    if (hasColumn(connection, QStringLiteral("screenshots"), QStringLiteral("posterPath"))) {
        SqliteStatement posters = connection.prepare(
            QStringLiteral("SELECT posterPath FROM screenshots WHERE posterPath IS NOT NULL"));
        while (posters.step()) {
            if (!digests.contains(posters.text(0)))
                refuse();
        }
    }

    // Queued deletions are carried out when the restored library is first opened; each must stay in it.
    if (hasTable(connection, QStringLiteral("pending_file_deletions"))) {
        SqliteStatement queued =
            connection.prepare(QStringLiteral("SELECT path FROM pending_file_deletions"));
        while (queued.step()) {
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
