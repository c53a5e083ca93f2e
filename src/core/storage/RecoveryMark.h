#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace tessary {

// A note in a staging folder, ".<journal>.recovering", written before one staged item is recovered and
// removed after. Found at a later start, it names an item whose recovery ended the process, so that the item
// can be set aside instead of ending every start the same way. It ends in neither ".json" nor a staged
// payload's suffix, so no recovery takes it for a leftover of its own.
class RecoveryMark {
public:
    // Marks the item made of these files in staging, its journal first. When a mark of that journal is
    // there already (one a start could not deal with), nothing is written and the item is held back.
    // A mark that cannot be written leaves the item unguarded but still recovered, as a full disk must
    // not keep the library from opening.
    RecoveryMark(QString staging, const QStringList& files);
    // Removes the mark: the item's recovery ended without ending the process.
    ~RecoveryMark();
    RecoveryMark(const RecoveryMark&) = delete;
    RecoveryMark& operator=(const RecoveryMark&) = delete;

    // An earlier mark of this item is still there; it is not to be recovered now.
    bool heldBack() const { return m_heldBack; }

    // A mark a start left behind, with the files of its item (plain names in Staging).
    struct LeftBehind {
        QString markName;
        QStringList files;
    };
    // The marks in staging, each read back; one that no longer reads names its journal alone.
    static std::vector<LeftBehind> leftBehind(const QString& staging);
    // Removes a mark once its item is dealt with, flushing the folder; best effort.
    static void clear(const QString& staging, const QString& markName);

private:
    QString m_path;
    bool m_heldBack = false;
    bool m_written = false;
};

} // namespace tessary
