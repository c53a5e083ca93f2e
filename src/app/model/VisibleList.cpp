// The shown list after each change: gathered again whole, or told of the rows a change touched.
#include "app/model/VisibleList.h"

#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"
#include "app/model/LibrarySelection.h"
#include "core/common/Clock.h"

#include <algorithm>
#include <utility>

namespace tessary {

VisibleList::VisibleList(Parts parts)
    : m_catalog(parts.catalog)
    , m_query(parts.query)
    , m_search(parts.search)
    , m_selection(parts.selection)
    , m_clock(parts.clock)
    , m_timeZone(std::move(parts.timeZone))
{}

void VisibleList::refresh(bool clearResults, std::optional<LibraryRows> preparedVisible,
                          std::shared_ptr<const LibraryItemIDs> preparedIDs)
{
    m_search.reset(clearResults);
    recompute(std::move(preparedVisible), std::move(preparedIDs));
    m_search.start();
}

VisibleItemsInputs VisibleList::inputs(const QTimeZone& timeZone) const
{
    return VisibleItemsInputs{.items = m_catalog.items(),
                              .places = m_catalog.places(),
                              .query = m_query.query(),
                              .state = m_query.filterState(),
                              .sort = m_query.sort(),
                              .searchResults = m_search.searchResults(),
                              .now = m_clock.now(),
                              .timeZone = timeZone,
                              .loadedThrough = m_catalog.loadedThrough()};
}

void VisibleList::recompute(std::optional<LibraryRows> prepared,
                            std::shared_ptr<const LibraryItemIDs> preparedIDs)
{
    LibraryList& list = m_catalog.list();
    if (prepared) {
        list.resetEntries(std::move(*prepared), std::move(preparedIDs), pendingRows());
    } else {
        const QTimeZone timeZone = m_timeZone();
        list.resetEntries(computeVisibleItems(inputs(timeZone)), nullptr, pendingRows());
    }
    announce(true);
}

qsizetype VisibleList::pendingRows() const
{
    const std::optional<LibraryPlace>& loadedThrough = m_catalog.loadedThrough();
    if (!loadedThrough || !servesFromNewest(m_query.query(), m_query.sort()) ||
        !showsEveryCapture(m_query.filterState()))
        return 0;
    // The samples past the first page join the list with the rest.
    const QList<LibraryItem>& items = m_catalog.items();
    const qsizetype samples = std::count_if(items.cbegin(), items.cend(), [&](const LibraryItem& item) {
        return item.isFixture() && !item.trashedAt && loadedThrough->precedes(item);
    });
    return qsizetype(m_restUntrashed) + samples;
}

void VisibleList::announce(bool membershipChanged)
{
    m_catalog.announceVisibleItems();
    const QSet<QString>& selected = m_selection.selectedIDs();
    if (!membershipChanged || selected.isEmpty())
        return;
    // Usually every selected capture is still shown: that is asked of each of them, not of the list.
    const QTimeZone timeZone = m_timeZone();
    const VisibleItemsInputs shown = inputs(timeZone);
    const bool allShown = std::all_of(selected.cbegin(), selected.cend(), [&](const QString& id) {
        const LibraryItem* item = m_catalog.find(id);
        return item && listsItem(shown, *item);
    });
    if (!allShown)
        m_selection.keepShown(m_catalog.visibleItems());
}

VisibleBasis VisibleList::basis() const
{
    return VisibleBasis{.query = m_query.query(),
                        .state = m_query.filterState(),
                        .sort = m_query.sort(),
                        .searchResults = m_search.searchResults(),
                        .timeZone = m_timeZone(),
                        .loadedThrough = m_catalog.loadedThrough(),
                        .shownIDs = m_catalog.list().ids()};
}

std::optional<bool> VisibleList::replaceInPlace(const QList<LibraryItem>& replacements,
                                                const std::vector<bool>& retitled)
{
    const LibraryRows& visible = m_catalog.visibleItems();
    if (!visible.refersTo(m_catalog.items()))
        return std::nullopt;
    const QTimeZone timeZone = m_timeZone();
    const VisibleItemsInputs shown = inputs(timeZone);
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
        const bool listed = listsItem(shown, item);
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

void VisibleList::afterChangeInPlace(const QList<LibraryItem>& replacements,
                                     const std::vector<bool>& retitled)
{
    m_search.reset(false);
    if (const std::optional<bool> membershipChanged = replaceInPlace(replacements, retitled))
        announce(*membershipChanged);
    else
        recompute(std::nullopt);
    m_search.start();
}

void VisibleList::afterInsert(const LibraryItem& item, qsizetype place)
{
    m_search.reset(false);
    // A search lists the capture once the store finds it; outside one the list is in the sort's date
    // order, so the capture takes its place there as one more row.
    if (m_query.hasSearchText() || !m_catalog.visibleItems().refersTo(m_catalog.items())) {
        recompute(std::nullopt);
    } else {
        const QTimeZone timeZone = m_timeZone();
        if (listsItem(inputs(timeZone), item)) {
            const LibraryRows& visible = m_catalog.visibleItems();
            const auto row =
                std::lower_bound(visible.cbegin(), visible.cend(), item,
                                 [sort = m_query.sort()](const LibraryItem& a, const LibraryItem& b) {
                                     return LibraryItem::dateOrder(sort, a, b);
                                 });
            m_catalog.list().insertEntry(row - visible.cbegin(), place);
            announce(true);
        }
    }
    m_search.start();
}

} // namespace tessary
