/*
 * Joins a stored relative path to a folder and refuses a result outside it. The check runs twice:
 * first on the cleaned text, then on both paths with their symbolic links resolved on disk. The
 * resolved forms serve the comparison only; the caller gets the cleaned path. Each refusal is the
 * same LibraryPathError, thrown by refuse().
 */
#include "core/library/LibraryPath.h"

#include "core/library/LibraryPathError.h"
#include "platform/posix/FileSystem.h"

#include <QDir>
#include <QStringList>
#include <cerrno>

namespace tessary {
namespace {

constexpr int kMaxSymbolicLinks = 40;

[[noreturn]] void refuse()
{
    throw LibraryPathError(LibraryPathError::Code::unsafePath);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(QLatin1Char('/')) ? folder + name : folder + QLatin1Char('/') + name;
}

// Follows symbolic links component by component over the part of an absolute path that exists;
// the remainder that does not exist yet is kept as written. A dangling link is followed too, so a
// copy target behind it cannot lead elsewhere.
QString resolveExisting(const QString& path, int& linksLeft)
{
    const QStringList components = QDir::cleanPath(path).split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString resolved = QStringLiteral("/");
    for (qsizetype i = 0; i < components.size(); ++i) {
        const QString next = joined(resolved, components[i]);
        const FileSystem::StatusResult found = FileSystem::status(next, FileSystem::Links::noFollow);
        if (found.error != 0) {
            // Only a missing component ends the walk normally; after another error, such as denied
            // access, it stays unknown whether a link lies here.
            if (found.error != ENOENT && found.error != ENOTDIR)
                refuse();
            QStringList rest = components.mid(i);
            return joined(resolved, rest.join(QLatin1Char('/')));
        }
        if (found.status.kind != FileSystem::FileKind::symbolicLink) {
            resolved = next;
            continue;
        }
        // The count is shared through the recursion, so a cycle of links ends: with 40 allowed,
        // the 41st is refused.
        if (--linksLeft < 0)
            refuse();
        const std::optional<QString> target = FileSystem::readSymbolicLink(next);
        if (!target)
            refuse();
        QString targetPath = *target;
        if (!targetPath.startsWith(QLatin1Char('/')))
            targetPath = joined(resolved, targetPath);
        const QStringList rest = components.mid(i + 1);
        if (!rest.isEmpty())
            targetPath = joined(targetPath, rest.join(QLatin1Char('/')));
        return resolveExisting(targetPath, linksLeft);
    }
    return resolved;
}

bool isInside(const QString& path, const QString& folder)
{
    // The added slash keeps a sibling out: with folder /lib, /library/a does not match. The size
    // test then leaves out the folder itself, written as /lib/.
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) &&
           path.size() > folder.size() + (folder.endsWith(QLatin1Char('/')) ? 0 : 1);
}

} // namespace

QString LibraryPath::resolveRelativePath(const QString& relativePath, const QString& root)
{
    if (relativePath.startsWith(QLatin1Char('/')))
        refuse();
    const QStringList pieces = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    if (pieces.contains(QStringLiteral("..")))
        refuse();

    const QString standardRoot = QDir::cleanPath(root);
    const QString candidate = QDir::cleanPath(standardRoot + QLatin1Char('/') + relativePath);
    // An empty path or "." cleans to the root itself and is refused here.
    if (!isInside(candidate, standardRoot))
        refuse();

    int linksLeft = kMaxSymbolicLinks;
    // The root is resolved too, since it may lie behind a link: if /data links to /mnt/d, /data/a
    // becomes /mnt/d/a, which is not inside /data.
    const QString resolvedRoot = resolveExisting(standardRoot, linksLeft);
    linksLeft = kMaxSymbolicLinks;
    const QString resolvedCandidate = resolveExisting(candidate, linksLeft);
    if (!isInside(resolvedCandidate, resolvedRoot))
        refuse();
    return candidate;
}

} // namespace tessary
