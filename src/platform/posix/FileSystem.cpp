/*
 * Wraps Linux file-system calls for callers that hold Qt strings, and keeps no state between
 * calls. Both status overloads end in statusAt, which copyToNewFile relies on to judge the source
 * it has already opened. Failures leave either as a returned errno value or as a SystemError built
 * from errno, a short verb and the path, so errno has to be read before another call can change
 * it.
 */
#include "platform/posix/FileSystem.h"

#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"

#include <QFile>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <fcntl.h>
#include <limits>
#include <memory>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <dirent.h>

namespace tessary::FileSystem {
namespace {

constexpr qint64 kCopyChunk = 1024 * 1024;

double secondsOf(const struct statx_timestamp& time)
{
    // A double near 1.7 billion seconds resolves about a quarter of a microsecond, so the last
    // nanosecond digits are rounded away.
    return double(time.tv_sec) + double(time.tv_nsec) / 1e9;
}

FileKind kindOf(unsigned mode)
{
    // The S_IS macros compare only the type bits, so the permission bits need no masking first.
    if (S_ISREG(mode))
        return FileKind::regular;
    if (S_ISDIR(mode))
        return FileKind::folder;
    if (S_ISLNK(mode))
        return FileKind::symbolicLink;
    return FileKind::other;
}

// Plain reads and writes, for file systems whose kernel copy does not reach across.
void copyByReading(FileDescriptor& in, FileDescriptor& out, const QString& source, const QString& target)
{
    const auto buffer = std::make_unique<char[]>(kCopyChunk);
    for (;;) {
        const qint64 count = in.read(buffer.get(), kCopyChunk);
        if (count < 0)
            throw SystemError(errno, QStringLiteral("read"), source);
        if (count == 0)
            return;
        // writeAll takes the whole count or fails, so the next read can reuse the buffer.
        if (!out.writeAll(QByteArrayView(buffer.get(), count)))
            throw SystemError(errno, QStringLiteral("write"), target);
    }
}

StatusResult statusAt(int folder, const QByteArray& path, int flags)
{
    // The kernel sets stx_mask to the fields it really filled in. The tests below keep a missing
    // time or file number as nullopt instead of passing on a zero, while a missing size becomes 0.
    struct statx attributes {};
    if (::statx(folder, path.constData(), flags, STATX_BASIC_STATS | STATX_BTIME, &attributes) != 0)
        return {.error = errno, .status = {}};
    StatusResult result;
    FileStatus& status = result.status;
    status.kind = kindOf(attributes.stx_mode);
    status.size = (attributes.stx_mask & STATX_SIZE) ? qint64(attributes.stx_size) : 0;
    status.device = quint64(makedev(attributes.stx_dev_major, attributes.stx_dev_minor));
    if (attributes.stx_mask & STATX_INO)
        status.fileNumber = attributes.stx_ino;
    if (attributes.stx_mask & STATX_MTIME)
        status.modified = secondsOf(attributes.stx_mtime);
    if (attributes.stx_mask & STATX_BTIME)
        status.created = secondsOf(attributes.stx_btime);
    return result;
}

} // namespace

StatusResult status(const QString& path, Links links)
{
    const int flags = links == Links::noFollow ? AT_SYMLINK_NOFOLLOW : 0;
    return statusAt(AT_FDCWD, QFile::encodeName(path), flags);
}

StatusResult status(const FileDescriptor& descriptor)
{
    // AT_EMPTY_PATH makes statx describe the descriptor itself, so the answer holds even when the
    // file has since been renamed.
    return statusAt(descriptor.get(), QByteArray(""), AT_EMPTY_PATH);
}

void copyToNewFile(const QString& source, const QString& target)
{
    // Non-blocking so a pipe in the source's place cannot hold the open; it changes nothing for files.
    FileDescriptor in = FileDescriptor::open(source, FileDescriptor::Access::readNonBlocking);
    if (!in.isOpen())
        throw SystemError(errno, QStringLiteral("open"), source);
    // Asking the descriptor, not the path, makes the file that is checked the same one that is
    // copied.
    const StatusResult opened = status(in);
    if (opened.error != 0)
        throw SystemError(opened.error, QStringLiteral("read"), source);
    // A folder reports EISDIR; a pipe, socket or device reports EINVAL.
    if (opened.status.kind != FileKind::regular)
        throw SystemError(opened.status.kind == FileKind::folder ? EISDIR : EINVAL, QStringLiteral("read"),
                          source);

    // Created only after the source has passed its checks, so a refused source leaves no target
    // behind.
    FileDescriptor out = FileDescriptor::open(target, FileDescriptor::Access::createNew);
    if (!out.isOpen())
        throw SystemError(errno, QStringLiteral("create"), target);
    bool kernelCopy = true;
    while (kernelCopy) {
        // Null offsets make the kernel use and advance both descriptors' own positions. Each call
        // copies at most 1 GiB, so a 2.5 GiB file needs at least three calls, and a last one
        // answering 0 ends the loop.
        const ssize_t copied = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
        if (copied > 0)
            continue;
        if (copied == 0)
            break;
        if (errno == EINTR)
            continue;
        // These four errors mean that the kernel copy is not available for this pair of files,
        // which plain reads can still handle; any other error is a real failure.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            throw SystemError(errno, QStringLiteral("copy"), source);
        // The file offsets stand after what was copied, so plain reads go on from there.
        kernelCopy = false;
        copyByReading(in, out, source, target);
    }
    // Needs the open descriptor, so it comes before the close.
    out.startWriteback();
    // Some file systems report a failed write only at close, so the copy counts as done only after
    // this succeeds.
    if (!out.close())
        throw SystemError(errno, QStringLiteral("close"), target);
}

bool existsWithoutFollowing(const QString& path)
{
    // Any lstat failure answers false, also one caused by a parent folder that cannot be searched.
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

int removeFile(const QString& path)
{
    // errno is read within the same expression, before the temporary encoded name is freed.
    return ::unlink(QFile::encodeName(path).constData()) == 0 ? 0 : errno;
}

int makeFolder(const QString& path)
{
    return ::mkdir(QFile::encodeName(path).constData(), 0700) == 0 ? 0 : errno;
}

void createPrivateFile(const QString& path)
{
    const FileDescriptor file = FileDescriptor::open(path, FileDescriptor::Access::replacePrivate);
    // The mode given to an open applies only to a file it creates, so fchmod sets 0600 on one that
    // was already there. The second test runs only when the open succeeded, so errno belongs to
    // whichever call failed.
    if (!file.isOpen() || ::fchmod(file.get(), 0600) != 0)
        throw SystemError(errno, QStringLiteral("create"), path);
}

int narrowToOwner(const QString& path, Links links)
{
    const QByteArray encoded = QFile::encodeName(path);
    struct stat info {};
    if ((links == Links::follow ? ::stat(encoded.constData(), &info) : ::lstat(encoded.constData(), &info)) !=
        0)
        return errno == ENOENT ? 0 : errno;
    // Keeps the set-id and sticky bits along with the permissions, so that chmod below preserves
    // them: 0755 becomes 0700, and 01777 becomes 01700.
    const mode_t mode = info.st_mode & 07777;
    // Under noFollow, lstat reports a link as neither folder nor regular file, so a link returns
    // here untouched. A mode without group or other bits needs no chmod.
    if (info.st_uid != ::geteuid() || !(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode)) ||
        (mode & (S_IRWXG | S_IRWXO)) == 0)
        return 0;
    return ::chmod(encoded.constData(), mode & ~(S_IRWXG | S_IRWXO)) == 0 ? 0 : errno;
}

int rename(const QString& from, const QString& to)
{
    return ::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0 ? 0 : errno;
}

int renameWithoutReplacing(const QString& from, const QString& to)
{
    // The kernel tests for an existing target and renames in one step, so no other process can
    // take the name in between.
    return ::renameat2(AT_FDCWD, QFile::encodeName(from).constData(), AT_FDCWD,
                       QFile::encodeName(to).constData(), RENAME_NOREPLACE) == 0
               ? 0
               : errno;
}

std::optional<QString> readSymbolicLink(const QString& path)
{
    QByteArray target(PATH_MAX, '\0');
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target.data(), target.size());
    if (length < 0)
        return std::nullopt;
    // readlink writes no terminating zero; its count alone marks where the target ends.
    target.resize(length);
    return QFile::decodeName(target);
}

