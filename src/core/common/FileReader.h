#pragma once

#include "platform/posix/FileDescriptor.h"

#include <QByteArray>
#include <QString>

namespace tessary {

// Reads one file through an open descriptor, so what is checked (type, size) is the file that is
// read. Every failure is a SystemError with the system's own error number. Reading a file is never
// done by mapping it: a file truncated under a mapping kills the process.
class FileReader {
public:
    // Opens the file for reading; a folder opens too, and isFolder tells.
    explicit FileReader(const QString& path);
    ~FileReader();
    FileReader(const FileReader&) = delete;
    FileReader& operator=(const FileReader&) = delete;

    bool isFolder() const noexcept { return m_folder; }
    bool isRegularFile() const noexcept { return m_regular; }
    // The size when opened.
    qint64 size() const noexcept { return m_size; }

    // Appends up to count bytes to out; fewer only at the end of the file.
    void readInto(QByteArray& out, qint64 count);

    // The whole file, which must be a regular file of at most limit bytes: a folder fails with EISDIR,
    // another kind of file with EINVAL, a longer file with EFBIG.
    static QByteArray readAll(const QString& path, qint64 limit);

private:
    QString m_path;
    FileDescriptor m_descriptor;
    bool m_folder = false;
    bool m_regular = false;
    qint64 m_size = 0;
};

} // namespace tessary
