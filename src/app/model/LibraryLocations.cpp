/*
 * Works out where a library's images, database and Protected folder lie. The base folders come
 * from the desktop's standard paths, with fixed places under the home folder when none is
 * reported. One of three layouts is then built from them by joining texts, so nothing here checks
 * that a folder exists or creates one.
 */
#include "app/model/LibraryLocations.h"

#include <QDir>
#include <QStandardPaths>

namespace tessary {

LibraryFolders LibraryFolders::standard()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    if (pictures.isEmpty())
        pictures = QDir::homePath() + QStringLiteral("/Pictures");
    return LibraryFolders{.applicationData = data + QStringLiteral("/Tessary"), .pictures = pictures};
}

LibraryLocations LibraryLocations::resolve(const LibraryFolders& folders,
                                           const std::optional<QString>& restoredRoot)
{
    if (folders.fixtureRoot) {
        // Cleaning drops a trailing slash, so "/tmp/lib/" gives "/tmp/lib" and the database path
        // "/tmp/lib/library.sqlite".
        const QString root = QDir::cleanPath(*folders.fixtureRoot);
        return LibraryLocations{.imageRoot = root,
                                .databasePath = root + QStringLiteral("/library.sqlite"),
                                .protectedFolder = root + QStringLiteral("/Protected"),
                                .profiling = true};
    }
    // An empty text counts as unset; taken as a root it would put the database at
    // "/library.sqlite".
    if (restoredRoot && !restoredRoot->isEmpty()) {
        const QString root = QDir::cleanPath(*restoredRoot);
        return LibraryLocations{
            .imageRoot = root, .databasePath = root + QStringLiteral("/library.sqlite"), .restored = true};
    }
    return LibraryLocations{.imageRoot = folders.pictures + QStringLiteral("/Tessary"),
                            .databasePath = folders.applicationData + QStringLiteral("/library.sqlite")};
}

} // namespace tessary
