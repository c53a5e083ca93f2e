/*
 * Identifies a folder by the device and file number it had as well as by its path. A bookmark is
 * taken from a folder on disk, turned into JSON text fields and back, and compared with the disk
 * again before its path is handed out.
 */
#include "app/model/FolderBookmark.h"

#include "app/model/WatchedFolders.h"
#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>

#include <cerrno>

namespace tessary {

namespace {

QString canonical(const QString& path)
{
    // canonicalFilePath() is empty for a path that does not exist. The cleaned absolute path
    // stands in then, so "/a/b/../c" still becomes "/a/c".
    const QString resolved = QFileInfo(path).canonicalFilePath();
    return resolved.isEmpty() ? QDir::cleanPath(QFileInfo(path).absoluteFilePath()) : resolved;
}

} // namespace

FolderBookmark FolderBookmark::of(const QString& path)
{
    const QString resolved = canonical(path);
    const FileSystem::StatusResult result = FileSystem::status(resolved, FileSystem::Links::follow);
    // Both errors name the path as the caller gave it, not the resolved one.
    if (result.error != 0)
        throw SystemError(result.error, QStringLiteral("read"), path);
    if (result.status.kind != FileSystem::FileKind::folder)
        throw SystemError(ENOTDIR, QStringLiteral("watch"), path);
    return FolderBookmark{
        .path = resolved, .device = result.status.device, .fileNumber = result.status.fileNumber};
}

std::optional<FolderBookmark> FolderBookmark::fromJson(const QJsonValue& value)
{
    const QJsonObject object = value.toObject();
    const QString path = object.value(QLatin1StringView("path")).toString();
    const QString device = object.value(QLatin1StringView("device")).toString();
    // A value that is not an object reads as an empty one and ends here too.
    if (path.isEmpty() || device.isEmpty())
        return std::nullopt;
    bool ok = false;
    FolderBookmark bookmark{.path = path, .device = device.toULongLong(&ok)};
    if (!ok)
        return std::nullopt;
    const QJsonValue inode = object.value(QLatin1StringView("inode"));
    // A missing number leaves fileNumber empty; text that does not parse as an unsigned 64-bit
    // number rejects the whole bookmark.
    if (inode.isString()) {
        bookmark.fileNumber = inode.toString().toULongLong(&ok);
        if (!ok)
            return std::nullopt;
    }
    return bookmark;
}

QJsonValue FolderBookmark::toJson() const
{
    // Numbers as text: a JSON number cannot hold every 64-bit value.
    QJsonObject object{{QStringLiteral("path"), path}, {QStringLiteral("device"), QString::number(device)}};
    if (fileNumber)
        object.insert(QStringLiteral("inode"), QString::number(*fileNumber));
    return object;
}

QString FolderBookmark::resolve() const
{
    const FileSystem::StatusResult result = FileSystem::status(path, FileSystem::Links::follow);
    // All three must match: a new folder made under the old name has the path but another file
    // number.
    if (result.error != 0 || result.status.kind != FileSystem::FileKind::folder ||
        result.status.device != device || result.status.fileNumber != fileNumber)
        throw WatchedFolderError(WatchedFolderError::Code::folderMoved);
    return path;
}

bool sameFolder(const QString& a, const QString& b)
{
    return canonical(a) == canonical(b);
}

} // namespace tessary
