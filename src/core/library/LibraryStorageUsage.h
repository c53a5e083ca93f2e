#pragma once

#include <QString>
#include <QtGlobal>

namespace tessary {

// One file the database names, as the storage report lists it.
struct LibraryAsset {
    QString path; // relative to the library folder
    bool trashed = false;
    // An edited revision that is not its item's active one; never a poster.
    bool previousEdit = false;
};

// How many bytes the library's files take. A file can count in both parts (a superseded edit of a
// trashed item); both are parts of the total.
struct LibraryStorageUsage {
    // Every revision file and poster the database names, and the database with its "-wal" and "-shm".
    qint64 totalBytes = 0;
    qint64 trashBytes = 0;
    qint64 previousEditBytes = 0;

    friend bool operator==(const LibraryStorageUsage&, const LibraryStorageUsage&) = default;
};

} // namespace tessary
