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
    const bool inPlace = std::all_of(replacements.begin(), replacements.end(), [&](const LibraryItem& item) {
        const LibraryItem& current = m_items.at(m_places.indexOf(m_items, item.id));
        return item.createdAt == current.createdAt && item.fixtureStyle == current.fixtureStyle;
    });
    if (!inPlace) {
        // An entry moves in the library order: the list is made, put in order and published whole.
        QList<LibraryItem> items = m_items;
        for (const LibraryItem& item : replacements)
            items[m_places.indexOf(m_items, item.id)] = item;
        std::stable_sort(items.begin(), items.end(), &LibraryItem::libraryOrder);
        setItems(std::move(items));
        return;
    }

    bool applicationsChanged = false;
    bool navigationChanged = false;
    std::vector<bool> retitled;
    retitled.reserve(size_t(replacements.size()));
    // The visible list refers into the items: they change where they are, the list's rows stay.
    m_list.changeItems(m_items, [&] {
        for (const LibraryItem& item : replacements) {
            const qsizetype index = m_places.indexOf(m_items, item.id);
            LibraryItem& current = m_items[index];
            const bool trashChanged = item.trashedAt.has_value() != current.trashedAt.has_value();
            const QStringList previousTags = LibraryTagIndex::countedTags(current);
            if (item.captureSource != current.captureSource || item.analysis != current.analysis)
                applicationsChanged = true;
            // The item keeps its place and id: the places stay, and navigation follows the item.
            if (trashChanged)
                navigationChanged = true;
            retitled.push_back(item.title != current.title);
            current = item;
            if (!m_loadedThrough)
                m_tags.replace(m_items, index, previousTags);
        }
    });
    if (applicationsChanged)
        m_sourceApplications = LibraryIndexes::sourceApplicationsOf(m_items);
    if (navigationChanged)
        ++m_navigationGeneration;
    ++m_itemsGeneration;
    emit itemsChanged();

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
    const LibraryRows& visible = m_list.rows();
    if (!visible.refersTo(m_items))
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
    m_list.replaceEntries(std::move(replaced), std::move(removed));
    return membershipChanged;
}

} // namespace tessary
