#include "core/library/backup/BackupWorkFolder.h"

#include "core/common/AtomicFile.h"
#include "core/common/Uuid.h"
#include "core/image/FileDigest.h"
#include "core/library/backup/BackupError.h"
#include "platform/common/Error.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tessary {
namespace {

constexpr size_t kCopyChunk = 1024 * 1024;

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
    int close() { return ::close(std::exchange(m_fd, -1)); }

private:
    int m_fd;
};

int openRetrying(const QByteArray& path, int flags, mode_t mode = 0)
{
    int fd = -1;
    do {
        fd = ::open(path.constData(), flags, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

void writeAll(int fd, const char* data, size_t size, const QString& path)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(errno, QStringLiteral("write"), path);
        }
        data += written;
        size -= static_cast<size_t>(written);
    }
}

// Plain reads and writes, for file systems whose kernel copy does not reach across.
void copyByReading(int in, int out, const QString& source, const QString& target)
{
    const auto buffer = std::make_unique<char[]>(kCopyChunk);
    for (;;) {
        const ssize_t count = ::read(in, buffer.get(), kCopyChunk);
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw SystemError(errno, QStringLiteral("read"), source);
        }
        if (count == 0)
            return;
        writeAll(out, buffer.get(), static_cast<size_t>(count), target);
    }
}

bool isWorkFolderName(const QString& name)
{
    for (const QLatin1StringView prefix :
         {BackupWorkFolder::kBackupPrefix, BackupWorkFolder::kRestorePrefix}) {
        if (name.startsWith(prefix) && Uuid::isCanonicalText(QStringView(name).sliced(prefix.size())))
            return true;
    }
    return false;
}

} // namespace

QString BackupWorkFolder::absolutePath(const QString& path)
{
    return QDir::cleanPath(QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path));
}

QString BackupWorkFolder::pathBeside(const QString& destination, QLatin1StringView prefix)
{
    const QString parent = QFileInfo(absolutePath(destination)).absolutePath();
    return QDir(parent).filePath(prefix + Uuid::newText());
}

BackupWorkFolder::BackupWorkFolder(QString path)
    : m_path(std::move(path))
{
    const QString parent = QFileInfo(m_path).absolutePath();
    AtomicFile::createDirectories(parent);
    const QByteArray encoded = QFile::encodeName(m_path);
    if (::mkdir(encoded.constData(), 0777) != 0)
        throw SystemError(errno, QStringLiteral("create the folder"), m_path);
    m_lock = openRetrying(encoded, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A run cleaning up leftovers may have taken the new folder in the moment before the lock.
    if (m_lock < 0 || ::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        remove(m_path);
        throw SystemError(error, QStringLiteral("create the folder"), m_path);
    }
}

BackupWorkFolder::~BackupWorkFolder()
{
    remove(m_path);
    if (m_lock >= 0)
        ::close(m_lock);
}

void BackupWorkFolder::remove(const QString& path)
{
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::path(QFile::encodeName(path).toStdString()), ignored);
}

void BackupWorkFolder::removeLeftovers(const QString& parent)
{
    const QByteArray encodedParent = QFile::encodeName(parent);
    const std::unique_ptr<DIR, int (*)(DIR*)> folder(::opendir(encodedParent.constData()), &::closedir);
    if (!folder)
        return;
    QStringList leftovers;
    while (const dirent* entry = ::readdir(folder.get())) {
        const QString name = QFile::decodeName(entry->d_name);
        if (isWorkFolderName(name))
            leftovers.append(QDir(parent).filePath(name));
    }
    for (const QString& path : std::as_const(leftovers)) {
        // O_NOFOLLOW: a link of that name is not ours and leads elsewhere.
        Descriptor lock(
            openRetrying(QFile::encodeName(path), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (lock.get() >= 0 && ::flock(lock.get(), LOCK_EX | LOCK_NB) == 0)
            remove(path);
    }
}

void BackupWorkFolder::copyFile(const QString& source, const QString& target)
{
    AtomicFile::createDirectories(QFileInfo(target).absolutePath());
    // O_NONBLOCK so a pipe in the source's place cannot hold the open; it changes nothing for files.
    Descriptor in(openRetrying(QFile::encodeName(source), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (in.get() < 0)
        throw SystemError(errno, QStringLiteral("open"), source);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0)
        throw SystemError(errno, QStringLiteral("read"), source);
    if (!S_ISREG(info.st_mode))
        throw SystemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, QStringLiteral("read"), source);

    Descriptor out(
        openRetrying(QFile::encodeName(target), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (out.get() < 0)
        throw SystemError(errno, QStringLiteral("create"), target);
    bool kernelCopy = true;
    while (kernelCopy) {
        const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            break;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw SystemError(errno, QStringLiteral("copy"), source);
        // The file offsets stand after what was copied, so plain reads go on from there.
        kernelCopy = false;
        copyByReading(in.get(), out.get(), source, target);
    }
    // Writeback starts now and runs while the copy is read back; moveTo waits for it with fsync.
    ::sync_file_range(out.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
    if (out.close() != 0)
        throw SystemError(errno, QStringLiteral("close"), target);
}

void BackupWorkFolder::moveTo(const QString& destination)
{
    QStringList folders;
    QDirIterator it(m_path, QDir::Dirs | QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (it.fileInfo().isDir())
            folders.append(path);
        else
            AtomicFile::syncFile(path);
    }
    folders.append(m_path);
    for (const QString& folder : std::as_const(folders))
        AtomicFile::syncDirectory(folder);

    const QString target = absolutePath(destination);
    if (::renameat2(AT_FDCWD, QFile::encodeName(m_path).constData(), AT_FDCWD,
                    QFile::encodeName(target).constData(), RENAME_NOREPLACE) != 0) {
        if (errno == EEXIST)
            throw BackupError(BackupError::Code::destinationExists);
        throw SystemError(errno, QStringLiteral("move"), m_path);
    }
    AtomicFile::syncDirectory(QFileInfo(target).absolutePath());
}

QString BackupWorkFolder::regularFileDigest(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw SystemError(errno, QStringLiteral("open"), path);
    if (!S_ISREG(info.st_mode))
        throw SystemError(S_ISDIR(info.st_mode) ? EISDIR : EINVAL, QStringLiteral("read"), path);
    return fileSHA256Hex(path);
}

qint64 BackupWorkFolder::fileSize(const QString& path)
{
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        throw SystemError(errno, QStringLiteral("read the size of"), path);
    return S_ISREG(info.st_mode) ? static_cast<qint64>(info.st_size) : 0;
}

} // namespace tessary
