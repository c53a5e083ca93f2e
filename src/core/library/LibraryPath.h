#pragma once

#include <QString>

namespace tessary {

// The safe join of a stored relative path with a library (or backup) folder, which every deleting,
// copying or reading operation on a stored path relies on.
class LibraryPath {
public:
    // The location of relativePath inside root, standardised. Refuses (LibraryPathError::unsafePath) a
    // path that is absolute, has a ".." piece, names the root itself, or leaves the root through a
    // symbolic link. Parts of the path that do not exist yet are taken as written.
    static QString resolveRelativePath(const QString& relativePath, const QString& root);
};

} // namespace tessary
