/*
 * Turns plain names into file operations under one folder. The path is the only state, so each
 * answer comes from the disk at the time of the call. Writes may leave the folder's flush to a
 * later sync. Two repairs rename instead of deleting: one gets a non-folder out of the folder's
 * way, the other moves named files into a subfolder.
 */
#include "core/storage/StagingArea.h"

#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"
#include "platform/posix/PrivateFolder.h"

#include <QFileInfo>
#include <cerrno>

namespace tessary {

StagingArea::StagingArea(QString folder)
    : m_path(std::move(folder))
{}

QString StagingArea::filePath(const QString& name) const
{
    return m_path + QLatin1Char('/') + name;
}

bool StagingArea::isFolder() const
{
    return QFileInfo(m_path).isDir();
}

void StagingArea::create() const
{
    AtomicFile::createDirectories(m_path);
}

void StagingArea::makePrivate() const
{
    preparePrivateFolder(m_path);
}

QStringList StagingArea::names() const
{
    return FileSystem::entryNames(m_path);
}

bool StagingArea::contains(const QString& name) const
{
    return FileSystem::existsWithoutFollowing(filePath(name));
}

void StagingArea::write(const QString& name, QByteArrayView data, AtomicFile::FolderFlush flush) const
{
    AtomicFile::write(filePath(name), data, flush);
}

void StagingArea::sync() const
{
    AtomicFile::syncDirectory(m_path);
}

QStringList StagingArea::removeStaleTemporaries() const
{
    return AtomicFile::removeStaleTemporaries(m_path);
}

std::optional<StagingArea::MovedAside> StagingArea::moveAsideIfNotFolder() const
{
    // The link itself is looked at, so a link to a folder is moved aside here although isFolder
    // accepts it. A status error answers nothing, the same as a missing entry.
    const FileSystem::StatusResult found = FileSystem::status(m_path, FileSystem::Links::noFollow);
    if (found.error != 0 || found.status.kind == FileSystem::FileKind::folder)
        return std::nullopt;
    const QFileInfo info(m_path);
    const QString parent = info.absolutePath();
    for (int n = 1;; ++n) {
        const QString name = n == 1 ? QStringLiteral("%1 (moved aside)").arg(info.fileName())
                                    : QStringLiteral("%1 (moved aside %2)").arg(info.fileName()).arg(n);
        // The rename itself reports a taken name, which leaves no gap between a check and the
        // move. If "Staging (moved aside)" exists, n becomes 2 and "Staging (moved aside 2)" is
        // tried.
        const int error = FileSystem::renameWithoutReplacing(m_path, parent + QLatin1Char('/') + name);
        if (error == EEXIST)
            continue;
        if (error != 0)
            return MovedAside{.name = {}, .error = error};
        AtomicFile::syncDirectory(parent);
        return MovedAside{.name = name, .error = 0};
    }
}

QString StagingArea::quarantinePath() const
{
    return filePath(QLatin1String(kQuarantineFolder));
}

std::optional<QString> StagingArea::quarantine(const QStringList& names) const
{
    const QString folder = quarantinePath();
    try {
        AtomicFile::createDirectories(folder);
        for (const QString& name : names) {
            // Skipping absent names lets the same list be passed again after a partial failure:
            // only what is left moves.
            if (!contains(name))
                continue;
            QString to = folder + QLatin1Char('/') + name;
            // With "a.json" and "a.json.2" both taken, n reaches 3 and the file becomes
            // "a.json.3".
            for (int n = 2; FileSystem::existsWithoutFollowing(to); ++n)
                to = folder + QLatin1Char('/') + name + QStringLiteral(".%1").arg(n);
            AtomicFile::move(filePath(name), to);
        }
    } catch (const SystemError& error) {
        return error.message();
    }
    return std::nullopt;
}

} // namespace tessary
