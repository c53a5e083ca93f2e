#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace tessary {

// The contents of a regular file of known bounded size, or why there are none.
struct BoundedFileRead {
    enum class Outcome {
        read,
        // Nothing is at the path.
        missing,
        // A symbolic link, folder, pipe, device or socket: never followed and never read.
        notRegularFile,
        // Longer than the limit, or of a size the file system would not tell.
        tooLarge,
    };

    Outcome outcome = Outcome::missing;
    // The whole file when read.
    QByteArray bytes;

    // Reads the regular file at path when it holds at most limit bytes. The open follows no final symbolic
    // link and never waits (a pipe with no writer, a device); the type and size are checked on the open
    // descriptor, and at most limit + 1 bytes are read so a file that grows meanwhile is caught too.
    // Throws SystemError for any other failure to open or read.
    static BoundedFileRead fromPath(const QString& path, qint64 limit);
};

} // namespace tessary
