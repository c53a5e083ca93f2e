/*
 * Steps through the ids that can be shown now, keeping the current id and its cached position in
 * step. The position is worked out again when the available list changes, and canMove, move and
 * positionText rely on it.
 */
#include "app/viewer/ViewerNavigation.h"

namespace tessary {

ViewerNavigation::ViewerNavigation(QString currentID, const QList<QString>& ids)
    : m_currentID(std::move(currentID))
{
    if (!ids.contains(m_currentID))
        m_itemIDs.append(m_currentID);
    m_itemIDs.append(ids);
}

void ViewerNavigation::setAvailable(QList<QString> available)
{
    m_availableIDs = std::move(available);
    locate();
}

bool ViewerNavigation::canMove(int offset) const
{
    if (!m_position)
        return false;
    // With 7 available, position 6 and offset 1 give 7, which is refused.
    const qsizetype target = *m_position + offset;
    return target >= 0 && target < m_availableIDs.size();
}

bool ViewerNavigation::move(int offset)
{
    if (!canMove(offset))
        return false;
    const qsizetype target = *m_position + offset;
    m_currentID = m_availableIDs.at(target);
    m_position = target;
    return true;
}

QString ViewerNavigation::positionText() const
{
    if (!m_position)
        return QStringLiteral("\u2014");
    return QStringLiteral("%1 of %2").arg(*m_position + 1).arg(m_availableIDs.size());
}

void ViewerNavigation::locate()
{
    // A missing capture keeps its id, so a later list that holds it restores the position.
    const qsizetype index = m_availableIDs.indexOf(m_currentID);
    m_position = index < 0 ? std::nullopt : std::optional(index);
}

} // namespace tessary
