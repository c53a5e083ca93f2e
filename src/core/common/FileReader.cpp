/*
 * Reads files through a descriptor, with their kind and size taken once when they are opened.
 * readAll builds on that: it turns away whatever is not a regular file or is too large, then reads
 * in chunks and checks the size again on what actually arrived.
 */
#include "core/common/FileReader.h"

#include "platform/common/Error.h"
#include "platform/posix/FileSystem.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

namespace tessary {

FileReader::FileReader(const QString& path)
    : m_path(path)
    // Non-blocking, so opening a pipe never waits for a writer; reads of a regular file ignore it.
    , m_descriptor(FileDescriptor::open(path, FileDescriptor::Access::readNonBlocking))
{
    if (!m_descriptor.isOpen())
        throw SystemError(errno, QStringLiteral("read"), path);
    // Asked of the open descriptor, not the path, so the answer describes the very file being read
    // even if the path is replaced meanwhile.
    const FileSystem::StatusResult opened = FileSystem::status(m_descriptor);
    if (opened.error != 0)
        throw SystemError(opened.error, QStringLiteral("read"), path);
    m_folder = opened.status.kind == FileSystem::FileKind::folder;
    m_regular = opened.status.kind == FileSystem::FileKind::regular;
    m_size = opened.status.size;
}

FileReader::~FileReader() = default;

// Appends up to count bytes to what out already holds; fewer arrive when the file ends first.
void FileReader::readInto(QByteArray& out, qint64 count)
{
    while (count > 0) {
        const qsizetype start = out.size();
        const qsizetype chunk = qsizetype(std::min<qint64>(count, 1024 * 1024));
        out.resize(start + chunk);
        const qint64 got = m_descriptor.read(out.data() + start, chunk);
        // Trims the chunk to what was read; a failed read's negative count becomes 0, so out keeps
        // only real data.
        out.resize(start + qsizetype(std::max<qint64>(got, 0)));
        if (got < 0)
            throw SystemError(errno, QStringLiteral("read"), m_path);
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
    // One byte beyond the limit was requested to reveal growth: with a limit of 10, a file grown
    // to 12 yields 11 bytes and is refused.
    if (contents.size() > limit)
        throw SystemError(EFBIG, QStringLiteral("read"), path);
    return contents;
}

} // namespace tessary
