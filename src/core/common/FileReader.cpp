#include "core/common/FileReader.h"

#include "platform/common/Error.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {

FileReader::FileReader(const QString& path)
    : m_path(path)
    // Non-blocking, so opening a pipe never waits for a writer; reads of a regular file ignore it.
    , m_descriptor(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK))
{
    if (m_descriptor < 0)
        throw SystemError(errno, QStringLiteral("read"), path);
    struct stat status {};
    if (::fstat(m_descriptor, &status) != 0) {
        const int error = errno;
        ::close(m_descriptor);
        throw SystemError(error, QStringLiteral("read"), path);
    }
    m_folder = S_ISDIR(status.st_mode);
    m_regular = S_ISREG(status.st_mode);
    m_size = status.st_size;
}

FileReader::~FileReader()
{
    ::close(m_descriptor);
}

void FileReader::readInto(QByteArray& out, qint64 count)
{
    while (count > 0) {
        const qsizetype start = out.size();
        const qsizetype chunk = qsizetype(std::min<qint64>(count, 1024 * 1024));
        out.resize(start + chunk);
        const ssize_t got = ::read(m_descriptor, out.data() + start, size_t(chunk));
        out.resize(start + std::max<qsizetype>(got, 0));
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(errno, QStringLiteral("read"), m_path);
        }
        if (got == 0)
            return;
        count -= got;
    }
}

QByteArray FileReader::readAll(const QString& path, qint64 limit)
{
    FileReader reader(path);
    if (reader.isFolder())
        throw SystemError(EISDIR, QStringLiteral("read"), path);
    // A pipe or a device could block or never end.
    if (!reader.isRegularFile())
        throw SystemError(EINVAL, QStringLiteral("read"), path);
    if (reader.size() > limit)
        throw SystemError(EFBIG, QStringLiteral("read"), path);
    QByteArray contents;
    contents.reserve(qsizetype(reader.size()));
    // The file may have grown since it was measured.
    reader.readInto(contents, limit + 1);
    if (contents.size() > limit)
        throw SystemError(EFBIG, QStringLiteral("read"), path);
    return contents;
}

} // namespace tessary
