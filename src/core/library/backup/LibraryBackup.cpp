/*
 * Turns a relative path stored in a backup into an absolute one under a root, refusing whatever
 * leads out of it. The path is tested twice: first as text, then with the symbolic links on disk
 * followed. The root's own links are followed too, so a root reached through a link is compared in
 * the same form as the path. The caller gets the path as text, with its links unresolved.
 */
#include "core/library/backup/LibraryBackup.h"

#include "core/library/backup/BackupError.h"

#include <QDir>
#include <QStringList>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

// Bounds the links followed in one resolution, so a loop such as a to b to a ends in a refusal
// instead of endless recursion.
constexpr int kMaxSymbolicLinks = 40;

[[noreturn]] void refuse()
{
    throw BackupError(BackupError::Code::invalidBackup);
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
        const QByteArray nextBytes = QFile::encodeName(next);
        struct stat info {};
        if (::lstat(nextBytes.constData(), &info) != 0) {
            // Only a missing component ends the walk normally. With any other error, such as a
            // denied permission, it is unknown whether a link lies there, so the path is refused.
            if (errno != ENOENT && errno != ENOTDIR)
                refuse();
            // For "/lib/a/b" where only "/lib" exists, the walk stops at i = 1 and the answer is
            // "/lib" joined with "a/b".
            QStringList rest = components.mid(i);
            return joined(resolved, rest.join(QLatin1Char('/')));
        }
        if (!S_ISLNK(info.st_mode)) {
            resolved = next;
            continue;
        }
        if (--linksLeft < 0)
            refuse();
        QByteArray target(PATH_MAX, '\0');
        const ssize_t length = ::readlink(nextBytes.constData(), target.data(), target.size());
        if (length < 0)
            refuse();
        // readlink adds no terminator, so its returned length marks where the target ends.
        target.resize(length);
        QString targetPath = QFile::decodeName(target);
        // A relative target counts from the folder holding the link: "/lib/a" pointing to "../x",
        // with "b" still to come, gives "/lib/../x/b", cleaned to "/x/b" by the next call.
        if (!targetPath.startsWith(QLatin1Char('/')))
            targetPath = joined(resolved, targetPath);
        const QStringList rest = components.mid(i + 1);
        if (!rest.isEmpty())
            targetPath = joined(targetPath, rest.join(QLatin1Char('/')));
        // The walk restarts from the top because the target may pass through further links; the
        // count is passed by reference, so it keeps falling across calls.
        return resolveExisting(targetPath, linksLeft);
    }
    return resolved;
}

bool isInside(const QString& path, const QString& folder)
{
    // The separator is part of the comparison, so "/lib-old/a" is not inside "/lib", and the
    // folder itself does not count as inside.
    return path.startsWith(folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/')) &&
           path.size() > folder.size() + (folder.endsWith(QLatin1Char('/')) ? 0 : 1);
}

} // namespace

QString LibraryBackup::resolveRelativePath(const QString& relativePath, const QString& root)
{
    if (relativePath.startsWith(QLatin1Char('/')))
        refuse();
    const QStringList pieces = relativePath.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // Whole pieces are compared: "a..b" is allowed, while "a/../b" is refused even though it would
    // stay inside.
    if (pieces.contains(QStringLiteral("..")))
        refuse();

    const QString standardRoot = QDir::cleanPath(root);
    const QString candidate = QDir::cleanPath(standardRoot + QLatin1Char('/') + relativePath);
    // An empty path or "." cleans to the root itself and is refused here.
    if (!isInside(candidate, standardRoot))
        refuse();

    int linksLeft = kMaxSymbolicLinks;
    const QString resolvedRoot = resolveExisting(standardRoot, linksLeft);
    linksLeft = kMaxSymbolicLinks;
    const QString resolvedCandidate = resolveExisting(candidate, linksLeft);
    if (!isInside(resolvedCandidate, resolvedRoot))
        refuse();
    return candidate;
}

} // namespace tessary
