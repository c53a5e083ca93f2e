/*
 * Owns one file descriptor and wraps the system calls on it, with -1 meaning none. A move hands
 * the number over and leaves -1 behind, so that one object closes it. A failed call does not
 * throw; where a result is returned it shows the failure, and errno holds the cause.
 */
#include "platform/posix/FileDescriptor.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#include <utility>

namespace tessary {

FileDescriptor::FileDescriptor(FileDescriptor&& other) noexcept
    : m_descriptor(std::exchange(other.m_descriptor, -1))
{}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept
{
    if (this != &other) {
        // Without this close the descriptor held so far would leak; the self check above keeps a
        // self-move from closing the one to be kept.
        if (m_descriptor >= 0)
            ::close(m_descriptor);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

FileDescriptor::~FileDescriptor()
{
    if (m_descriptor >= 0) {
        // A close in a destructor cannot be reported; it must not disturb the error being reported.
        const int saved = errno;
        ::close(m_descriptor);
        errno = saved;
    }
}

FileDescriptor FileDescriptor::open(const QString& path, Access access)
{
    int flags = O_CLOEXEC;
    mode_t mode = 0;
    switch (access) {
    case Access::read:
        flags |= O_RDONLY;
        break;
    case Access::readNonBlocking:
        flags |= O_RDONLY | O_NONBLOCK;
        break;
    case Access::readFolder:
        flags |= O_RDONLY | O_DIRECTORY;
        break;
    case Access::readFolderNoLinks:
        flags |= O_RDONLY | O_DIRECTORY | O_NOFOLLOW;
        break;
    case Access::createNew:
        // O_EXCL fails with EEXIST when anything has the name, even a dangling link. The umask
        // takes bits off the mode: 0666 under 022 gives 0644.
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        mode = 0666;
        break;
    case Access::createNewPrivate:
        flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
        mode = 0600;
        break;
    case Access::replacePrivate:
        // The mode counts only when the file is created; an existing one is emptied but keeps its
        // permissions.
        flags |= O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_NOFOLLOW;
        mode = 0600;
        break;
    }
    const QByteArray encoded = QFile::encodeName(path);
    int descriptor = -1;
    do {
        descriptor = ::open(encoded.constData(), flags, mode);
    } while (descriptor < 0 && errno == EINTR);
    return FileDescriptor(descriptor);
}

qint64 FileDescriptor::read(char* buffer, qint64 size)
{
    for (;;) {
        const ssize_t count = ::read(m_descriptor, buffer, static_cast<size_t>(size));
        if (count >= 0 || errno != EINTR)
            return count;
    }
}

bool FileDescriptor::writeAll(QByteArrayView data)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_descriptor, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        cursor += written;
        left -= written;
    }
    return true;
}

qint64 FileDescriptor::writeOnce(QByteArrayView data)
{
    // Not retried: a short count or EINTR is left to the caller, unlike in writeAll().
    return ::write(m_descriptor, data.data(), static_cast<size_t>(data.size()));
}

bool FileDescriptor::sync()
{
    return ::fsync(m_descriptor) == 0;
}

// Asks the kernel to start writing out changed pages from offset 0 to the file's end, which a
// length of 0 stands for, without waiting. Only sync() waits for the data to reach the device.
void FileDescriptor::startWriteback()
{
    ::sync_file_range(m_descriptor, 0, 0, SYNC_FILE_RANGE_WRITE);
}

bool FileDescriptor::close()
{
    // The member becomes -1 before the call, so the destructor does not repeat even a failed
    // close, which could hit a number reused by then.
    return ::close(std::exchange(m_descriptor, -1)) == 0;
}

} // namespace tessary
