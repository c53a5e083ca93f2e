#pragma once

#include <QByteArrayView>
#include <QString>

namespace tessary {

// Crash-safe file replacement: the data goes to a temporary file in the same folder, is flushed to
// disk, renamed over the target, and the folder is flushed so the rename itself survives a power cut.
// A reader sees either the old file or the complete new one, never a part.
class AtomicFile {
public:
    // Throws SystemError; on failure the target is untouched and no temporary file is left.
    static void write(const QString& path, QByteArrayView data);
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
};

} // namespace tessary
