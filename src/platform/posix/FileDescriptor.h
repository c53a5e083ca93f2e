#pragma once

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

namespace tessary {

// The one owner of an open file descriptor: closes it when it goes, moves but never copies. Every
// call keeps errno as the system left it, so callers can report the exact error.
class FileDescriptor {
public:
    // What a descriptor is opened for. All of them close on exec and retry an interrupted open.
    enum class Access {
        read,
        // Opening a pipe never waits for a writer; reads of a regular file ignore it.
        readNonBlocking,
        // A folder itself, to flush its entries; symbolic links are followed.
        readFolder,
        // A folder, never through a symbolic link.
        readFolderNoLinks,
        // A new file (mode 0666 less the umask); fails when something is at the path or it is a link.
        createNew,
        // The same, readable and writable by this user alone (mode 0600 whatever the umask).
        createNewPrivate,
        // A file only this user can read, emptied when present, written at its end; never a link.
        replacePrivate,
    };

    FileDescriptor() noexcept = default;
    explicit FileDescriptor(int descriptor) noexcept
        : m_descriptor(descriptor)
    {}
    FileDescriptor(FileDescriptor&& other) noexcept;
    FileDescriptor& operator=(FileDescriptor&& other) noexcept;
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor();

    // Not open on failure, with errno set.
    static FileDescriptor open(const QString& path, Access access);

    bool isOpen() const noexcept { return m_descriptor >= 0; }
    int get() const noexcept { return m_descriptor; }

    // Up to size bytes, retrying interrupted reads: the count, 0 at the end, -1 with errno on failure.
    qint64 read(char* buffer, qint64 size);
    // All of data, retrying interrupted and partial writes. Answers false with errno on failure.
    bool writeAll(QByteArrayView data);
    // One write call, unbuffered: answers the count written or -1.
    qint64 writeOnce(QByteArrayView data);
    // Flushes the contents to disk. Answers false with errno on failure.
    bool sync();
    // Starts writing the contents back without waiting for it.
    void startWriteback();
    // Closes now so a failing close can be reported: false with errno.
    bool close();

private:
    int m_descriptor = -1;
};

} // namespace tessary
