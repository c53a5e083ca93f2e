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

    m_search->reset(false);
    if (const std::optional<bool> membershipChanged = replaceVisibleItems(replacements, retitled))
        announceVisibleItems(*membershipChanged);
    else
        recomputeVisibleItems(std::nullopt);
    m_search->start();
}

std::optional<bool> LibraryModel::replaceVisibleItems(const QList<LibraryItem>& replacements,
                                                      const std::vector<bool>& retitled)
{
    const LibraryRows& visible = m_catalog.visibleItems();
    if (!visible.refersTo(m_catalog.items()))
        return std::nullopt;
    const QTimeZone timeZone = m_services.timeZone();
    const VisibleItemsInputs inputs = visibleItemsInputs(timeZone);
    // Outside a search the visible list is in the date order of the sort, so an entry whose date is
    // unchanged is found by its date; a search lists a page or a few, looked through.
    const bool dateOrdered = !m_query.hasSearchText();
    const LibrarySearchSort sort = m_query.sort();
    const auto order = [sort](const LibraryItem& a, const LibraryItem& b) {
        return LibraryItem::dateOrder(sort, a, b);
    };

    std::vector<std::pair<qsizetype, bool>> replaced;
    std::vector<qsizetype> removed;
    for (qsizetype at = 0; at < replacements.size(); ++at) {
        const LibraryItem& item = replacements.at(at);
        qsizetype first = 0;
        qsizetype count = 0;
        if (dateOrdered) {
            const auto [from, to] = std::equal_range(visible.cbegin(), visible.cend(), item, order);
            first = from - visible.cbegin();
            count = to - from;
        } else {
            for (qsizetype index = 0; index < visible.size(); ++index) {
                if (visible.at(index).id != item.id)
                    continue;
                if (count++ == 0)
                    first = index;
            }
        }
        const bool listed = listsItem(inputs, item);
        if (count > 1 || (count == 0 && listed))
            return std::nullopt;
        if (count == 1 && listed)
            replaced.emplace_back(first, retitled[size_t(at)]);
        else if (count == 1)
            removed.push_back(first);
    }
    // The list tells its views of each run of rows changed in place, then of each run taken out.
    const bool membershipChanged = !removed.empty();
    m_catalog.list().replaceEntries(std::move(replaced), std::move(removed));
    return membershipChanged;
}

} // namespace tessary
