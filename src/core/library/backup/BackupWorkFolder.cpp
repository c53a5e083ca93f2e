/*
 * Builds a result in a locked temporary folder and publishes it with a single rename. The
 * constructor makes and locks the folder, the caller fills it through copyFile or by path, and
 * moveTo flushes the content before renaming it. If the object dies before the move, its
 * destructor deletes the folder. The lock is what tells a folder in use from a leftover, so it has
 * to be held as long as the folder is being filled.
 */
#include "core/library/backup/BackupWorkFolder.h"

#include "core/common/AtomicFile.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/library/backup/BackupError.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <filesystem>

namespace tessary {
namespace {

bool isWorkFolderName(const QString& name)
{
    for (const QLatin1StringView prefix :
         {BackupWorkFolder::kBackupPrefix, BackupWorkFolder::kRestorePrefix}) {
        // The whole remainder must be a UUID, so a folder a user named ".tessary-backup-old" is
        // never taken for a leftover and deleted.
        if (name.startsWith(prefix) && Uuid::isCanonicalText(QStringView(name).sliced(prefix.size())))
            return true;
    }
    return false;
}

} // namespace

QString BackupWorkFolder::absolutePath(const QString& path)
{
    // Cleaning drops a trailing slash, which callers rely on to find the parent: "/a/b/" becomes
    // "/a/b" with parent "/a", where the uncleaned text would give "/a/b".
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString BackupWorkFolder::pathBeside(const QString& destination, QLatin1StringView prefix)
{
    // Sharing the destination's parent normally keeps both on one volume, which the final rename
    // needs.
    const QString parent = QFileInfo(absolutePath(destination)).absolutePath();
    return QDir(parent).filePath(prefix + Uuid::newText());
}

BackupWorkFolder::BackupWorkFolder(QString path)
    : m_path(std::move(path))
{
    const QString parent = QFileInfo(m_path).absolutePath();
    AtomicFile::createDirectories(parent);
    if (const int error = FileSystem::makeFolder(m_path); error != 0)
        throw SystemError(error, QStringLiteral("create the folder"), m_path);
    // A run cleaning up leftovers may have taken the new folder in the moment before the lock.
    int error = EWOULDBLOCK;
    // An empty result without an exception means another holder, reported as EWOULDBLOCK; an
    // exception replaces that with its own error number.
    try {
        m_lock = ProcessFileLock::acquireFolder(m_path);
    } catch (const SystemError& failure) {
        error = failure.errorNumber();
    }
    if (!m_lock) {
        // A destructor does not run for an object whose constructor throws, so the folder has to
        // be deleted here.
        remove(m_path);
        throw SystemError(error, QStringLiteral("create the folder"), m_path);
    }
}

BackupWorkFolder::~BackupWorkFolder()
{
    // Members are destroyed after this body, so the lock is still held during the deletion.
    remove(m_path);
}

void BackupWorkFolder::remove(const QString& path)
{
    std::error_code ignored;
    // The error_code overload reports file system failures without throwing, which the destructor
    // depends on.
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

void BackupWorkFolder::removeLeftovers(const QString& parent)
{
    QStringList names;
    try {
        names = FileSystem::entryNames(parent);
    } catch (const SystemError&) {
        // A parent that cannot be listed, for instance because it does not exist yet, just means
        // no clean-up.
        return;
    }
    QStringList leftovers;
    for (const QString& name : std::as_const(names)) {
        if (isWorkFolderName(name))
            leftovers.append(QDir(parent).filePath(name));
    }
    for (const QString& path : std::as_const(leftovers)) {
        // The lock never follows a link: a link of that name is not ours and leads elsewhere.
        std::optional<ProcessFileLock> lock;
        try {
            lock = ProcessFileLock::acquireFolder(path);
        } catch (const SystemError&) {
            continue;
        }
        // The lock lives until the end of this iteration, so the folder stays held while it is
        // deleted. A folder held by a running backup gives no lock and is left alone.
        if (lock)
            remove(path);
    }
}

void BackupWorkFolder::copyFile(const QString& source, const QString& target)
{
    AtomicFile::createDirectories(QFileInfo(target).absolutePath());
    // Writeback starts now and runs while the copy is read back; moveTo waits for it with fsync.
    FileSystem::copyToNewFile(source, target);
}

void BackupWorkFolder::moveTo(const QString& destination)
{
    QStringList folders;
    // Hidden entries are included so that dot files are flushed too; symbolic links are neither
    // flushed nor followed.
    QDirIterator it(m_path, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir())
            folders.append(path);
        else
            AtomicFile::syncFile(path);
    }
    // The walk lists only what lies below, so the work folder is added by hand. Folders are
    // flushed after all the files, which puts their entries on disk as well as the content.
    folders.append(m_path);
    for (const QString& folder : std::as_const(folders))
        AtomicFile::syncDirectory(folder);

    const QString target = absolutePath(destination);
    if (const int error = FileSystem::renameWithoutReplacing(m_path, target); error != 0) {
        if (error == EEXIST)
            throw BackupError(BackupError::Code::destinationExists);
        throw SystemError(error, QStringLiteral("move"), m_path);
    }
    // The new name is an entry of the parent, so without this flush a power loss could undo the
    // rename. If it throws, the destination is already in place.
    AtomicFile::syncDirectory(QFileInfo(target).absolutePath());
}

QString BackupWorkFolder::regularFileDigest(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::follow);
    if (found.error != 0)
        throw SystemError(found.error, QStringLiteral("open"), path);
    // The status follows links, so a link to a regular file passes. A folder is reported as EISDIR
    // and any other kind as EINVAL.
    if (found.status.kind != FileSystem::FileKind::regular)
        throw SystemError(found.status.kind == FileSystem::FileKind::folder ? EISDIR : EINVAL,
                          QStringLiteral("read"), path);
    return fileSHA256Hex(path);
}

qint64 BackupWorkFolder::fileSize(const QString& path)
{
    const FileSystem::StatusResult found = FileSystem::status(path, FileSystem::Links::follow);
    if (found.error != 0)
        throw SystemError(found.error, QStringLiteral("read the size of"), path);
    return found.status.kind == FileSystem::FileKind::regular ? found.status.size : 0;
}

} // namespace tessary
