#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// File checks the image store's operation families share.
class ImageStoreFiles {
public:
    // A whole journal. Throws SystemError with the real error number; a journal is small, so one
    // over kJournalSizeLimit is not one of ours (EFBIG).
    static QByteArray readJournal(const QString& path);
    static constexpr qint64 kJournalSizeLimit = 1024 * 1024;
    // Whether anything is at the path, a dangling symbolic link too.
    static bool existsWithoutFollowing(const QString& path);
    // Removes the file; one already gone is no failure. Throws SystemError otherwise.
    static void removeIfPresent(const QString& path);
};

} // namespace tessary