QStringList entryNames(const QString& folder)
{
    // closedir runs on each way out, the throws included; unique_ptr skips it when opendir gave
    // null.
    const std::unique_ptr<DIR, int (*)(DIR*)> directory(::opendir(QFile::encodeName(folder).constData()),
                                                        &::closedir);
    if (!directory)
        throw SystemError(errno, QStringLiteral("list"), folder);
    QStringList names;
    for (;;) {
        // readdir answers null both at the end and on failure, and only errno tells them apart. It
        // is cleared on every pass because decoding and appending names may set it.
        errno = 0;
        const dirent* entry = ::readdir(directory.get());
        if (!entry) {
            if (errno != 0)
                throw SystemError(errno, QStringLiteral("list"), folder);
            return names;
        }
        // The entry may be overwritten by the next readdir, so its name is copied out now.
        const QString name = QFile::decodeName(entry->d_name);
        if (name != QLatin1String(".") && name != QLatin1String(".."))
            names.append(name);
    }
}

std::optional<qint64> availableBytes(const QString& existingPath)
{
    struct statvfs volume {};
    if (::statvfs(QFile::encodeName(existingPath).constData(), &volume) != 0)
        throw SystemError(errno, QStringLiteral("read the free space of"), existingPath);
    if (volume.f_frsize == 0 && volume.f_bsize == 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize; f_bsize stands in when that is zero. With 1000 units of
    // 4096 bytes the answer is 4096000.
    const unsigned long unit = volume.f_frsize ? volume.f_frsize : volume.f_bsize;
    // The product of two 64-bit values can exceed 64 bits, so it is formed in 128 and then capped
    // at the largest qint64 instead of wrapping.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(volume.f_bavail) * unit;
    return bytes > static_cast<unsigned __int128>(std::numeric_limits<qint64>::max())
               ? std::numeric_limits<qint64>::max()
               : static_cast<qint64>(bytes);
}

long currentUserId()
{
    return static_cast<long>(::geteuid());
}

} // namespace tessary::FileSystem
