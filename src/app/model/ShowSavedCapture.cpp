/*
 * Changes the query first and the selection last, so the old category and search text are already
 * gone when the capture with this id is selected.
 */
#include "app/model/ShowSavedCapture.h"

#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySelection.h"

namespace tessary {

void showSavedCapture(LibraryQuery& query, LibrarySelection& selection, const QString& id,
                      QStringView section, ClearedFilters cleared)
{
    query.setSection(section.toString());
    query.setCategory(kAllCategories.toString());
    query.setQuery(QString());
    if (cleared == ClearedFilters::all)
        query.resetFilters();
    if (!id.isEmpty())
        selection.setSelectedID(id);
}

} // namespace tessary
