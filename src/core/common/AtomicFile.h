#pragma once

#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace tessary {

// Crash-safe file replacement: the data goes to a temporary file in the same folder, is flushed to
// disk, renamed over the target, and the folder is flushed so the rename itself survives a power cut.
// A reader sees either the old file or the complete new one, never a part.
class AtomicFile {
public:
    // Whether write flushes the folder after its rename, or leaves that to the caller so that several
    // files written into one folder share one flush.
    enum class FolderFlush { now, byCaller };

    // Throws SystemError; on failure the target is untouched and no temporary file is left.
    static void write(const QString& path, QByteArrayView data, FolderFlush folderFlush = FolderFlush::now);
    // The same for a copy of a regular file, streamed through the kernel or in chunks, never read
    // whole into memory. The new file is private to this user.
    static void copy(const QString& source, const QString& path);
    // Flushes a folder's entries (creations, renames, removals) to disk.
    static void syncDirectory(const QString& directoryPath);
    // Creates a folder with any missing parents, flushing each new entry so the folders survive a
    // power cut together with what is later written into them.
    static void createDirectories(const QString& directoryPath);
    // Moves a file within one volume and flushes the destination folder.
    static void move(const QString& from, const QString& to);
    // Moves a file within one volume; the caller flushes the destination folder when it must.
    static void rename(const QString& from, const QString& to);
    // Flushes an existing file's contents to disk.
    static void syncFile(const QString& path);

    // Whether a file name has the form of write's temporary files, ".<name>.tmp-<UUID>".
    static bool isTemporaryName(const QString& fileName);
    // Removes the temporary files in folder that writes of a process killed mid-write left behind;
    // those of writes still under way in this process are kept. Answers the names removed; one that
    // cannot be removed is left for the next time.
    static QStringList removeStaleTemporaries(const QString& folder);

    // Marks a temporary file as belonging to a write under way in this process for as long as it lives,
    // so removeStaleTemporaries leaves it alone. write holds one for its own temporary file.
    class TemporaryClaim {
    public:
        explicit TemporaryClaim(QString path);
        ~TemporaryClaim();
        TemporaryClaim(const TemporaryClaim&) = delete;
        TemporaryClaim& operator=(const TemporaryClaim&) = delete;

    private:
        QString m_path;
    };
};

} // namespace tessary
