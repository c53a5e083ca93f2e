#pragma once

#include <QString>
#include <QStringView>

namespace tessary {

class LibraryQuery;
class LibrarySelection;

// What showing a saved capture clears besides the search text and the category: imports, which may bring
// in captures of any date and source, clear the filter bar and the source application too.
enum class ClearedFilters { category, all };

// Shows a capture this program just saved or imported: the section, with the search text and the
// filters cleared so nothing hides it, and the capture selected (the selection stays as it is for an
// empty id).
void showSavedCapture(LibraryQuery& query, LibrarySelection& selection, const QString& id,
                      QStringView section, ClearedFilters cleared = ClearedFilters::category);

} // namespace tessary
