#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

// File steps shared by the protected store's operations; internal to the store.
namespace tessary::ProtectedStoreFiles {

// The folders of the protected root.
inline const QString kItems = QStringLiteral("Items");
inline const QString kStaging = QStringLiteral("Staging");
inline const QString kAssets = QStringLiteral("Assets");
// What recovery set aside because it was never a complete commit.
inline const QString kQuarantine = QStringLiteral("Quarantine");

[[noreturn]] void invalidStore();

// Makes folder and any missing parents, each 0700 and flushed into its parent; existing folders are used
// as they are. Throws SystemError.
void createFolders(const QString& folder);

// The names in folder, or an empty list when there is no such folder. Throws SystemError otherwise.
QStringList entryNamesIfPresent(const QString& folder);

// Whether name is the temporary file of an interrupted write of the configuration or the key-check file.
bool isSetUpLeftover(QStringView name);

// Whether anything at all is at path (a dangling link too).
bool exists(const QString& path);

// Deletes one file; throws SystemError.
void removeFile(const QString& path);

} // namespace tessary::ProtectedStoreFiles
