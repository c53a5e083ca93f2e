/*
 * Reads a whole regular file into memory unless it exceeds a limit, measuring it first and then
 * reading until the end is really reached. Expected obstacles come back as an outcome with empty
 * bytes, while other open and read failures throw.
 */
#include "platform/posix/BoundedFileRead.h"

#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"
#include "platform/posix/FileSystem.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>

namespace tessary {

BoundedFileRead BoundedFileRead::fromPath(const QString& path, qint64 limit)
{
    const QByteArray encoded = QFile::encodeName(path);
    int opened = -1;
    do {
        // O_NOFOLLOW turns a final link into ELOOP, handled below; O_NOCTTY keeps a terminal at
        // the path from becoming the process's controlling one.
        opened = ::open(encoded.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    } while (opened < 0 && errno == EINTR);
    FileDescriptor file(opened);
    if (!file.isOpen()) {
        switch (errno) {
        case ENOENT:
            return {.outcome = Outcome::missing, .bytes = {}};
        case ELOOP: // the final component is a symbolic link
        case ENXIO: // a socket, or a device without its driver
        case ENODEV:
            return {.outcome = Outcome::notRegularFile, .bytes = {}};
        default:
            throw SystemError(errno, QStringLiteral("read"), path);
        }
    }

    const FileSystem::StatusResult status = FileSystem::status(file);
    if (status.error != 0)
        return {.outcome = Outcome::tooLarge, .bytes = {}};
    if (status.status.kind != FileSystem::FileKind::regular)
        return {.outcome = Outcome::notRegularFile, .bytes = {}};
    if (status.status.size > limit)
        return {.outcome = Outcome::tooLarge, .bytes = {}};

    // One byte more than measured shows a file that grew after it was measured.
    QByteArray bytes(qsizetype(status.status.size + 1), Qt::Uninitialized);
    qint64 filled = 0;
    for (;;) {
        if (filled == bytes.size()) {
            if (filled > limit)
                return {.outcome = Outcome::tooLarge, .bytes = {}};
            // The buffer doubles but stops at limit + 1. With a limit of 100 and 10 bytes measured
            // it goes 11, 22, 44, 88, 101; filling all 101 proves the file too long.
            bytes.resize(qsizetype(std::min<qint64>(limit + 1, qint64(bytes.size()) * 2)));
        }
        const qint64 count = file.read(bytes.data() + filled, bytes.size() - filled);
        if (count < 0)
            throw SystemError(errno, QStringLiteral("read"), path);
        // Only a zero count ends the loop, as a short read need not mean the end. An empty file
        // stops here at once and gives read with no bytes.
        if (count == 0)
            break;
        filled += count;
    }
    if (filled > limit)
        return {.outcome = Outcome::tooLarge, .bytes = {}};
    bytes.truncate(qsizetype(filled));
    return {.outcome = Outcome::read, .bytes = std::move(bytes)};
}

} // namespace tessary
