// A card bound to a row of the library list: it reads its capture from the list and follows the list's
// changes of that row itself, so an edit repaints the one card without the grid laying anything out.
#include "app/library/TessaryScreenshotCard.h"

#include "app/model/LibraryList.h"

namespace tessary {

void TessaryScreenshotCard::attach(const LibraryList* list, const CardEnvironment* environment)
{
    if (list == m_list && environment == m_environment)
        return;
    disconnect(m_listChanges);
    m_row.reset();
    m_list = list;
    m_environment = environment;
    if (m_list && m_environment)
        m_listChanges = connect(m_list, &LibraryList::dataChanged, this, &TessaryScreenshotCard::rowsChanged);
    else
        reset();
}

void TessaryScreenshotCard::showRow(qsizetype row)
{
    if (!m_list || !m_environment)
        return;
    m_row = row;
    fillFromRow();
}

void TessaryScreenshotCard::leaveRow()
{
    m_row.reset();
    cancelPreview();
}

void TessaryScreenshotCard::rowsChanged(const QModelIndex& top, const QModelIndex& bottom)
{
    if (m_row && *m_row >= top.row() && *m_row <= bottom.row())
        fillFromRow();
}

void TessaryScreenshotCard::fillFromRow()
{
    if (*m_row >= m_list->rows().size()) {
        // A row not read yet.
        reset();
        return;
    }
    const LibraryItem& item = m_list->rows().at(*m_row);
    const CardEnvironment& environment = *m_environment;
    const std::optional<LibrarySearchResult> match =
        environment.match ? environment.match(item) : std::optional<LibrarySearchResult>();
    configureCard(item, match, environment.previews, environment.calendar.now(),
                  environment.calendar.timeZone());
    offerRestore(item.trashedAt && environment.restores);
}

} // namespace tessary
