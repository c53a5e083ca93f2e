#include "core/image/ImageFile.h"

#include "core/image/ImageCodec.h"
#include "core/library/store/ImageStoreError.h"
#include "platform/common/Error.h"

#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary::ImageFile {
namespace {

class Descriptor {
public:
    explicit Descriptor(int fd)
        : m_fd(fd)
    {}
    ~Descriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Appends up to count bytes; fewer only at the end of the file.
void readInto(int fd, QByteArray& contents, qint64 count, const QString& path)
{
    while (count > 0) {
        const qsizetype start = contents.size();
        const qsizetype chunk = qsizetype(std::min<qint64>(count, 1024 * 1024));
        contents.resize(start + chunk);
        const ssize_t got = ::read(fd, contents.data() + start, size_t(chunk));
        if (got < 0) {
            contents.resize(start);
            if (errno == EINTR)
                continue;
            throw SystemError(errno, QStringLiteral("read"), path);
        }
        contents.resize(start + got);
        if (got == 0)
            return;
        count -= got;
    }
}

} // namespace

QByteArray read(const QString& path)
{
    const Descriptor fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw SystemError(errno, QStringLiteral("read"), path);
    struct stat status {};
    if (::fstat(fd.get(), &status) != 0)
        throw SystemError(errno, QStringLiteral("read"), path);
    if (S_ISDIR(status.st_mode))
        throw SystemError(EISDIR, QStringLiteral("read"), path);
    // A pipe or a device could block or never end.
    if (!S_ISREG(status.st_mode) || status.st_size > maximumSize)
        throw ImageStoreError(ImageStoreError::Code::invalidImage);

    constexpr qint64 kLeading = 64 * 1024;
    QByteArray contents;
    readInto(fd.get(), contents, kLeading, path);
    if (!ImageCodec::hasImageSignature(contents))
        throw ImageStoreError(ImageStoreError::Code::invalidImage);
    contents.reserve(qsizetype(std::min<qint64>(status.st_size, maximumSize)));
    // The file may have grown since it was measured; what lies beyond the largest possible image is
    // never read.
    readInto(fd.get(), contents, maximumSize + 1 - contents.size(), path);
    if (contents.size() > maximumSize)
        throw ImageStoreError(ImageStoreError::Code::invalidImage);
    return contents;
}

} // namespace tessary::ImageFile
