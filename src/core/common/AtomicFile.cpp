/*
 * Replaces, copies, moves and flushes files so that a finished change is on disk under its final
 * name. Writing and copying follow the same path: claim a temporary name, fill the file, flush it,
 * rename it over the target, then flush the folder. Claims live in one set shared by the process
 * and guarded by a mutex, which the sweep for leftovers consults before it removes anything.
 * Failures of the system calls surface as SystemError, except in the sweep, which skips what it
 * cannot remove.
 */
#include "core/common/AtomicFile.h"

#include "core/common/Uuid.h"
#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <mutex>

namespace tessary {
namespace {

// The temporary files of the writes under way in this process.
struct LiveTemporaries {
    // Guards paths; the sweep holds it during its removals too.
    std::mutex mutex;
    QSet<QString> paths;

    static LiveTemporaries& shared()
    {
        static LiveTemporaries live;
        return live;
    }
};

const QLatin1String kTemporaryInfix(".tmp-");

} // namespace

// The path is made absolute because the sweep compares absolute path texts.
AtomicFile::TemporaryClaim::TemporaryClaim(QString path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
    LiveTemporaries& live = LiveTemporaries::shared();
    std::lock_guard lock(live.mutex);
    live.paths.insert(m_path);
}

AtomicFile::TemporaryClaim::~TemporaryClaim()
{
    LiveTemporaries& live = LiveTemporaries::shared();
    std::lock_guard lock(live.mutex);
    live.paths.remove(m_path);
}

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    // The last infix counts, so a target whose own name contains ".tmp-" still works. An infix at
    // 1 would mean an empty target name, as in "..tmp-<UUID>"; ".a.tmp-<UUID>" has it at 2 and
    // passes. A missing infix gives -1, and the check stops before slicing.
    const qsizetype infix = fileName.lastIndexOf(kTemporaryInfix);
    return fileName.startsWith(QLatin1Char('.')) && infix > 1 &&
           Uuid::isCanonicalText(QStringView(fileName).sliced(infix + kTemporaryInfix.size()));
}

QStringList AtomicFile::removeStaleTemporaries(const QString& folder)
{
    QStringList removed;
    // Hidden is needed because the temporary names start with a dot. The listing precedes the
    // lock, so a file may be renamed away meanwhile; its removal then fails and it is not
    // reported.
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    LiveTemporaries& live = LiveTemporaries::shared();
    std::lock_guard lock(live.mutex);
    for (const QString& name : names) {
        if (!isTemporaryName(name))
            continue;
        const QString path = QFileInfo(QDir(folder).filePath(name)).absoluteFilePath();
        if (live.paths.contains(path))
            continue;
        if (FileSystem::removeFile(path) == 0)
            removed.append(name);
    }
    return removed;
}

void AtomicFile::write(const QString& path, QByteArrayView data, FolderFlush folderFlush)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary =
        folder + QLatin1String("/.") + target.fileName() + QLatin1String(".tmp-") + Uuid::newText();
    // Claimed before the file exists, so a sweep on another thread cannot find it unclaimed. The
    // claim ends only after the rename or the clean-up.
    const TemporaryClaim claim(temporary);

    FileDescriptor fd = FileDescriptor::open(temporary, FileDescriptor::Access::createNew);
    // Thrown outside the try block, since there is no file of this call to remove yet.
    if (!fd.isOpen())
        throw SystemError(errno, QStringLiteral("create"), temporary);
    try {
        if (!fd.writeAll(data))
            throw SystemError(errno, QStringLiteral("write"), temporary);
        // The contents must reach the disk before the rename; otherwise a power cut could leave
        // the target's name on incomplete data.
        if (!fd.sync())
            throw SystemError(errno, QStringLiteral("flush"), temporary);
        if (!fd.close())
            throw SystemError(errno, QStringLiteral("close"), temporary);
        if (const int error = FileSystem::rename(temporary, path); error != 0)
            throw SystemError(error, QStringLiteral("replace"), path);
    } catch (...) {
        FileSystem::removeFile(temporary);
        throw;
    }
    if (folderFlush == FolderFlush::now)
        syncDirectory(folder);
}

void AtomicFile::syncDirectory(const QString& directoryPath)
{
    FileDescriptor fd = FileDescriptor::open(directoryPath, FileDescriptor::Access::readFolder);
    if (!fd.isOpen())
        throw SystemError(errno, QStringLiteral("open folder"), directoryPath);
    if (!fd.sync())
        throw SystemError(errno, QStringLiteral("flush folder"), directoryPath);
}

void AtomicFile::createDirectories(const QString& directoryPath)
{
    // Made absolute so that the climb through the parents ends at the root, whose parent is
    // itself.
    const QString path = QFileInfo(directoryPath).absoluteFilePath();
    if (QFileInfo(path).isDir())
        return;
    // With only /a present, a call for /a/b/c first makes /a/b and flushes /a, then makes /a/b/c
    // and flushes /a/b.
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path)
        createDirectories(parent);
    // Another thread or process may have created the folder since the check above, so EEXIST is
    // accepted.
    if (const int error = FileSystem::makeFolder(path); error != 0 && error != EEXIST)
        throw SystemError(error, QStringLiteral("create the folder"), path);
    syncDirectory(parent);
}

void AtomicFile::move(const QString& from, const QString& to)
{
    rename(from, to);
    syncDirectory(QFileInfo(to).absolutePath());
}

void AtomicFile::rename(const QString& from, const QString& to)
{
    if (const int error = FileSystem::rename(from, to); error != 0)
        throw SystemError(error, QStringLiteral("move"), from);
}

void AtomicFile::syncFile(const QString& path)
{
    // Opened for reading only, as flushing changes nothing in the file.
    FileDescriptor fd = FileDescriptor::open(path, FileDescriptor::Access::read);
    if (!fd.isOpen())
        throw SystemError(errno, QStringLiteral("open"), path);
    if (!fd.sync())
        throw SystemError(errno, QStringLiteral("flush"), path);
}

void AtomicFile::copy(const QString& source, const QString& path)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary =
        folder + QLatin1String("/.") + target.fileName() + QLatin1String(".tmp-") + Uuid::newText();
    const TemporaryClaim claim(temporary);
    try {
        FileSystem::copyToNewFile(source, temporary);
        // The copy is made by path, so it is reopened here to be flushed before the rename.
        syncFile(temporary);
        if (const int error = FileSystem::rename(temporary, path); error != 0)
            throw SystemError(error, QStringLiteral("replace"), path);
    } catch (...) {
        // Also clears away a copy that stopped halfway.
        FileSystem::removeFile(temporary);
        throw;
    }
    syncDirectory(folder);
}

} // namespace tessary
