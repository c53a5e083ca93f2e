/*
 * Passes data straight between the caller's buffer and an already open descriptor, and throws
 * SystemError when a call fails for any reason but an interruption.
 */
#include "platform/posix/DescriptorStream.h"

#include "platform/common/Error.h"

#include <cerrno>
#include <unistd.h>

namespace tessary {

qsizetype DescriptorStream::readSome(char* buffer, qsizetype size)
{
    for (;;) {
        const ssize_t count = ::read(m_descriptor, buffer, static_cast<size_t>(size));
        // Zero is handed on as the end of the stream. A count below size is normal, so a caller
        // that needs more must call again.
        if (count >= 0)
            return qsizetype(count);
        if (errno != EINTR)
            throw SystemError(errno);
    }
}

void DescriptorStream::writeAll(QByteArrayView data)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(m_descriptor, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(errno);
        }
        cursor += written;
        left -= written;
    }
}

} // namespace tessary
