#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace tessary {

class StagingArea;

// Finishing, at a later start, what interrupted saves left in a staging area. Each item (a journal and
// the files it names) is replayed under a RecoveryMark, so that an item whose recovery ends the process
// is set aside at the next start instead of ending every start the same way.
class StagingRecovery {
public:
    // The observer is told each journal's name as its replay begins, once it is marked.
    explicit StagingRecovery(const StagingArea& staging,
                             std::function<void(const QString& journalName)> observer = {});

    // The items an earlier replay never finished: those with files left are handed to setAside (their
    // journal first), and their marks cleared unless it answers false; those without are only cleared.
    void setAsideInterrupted(const std::function<bool(const QStringList& files)>& setAside) const;
    // Replays the item made of these files, its journal first, under its mark; false when an earlier mark
    // holds it back and replay was not called. The mark goes when replay returns or throws.
    bool replay(const QStringList& files, const std::function<void()>& replay) const;

private:
    const StagingArea& m_staging;
    std::function<void(const QString&)> m_observer;
};

} // namespace tessary
