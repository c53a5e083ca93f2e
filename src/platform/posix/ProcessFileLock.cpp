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
    const int descriptor = ::open(encoded.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0)
        throw SystemError(knownErrorNumber(errno));

    if (::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
        return ProcessFileLock(descriptor);

    // errno first: close may overwrite it.
    const int error = errno;
    ::close(descriptor);
    if (error == EWOULDBLOCK)
        return std::nullopt;
    throw SystemError(knownErrorNumber(error));
}

ProcessFileLock::ProcessFileLock(ProcessFileLock&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{}

ProcessFileLock& ProcessFileLock::operator=(ProcessFileLock&& other) noexcept
{
    if (this != &other) {
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

ProcessFileLock::~ProcessFileLock()
{
    if (m_descriptor >= 0)
        ::close(m_descriptor);
}

} // namespace tessary
