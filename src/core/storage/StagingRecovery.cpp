#include "core/storage/StagingRecovery.h"

#include "core/storage/RecoveryMark.h"
#include "core/storage/StagingArea.h"

#include <algorithm>

namespace tessary {

StagingRecovery::StagingRecovery(const StagingArea& staging, std::function<void(const QString&)> observer)
    : m_staging(staging)
    , m_observer(std::move(observer))
{}

void StagingRecovery::setAsideInterrupted(const std::function<bool(const QStringList&)>& setAside) const
{
    if (!m_staging.isFolder())
        return;
    for (const RecoveryMark::LeftBehind& mark : RecoveryMark::leftBehind(m_staging.path())) {
        // A mark outlives its item only when the process ended between the two.
        const bool left = std::any_of(mark.files.begin(), mark.files.end(),
                                      [&](const QString& name) { return m_staging.contains(name); });
        // Tried again at every start, the item would end every start: it stays held back by its mark
        // until it can be moved.
        if (left && !setAside(mark.files))
            continue;
        RecoveryMark::clear(m_staging.path(), mark.markName);
    }
}

bool StagingRecovery::replay(const QStringList& files, const std::function<void()>& replay) const
{
    const RecoveryMark mark(m_staging.path(), files);
    if (mark.heldBack())
        return false;
    if (m_observer)
        m_observer(files.first());
    replay();
    return true;
}

} // namespace tessary
