/*
 * Keeps the focused capture and the set of selected ones in step: setting the focus also replaces
 * the set. Each value is stored before its signal goes out. Trimming uses the same setters under a
 * flag, so that it does not count as a choice.
 */
#include "app/model/LibrarySelection.h"

#include "app/model/VisibleItems.h"

#include <utility>

namespace tessary {

void LibrarySelection::setSelectedID(std::optional<QString> id)
{
    if (!m_trimming)
        m_openingSelected = false;
    if (m_selectedID != id) {
        m_selectedID = std::move(id);
        emit selectedIDChanged();
    }
    // Choosing the focused capture again still narrows a wider selection to it.
    setSelectedIDs(m_selectedID ? QSet<QString>{*m_selectedID} : QSet<QString>{});
}

void LibrarySelection::setSelectedIDs(QSet<QString> ids)
{
    if (!m_trimming)
        m_openingSelected = false;
    if (m_selectedIDs == ids)
        return;
    m_selectedIDs = std::move(ids);
    emit selectedIDsChanged();
}

void LibrarySelection::keepShown(const LibraryRows& visibleItems)
{
    SelectionTrim trim = trimSelection(visibleItems, m_selectedID, m_selectedIDs);
    if (!trim.changed)
        return;
    const bool trimming = std::exchange(m_trimming, true);
    if (trim.focusChanged)
        setSelectedID(std::move(trim.selectedID));
    // Must follow setSelectedID, which has just narrowed the set to the focus alone.
    setSelectedIDs(std::move(trim.selectedIDs));
    m_trimming = trimming;
}

void LibrarySelection::selectForOpening(std::optional<QString> id)
{
    setSelectedID(std::move(id));
    // Set last, because setSelectedID clears it.
    m_openingSelected = true;
}

} // namespace tessary
