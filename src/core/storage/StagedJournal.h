#pragma once

#include <QByteArray>
#include <QString>

namespace tessary {

// The journal of one staged item: the moves a save means to make, written into the staging area before
// any of the item's files moves, read back by recovery to finish the moves (or set them aside), and
// removed once the item is in place. Its text is the caller's; this is how it is read and dropped.
class StagedJournal {
public:
    // A whole journal. Throws SystemError with the real error number; a journal is small, so one over
    // kSizeLimit is not one of ours (EFBIG).
    static QByteArray read(const QString& path);
    static constexpr qint64 kSizeLimit = 1024 * 1024;
    // Removes the journal; one already gone is no failure. Throws SystemError otherwise. The folder is
    // not flushed: a journal that comes back after a power cut finds its moves made already.
    static void remove(const QString& path);
};

} // namespace tessary
