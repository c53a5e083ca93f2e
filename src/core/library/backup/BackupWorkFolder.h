#pragma once

#include "platform/posix/ProcessFileLock.h"

#include <QLatin1StringView>
#include <QString>
#include <optional>

namespace tessary {

// The hidden folder beside the destination in which a backup or a restore builds its result, so the
// destination appears only complete, by one rename. The folder is locked (flock) for as long as this
// object lives; a folder of that name that nobody holds was left by a killed process, and the next
// backup or restore into the same parent removes it.
class BackupWorkFolder {
public:
    static constexpr QLatin1StringView kBackupPrefix{".tessary-backup-"};
    static constexpr QLatin1StringView kRestorePrefix{".tessary-restore-"};

    // A new path beside destination: prefix followed by a new upper-case UUID.
    static QString pathBeside(const QString& destination, QLatin1StringView prefix);

    // Creates the folder with any missing parents and takes its lock. Throws SystemError; nothing is
    // left behind then.
    explicit BackupWorkFolder(QString path);
    // Removes whatever is still at the path (nothing after a successful move), ignoring errors.
    ~BackupWorkFolder();
    BackupWorkFolder(const BackupWorkFolder&) = delete;
    BackupWorkFolder& operator=(const BackupWorkFolder&) = delete;

    const QString& path() const { return m_path; }

    // Copies a regular file to a new file target (its folders created) and starts writing it to disk;
    // moveTo waits until it is there.
    static void copyFile(const QString& source, const QString& target);
    // Flushes every file and folder below and the folder itself, then renames it to destination, which must
    // not exist (a folder created there meanwhile is never replaced: BackupError::destinationExists),
    // and flushes the destination's parent.
    void moveTo(const QString& destination);

    // Removes, in parent, every backup or restore work folder that no live run holds.
    static void removeLeftovers(const QString& parent);
    // Deletes a folder and everything in it, never following a symbolic link; errors are ignored.
    static void remove(const QString& path);

    // The SHA-256 text of a regular file; anything else (a folder, a pipe) is a SystemError, so a
    // crafted entry cannot block the reader.
    static QString regularFileDigest(const QString& path);
    // The size of a regular file, 0 for anything else that exists. Throws SystemError.
    static qint64 fileSize(const QString& path);

    // The absolute, standardised form of a destination path.
    static QString absolutePath(const QString& path);

private:
    QString m_path;
    std::optional<ProcessFileLock> m_lock;
};

} // namespace tessary
