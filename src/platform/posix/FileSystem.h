#pragma once

#include "platform/posix/FileDescriptor.h"

#include <QString>
#include <QStringList>
#include <optional>

// The file-system calls the rest of the program makes on paths. Calls that answer an error number answer
// 0 on success; the others throw SystemError carrying errno.
namespace tessary::FileSystem {

enum class FileKind { regular, folder, symbolicLink, other };
enum class Links { follow, noFollow };

struct FileStatus {
    FileKind kind = FileKind::other;
    qint64 size = 0;
    // The device number, and the file's number on it when the file system tells.
    quint64 device = 0;
    std::optional<quint64> fileNumber;
    // Seconds since the epoch, each when the file system records it.
    std::optional<double> modified;
    std::optional<double> created;
};

// The status of what is at path, or the error number when it cannot be read.
struct StatusResult {
    int error = 0;
    FileStatus status;
};
StatusResult status(const QString& path, Links links);
// The status of the file an open descriptor refers to.
StatusResult status(const FileDescriptor& descriptor);
// Whether anything is at the path, a dangling symbolic link too.
bool existsWithoutFollowing(const QString& path);

// Removes a file or a symbolic link (never its target). Answers the error number.
int removeFile(const QString& path);
// Creates one folder only this user can enter (mode 0700 less the umask). Answers the error number.
int makeFolder(const QString& path);
// Takes group and other access away from an existing folder or regular file this user owns (a symbolic
// link is followed or left alone); anything else, or nothing at the path, is left alone. Answers the
// error number.
int narrowToOwner(const QString& path, Links links);
// Makes path an empty regular file only this user can read or write (mode 0600, whatever the umask or the
// mode of a file already there), for a library that opens files by name and would create them readable by
// everyone. Never through a symbolic link. Throws SystemError(errno, "create", path).
void createPrivateFile(const QString& path);
// Renames within one volume, replacing what is at to. Answers the error number.
int rename(const QString& from, const QString& to);
// Renames within one volume, never replacing anything: EEXIST when to is taken.
int renameWithoutReplacing(const QString& from, const QString& to);
// The target a symbolic link holds, or nullopt (errno set) when path cannot be read as one.
std::optional<QString> readSymbolicLink(const QString& path);

// The names in a folder, "." and ".." left out. Throws SystemError(errno, "list", folder).
QStringList entryNames(const QString& folder);

// Copies a regular file's contents to a new private file at target (never replacing anything), in the
// kernel where the file systems allow. Throws SystemError; the writeback of the copy is started, not
// awaited.
void copyToNewFile(const QString& source, const QString& target);

// Bytes available to this user on the volume holding an existing path, or nullopt when the volume does
// not say. Throws SystemError(errno, "read the free space of", path).
std::optional<qint64> availableBytes(const QString& existingPath);

// The effective user id of this process.
long currentUserId();

} // namespace tessary::FileSystem
