#pragma once

#include <QString>

#include <optional>

namespace tessary {

// The folders a library can be placed in, read once for the model.
struct LibraryFolders {
    // The program's own data folder: $XDG_DATA_HOME/Tessary.
    QString applicationData{};
    // The user's pictures folder (xdg-user-dir PICTURES, else ~/Pictures).
    QString pictures{};
    // The synthetic library of the profiling mode; nothing in a normal run.
    std::optional<QString> fixtureRoot{};

    static LibraryFolders standard();
};

// Where the library's files, its database and the Protected folder lie.
struct LibraryLocations {
    // The user's setting that names a restored library to open in place of the default one.
    static constexpr QLatin1StringView kRestoredLibraryRootKey{"restoredLibraryRoot"};

    QString imageRoot{};
    QString databasePath{};
    // Nothing: the Protected area's own default folder.
    std::optional<QString> protectedFolder{};
    // The library lies in a folder restored from a backup, so it must exist before it is opened.
    bool restored = false;
    bool profiling = false;

    // The fixture root wins, then a restored root (a non-empty text), then the default: the library in
    // "Tessary" in the pictures folder, its database in the data folder. A restored root moves the
    // library and its database, never the Protected folder.
    static LibraryLocations resolve(const LibraryFolders& folders,
                                    const std::optional<QString>& restoredRoot);
};

} // namespace tessary
