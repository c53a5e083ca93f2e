/*
 * Creates the missing levels of a path from the top down, then opens the last folder and does the
 * owner check and the mode change through that one descriptor.
 */
#include "platform/posix/PrivateFolder.h"

#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

constexpr mode_t kPrivate = S_IRWXU;

[[noreturn]] void fail(int error)
{
    throw SystemError(error);
}

void createMissing(const QString& path)
{
    // The recursion ends at the first parent that exists, or at the root, which is its own parent.
    const QString parent = QFileInfo(path).path();
    if (parent != path && !QFileInfo::exists(parent))
        createMissing(parent);
    // EEXIST is fine: the folder was there before, or another process has just made it.
    if (::mkdir(QFile::encodeName(path).constData(), kPrivate) != 0 && errno != EEXIST)
        fail(errno);
}

} // namespace

void preparePrivateFolder(const QString& path)
{
    // Cleaning drops a trailing slash, which would make lstat follow a link.
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    createMissing(folder);

    struct stat link {};
    if (::lstat(QFile::encodeName(folder).constData(), &link) == 0 && S_ISLNK(link.st_mode))
        fail(ELOOP);
    // Opened without following a link, the checks and the narrowing apply to the very folder found.
    const FileDescriptor descriptor = FileDescriptor::open(folder, FileDescriptor::Access::readFolderNoLinks);
    if (!descriptor.isOpen())
        fail(errno);
    struct stat info {};
    if (::fstat(descriptor.get(), &info) != 0)
        fail(errno);
    if (info.st_uid != ::geteuid())
        fail(EPERM);
    // Comparing the special bits too means that 02700 is reset just like 0755.
    if ((info.st_mode & 07777) != kPrivate && ::fchmod(descriptor.get(), kPrivate) != 0)
        fail(errno);
}

} // namespace tessary
