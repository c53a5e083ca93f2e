#include "core/common/AtomicFile.h"

#include "core/common/Uuid.h"
#include "platform/common/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd)
        : m_fd(fd)
    {}
    ~FileDescriptor()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    // Closes now so a failing close can be reported.
    int close()
    {
        const int result = ::close(m_fd);
        m_fd = -1;
        return result;
    }

private:
    int m_fd;
};

void writeAll(int fd, QByteArrayView data, const QString& path)
{
    const char* cursor = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, cursor, static_cast<size_t>(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(errno, QStringLiteral("write"), path);
        }
        cursor += written;
        left -= written;
    }
}

// The temporary files of the writes under way in this process.
struct LiveTemporaries {
    std::mutex mutex;
    QSet<QString> paths;

    static LiveTemporaries& shared()
    {
        static LiveTemporaries live;
        return live;
    }
};

const QLatin1String kTemporaryInfix(".tmp-");

} // namespace

AtomicFile::TemporaryClaim::TemporaryClaim(QString path)
    : m_path(QFileInfo(path).absoluteFilePath())
{
    LiveTemporaries& live = LiveTemporaries::shared();
    std::lock_guard lock(live.mutex);
    live.paths.insert(m_path);
}

AtomicFile::TemporaryClaim::~TemporaryClaim()
{
    LiveTemporaries& live = LiveTemporaries::shared();
    std::lock_guard lock(live.mutex);
    live.paths.remove(m_path);
}

bool AtomicFile::isTemporaryName(const QString& fileName)
{
    const qsizetype infix = fileName.lastIndexOf(kTemporaryInfix);
    return fileName.startsWith(QLatin1Char('.')) && infix > 1 &&
           Uuid::isCanonicalText(QStringView(fileName).sliced(infix + kTemporaryInfix.size()));
}

QStringList AtomicFile::removeStaleTemporaries(const QString& folder)
{
    QStringList removed;
    const QStringList names = QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
    LiveTemporaries& live = LiveTemporaries::shared();
    std::lock_guard lock(live.mutex);
    for (const QString& name : names) {
        if (!isTemporaryName(name))
            continue;
        const QString path = QFileInfo(QDir(folder).filePath(name)).absoluteFilePath();
        if (live.paths.contains(path))
            continue;
        if (::unlink(QFile::encodeName(path).constData()) == 0)
            removed.append(name);
    }
    return removed;
}

void AtomicFile::write(const QString& path, QByteArrayView data, FolderFlush folderFlush)
{
    const QFileInfo target(path);
    const QString folder = target.absolutePath();
    const QString temporary =
        folder + QLatin1String("/.") + target.fileName() + QLatin1String(".tmp-") + Uuid::newText();
    const QByteArray temporaryBytes = temporary.toLocal8Bit();
    const TemporaryClaim claim(temporary);

    FileDescriptor fd(
        ::open(temporaryBytes.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666));
    if (fd.get() < 0)
        throw SystemError(errno, QStringLiteral("create"), temporary);
    try {
        writeAll(fd.get(), data, temporary);
        if (::fsync(fd.get()) != 0)
            throw SystemError(errno, QStringLiteral("flush"), temporary);
        if (fd.close() != 0)
            throw SystemError(errno, QStringLiteral("close"), temporary);
        if (::rename(temporaryBytes.constData(), path.toLocal8Bit().constData()) != 0)
            throw SystemError(errno, QStringLiteral("replace"), path);
    } catch (...) {
        ::unlink(temporaryBytes.constData());
        throw;
    }
    if (folderFlush == FolderFlush::now)
        syncDirectory(folder);
}

void AtomicFile::syncDirectory(const QString& directoryPath)
{
    FileDescriptor fd(::open(directoryPath.toLocal8Bit().constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0)
        throw SystemError(errno, QStringLiteral("open folder"), directoryPath);
    if (::fsync(fd.get()) != 0)
        throw SystemError(errno, QStringLiteral("flush folder"), directoryPath);
}

void AtomicFile::createDirectories(const QString& directoryPath)
{
    const QString path = QFileInfo(directoryPath).absoluteFilePath();
    if (QFileInfo(path).isDir())
        return;
    const QString parent = QFileInfo(path).absolutePath();
    if (parent != path)
        createDirectories(parent);
    if (::mkdir(path.toLocal8Bit().constData(), 0777) != 0 && errno != EEXIST)
        throw SystemError(errno, QStringLiteral("create the folder"), path);
    syncDirectory(parent);
}

void AtomicFile::move(const QString& from, const QString& to)
{
    rename(from, to);
    syncDirectory(QFileInfo(to).absolutePath());
}

void AtomicFile::rename(const QString& from, const QString& to)
{
    if (::rename(from.toLocal8Bit().constData(), to.toLocal8Bit().constData()) != 0)
        throw SystemError(errno, QStringLiteral("move"), from);
}

void AtomicFile::syncFile(const QString& path)
{
    FileDescriptor fd(::open(path.toLocal8Bit().constData(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0)
        throw SystemError(errno, QStringLiteral("open"), path);
    if (::fsync(fd.get()) != 0)
        throw SystemError(errno, QStringLiteral("flush"), path);
}

} // namespace tessary
