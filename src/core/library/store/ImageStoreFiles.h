#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// File checks the image store's operation families share.
class ImageStoreFiles {
public:
    // The whole file. Throws SystemError: ENOENT when it cannot be opened, EIO when reading fails.
    static QByteArray readWholeFile(const QString& path);
    // Whether anything is at the path, a dangling symbolic link too.
    static bool existsWithoutFollowing(const QString& path);
};

} // namespace tessary
