#pragma once

#include <QString>

namespace tessary {

// Backup and restore of the whole library, and the safe path join they and every deleting or
// copying operation rely on.
class LibraryBackup {
public:
    // The location of relativePath inside root, standardised. Refuses (BackupError::invalidBackup) a
    // path that is absolute, has a ".." piece, names the root itself, or leaves the root through a
    // symbolic link. Parts of the path that do not exist yet are taken as written.
    static QString resolveRelativePath(const QString& relativePath, const QString& root);
};

} // namespace tessary
