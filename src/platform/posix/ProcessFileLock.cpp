#include "platform/posix/ProcessFileLock.h"

#include "platform/common/Error.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace tessary {

namespace {

// A value the C library has no description for is reported as a plain input/output error, so the
// caller always has a meaningful text to show.
int knownErrorNumber(int value)
{
    if (value <= 0 || ::strerrordesc_np(value) == nullptr)
        return EIO;
    return value;
}

} // namespace

std::optional<ProcessFileLock> ProcessFileLock::acquire(const QString& path)
{
    const QByteArray encoded = QFile::encodeName(path);
    return lock(FileDescriptor(::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600)));
}

std::optional<ProcessFileLock> ProcessFileLock::acquireFolder(const QString& path)
{
    return lock(FileDescriptor::open(path, FileDescriptor::Access::readFolderNoLinks));
}

std::optional<ProcessFileLock> ProcessFileLock::lock(FileDescriptor descriptor)
{
    if (!descriptor.isOpen())
        throw SystemError(knownErrorNumber(errno));
    if (::flock(descriptor.get(), LOCK_EX | LOCK_NB) == 0)
        return ProcessFileLock(std::move(descriptor));

    // errno first: close may overwrite it.
    const int error = errno;
    descriptor = FileDescriptor();
    if (error == EWOULDBLOCK)
        return std::nullopt;
    throw SystemError(knownErrorNumber(error));
}

} // namespace tessary
