#pragma once

#include "core/common/AtomicFile.h"

#include <QByteArrayView>
#include <QString>
#include <QStringList>
#include <optional>

namespace tessary {

// The folder where the files of a save wait, beside the journal that says where they go, until they are
// promoted into place; and the quarantine inside it, where recovery sets aside what it cannot use. Every
// file written here is the owner's alone and on disk before the write returns. Creating one touches no
// disk.
class StagingArea {
public:
    explicit StagingArea(QString folder);

    const QString& path() const { return m_path; }
    // The path of a plain name inside the folder.
    QString filePath(const QString& name) const;

    // Whether a folder (or a link to one) is there.
    bool isFolder() const;
    // Creates the folder with any missing parents, flushing each new entry.
    void create() const;
    // Creates the folder if needed and narrows it to mode 0700, for files that a library writes by name
    // while they grow. Refuses a link or a folder of another user (SystemError).
    void makePrivate() const;

    // The names in the folder, hidden ones too. Throws SystemError when it cannot be listed.
    QStringList names() const;
    // Whether anything is at the name, a dangling link too.
    bool contains(const QString& name) const;
    // Writes a whole file (mode 0600, flushed, renamed into place). FolderFlush::byCaller leaves the
    // folder's flush to sync, so that a journal and its payload share one.
    void write(const QString& name, QByteArrayView data, AtomicFile::FolderFlush flush) const;
    // Flushes the folder's entries.
    void sync() const;
    // Removes the temporary files that writes cut off by a crash left; answers their names.
    QStringList removeStaleTemporaries() const;

    // Something other than a folder holding the folder's name makes every save fail. It is renamed to
    // "<name> (moved aside)" (or "(moved aside 2)" and on) beside it, never replacing anything.
    struct MovedAside {
        // The new name, when it was moved.
        QString name;
        // The error number when it could not be.
        int error = 0;
    };
    // Nothing when a folder, or nothing at all, is there. Throws SystemError when the parent folder
    // cannot be flushed after the move.
    std::optional<MovedAside> moveAsideIfNotFolder() const;

    // The folder inside, where unusable journals and their payloads are kept for inspection.
    static constexpr const char* kQuarantineFolder = "Quarantine";
    QString quarantinePath() const;
    // Moves the named files that exist into the quarantine, a taken name getting ".2", ".3"... Answers why
    // it could not (those not moved stay where they are), or nothing.
    std::optional<QString> quarantine(const QStringList& names) const;

private:
    QString m_path;
};

} // namespace tessary
