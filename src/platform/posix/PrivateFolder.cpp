#include "platform/posix/PrivateFolder.h"

#include "platform/common/Error.h"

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
    const QString parent = QFileInfo(path).path();
    if (parent != path && !QFileInfo::exists(parent))
        createMissing(parent);
    if (::mkdir(QFile::encodeName(path).constData(), kPrivate) != 0 && errno != EEXIST)
        fail(errno);
}

} // namespace

void preparePrivateFolder(const QString& path)
{
    const QString folder = QDir::cleanPath(QDir(path).absolutePath());
    createMissing(folder);

    struct stat link {};
    if (::lstat(QFile::encodeName(folder).constData(), &link) == 0 && S_ISLNK(link.st_mode))
        fail(ELOOP);
    // Opened without following a link, the checks and the narrowing apply to the very folder found.
    const int descriptor =
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (descriptor < 0)
        fail(errno);
    struct stat info {};
    int error = 0;
    if (::fstat(descriptor, &info) != 0)
        error = errno;
    else if (info.st_uid != ::geteuid())
        error = EPERM;
    else if ((info.st_mode & 07777) != kPrivate && ::fchmod(descriptor, kPrivate) != 0)
        error = errno;
    ::close(descriptor);
    if (error != 0)
        fail(error);
}

} // namespace tessary
