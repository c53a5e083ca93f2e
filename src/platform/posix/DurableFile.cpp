#include "platform/posix/DurableFile.h"

#include "platform/common/Error.h"
#include "platform/posix/FileDescriptor.h"

#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

namespace tessary {
namespace {

// The error number to report: the current one, or EIO when a failing call left none.
int currentError()
{
    return errno != 0 ? errno : EIO;
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

// Moves from onto to only when to is free. Answers 0 or the error number.
int moveWithoutReplacing(const QByteArray& from, const QByteArray& to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return 0;
    // Some file systems cannot rename without replacing; a hard link never replaces either.
    if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP)
        return currentError();
    if (::link(from.constData(), to.constData()) != 0)
        return currentError();
    ::unlink(from.constData());
    return 0;
}

} // namespace

void writeFileDurably(QByteArrayView data, const QString& path)
{
    errno = 0;
    FileDescriptor file = FileDescriptor::open(path, FileDescriptor::Access::createNew);
    if (!file.isOpen())
        throw SystemError(currentError(), QStringLiteral("create"), path);

    int failure = 0;
    QString action;
    if (!file.writeAll(data)) {
        failure = currentError();
        action = QStringLiteral("write");
    } else if (!file.sync()) {
        // fsync on Linux also empties the device's write cache, which is what a full flush asks for.
        failure = EIO;
        action = QStringLiteral("flush");
    } else if (!file.close()) {
        failure = currentError();
        action = QStringLiteral("close");
    }
    if (failure == 0)
        return;
    file = FileDescriptor();
    // The file is ours: the exclusive create made it.
    ::unlink(QFile::encodeName(path).constData());
    throw SystemError(failure, action, path);
}

void syncDirectory(const QString& folder)
{
    FileDescriptor descriptor = FileDescriptor::open(folder, FileDescriptor::Access::readFolderNoLinks);
    if (!descriptor.isOpen() || !descriptor.sync())
        throw SystemError(EIO, QStringLiteral("flush"), folder);
    if (!descriptor.close())
        throw SystemError(currentError(), QStringLiteral("close"), folder);
}

void renameDurably(const QString& from, const QString& to)
{
    errno = 0;
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0)
        throw SystemError(currentError(), QStringLiteral("rename"), from);
    syncDirectory(parentOf(to));
    syncDirectory(parentOf(from));
}

void createFileCompletely(QByteArrayView data, const QString& path, const QString& temporaryFolder)
{
    // The name of every temporary file the program writes, ".<name>.tmp-<UUID>", so that clean-ups know it.
    const QString temporary = temporaryFolder + QStringLiteral("/.") + QFileInfo(path).fileName() +
                              QStringLiteral(".tmp-") +
                              QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    writeFileDurably(data, temporary);
    errno = 0;
    const int error = moveWithoutReplacing(QFile::encodeName(temporary), QFile::encodeName(path));
    if (error != 0) {
        ::unlink(QFile::encodeName(temporary).constData());
        throw SystemError(error, QStringLiteral("create"), path);
    }
    syncDirectory(parentOf(path));
}

} // namespace tessary
