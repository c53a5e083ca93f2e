// Changes of single entries: an edit or a reload of a few captures touches those entries alone, so its
// cost does not grow with the library.
#include "app/model/LibraryModel.h"

#include "core/common/Clock.h"

#include <algorithm>
#include <functional>
#include <vector>

namespace tessary {

void LibraryModel::replaceItems(const QList<LibraryItem>& replacements)
{
    const QList<LibraryItem>& current = m_catalog.items();
    const bool inPlace = std::all_of(replacements.begin(), replacements.end(), [&](const LibraryItem& item) {
        const LibraryItem& listed = current.at(m_catalog.itemIndex(item.id));
        return item.createdAt == listed.createdAt && item.fixtureStyle == listed.fixtureStyle;
    });
    if (!inPlace) {
        // An entry moves in the library order: the list is made, put in order and published whole.
        QList<LibraryItem> changed = current;
        for (const LibraryItem& item : replacements)
            changed[m_catalog.itemIndex(item.id)] = item;
        std::stable_sort(changed.begin(), changed.end(), &LibraryItem::libraryOrder);
        setItems(std::move(changed));
        return;
    }

    // The visible list refers into the items: they change where they are, the list's rows stay.
    const std::vector<bool> retitled = m_catalog.changeInPlace(replacements);

    m_visible->afterChangeInPlace(replacements, retitled);
}

} // namespace tessary
