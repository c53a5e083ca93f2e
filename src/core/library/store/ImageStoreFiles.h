#pragma once

#include <QString>

namespace tessary {

// File checks the image store's operation families share.
class ImageStoreFiles {
public:
    // Whether anything is at the path, a dangling symbolic link too.
    static bool existsWithoutFollowing(const QString& path);
    // Removes the file; one already gone is no failure. Throws SystemError otherwise.
    static void removeIfPresent(const QString& path);
};

} // namespace tessary
