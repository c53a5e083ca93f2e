#pragma once

#include <QJsonValue>
#include <QString>

#include <optional>

namespace tessary {

// A watched folder as it is kept between runs: its path with every symbolic link resolved, and the
// device and file number it had, so a folder replaced or remounted at the same path is not taken for it.
struct FolderBookmark {
    QString path{};
    quint64 device = 0;
    std::optional<quint64> fileNumber{};

    // The folder at path as it is now. Throws SystemError when it cannot be read or is not a folder.
    static FolderBookmark of(const QString& path);
    // A stored bookmark; none when the value is not one.
    static std::optional<FolderBookmark> fromJson(const QJsonValue& value);
    QJsonValue toJson() const;

    // The folder's path while the same folder is still there; throws WatchedFolderError folderMoved when
    // it is gone or another folder is in its place.
    QString resolve() const;
};

// Whether two paths lead to the same place once their symbolic links are resolved.
bool sameFolder(const QString& a, const QString& b);

} // namespace tessary
