/*
 * Derives everything a new list of items needs before it is shown. prepareItems takes the list
 * over, builds its indexes, compares it with the current list and computes the visible rows using
 * the places just built. It writes to none of its inputs and returns one self-contained result.
 */
#include "app/model/LibraryIndexes.h"

#include <algorithm>

namespace tessary {

LibraryIndexes LibraryIndexes::of(const QList<LibraryItem>& items)
{
    LibraryIndexes indexes;
    QList<SourceApplication> applications;
    for (const LibraryItem& item : items) {
        // Lists are appended with their repeats; uniqueSorted reduces them once after the loop.
        applications.append(item.sourceApplications());
        if (item.isFixture())
            ++indexes.fixtureCount;
    }
    indexes.places = LibraryItemPlaces(items);
    indexes.sourceApplications = SourceApplication::uniqueSorted(applications);
    indexes.tags = LibraryTagIndex(items);
    return indexes;
}

QList<SourceApplication> LibraryIndexes::sourceApplicationsOf(const QList<LibraryItem>& items)
{
    QList<SourceApplication> applications;
    for (const LibraryItem& item : items)
        applications.append(item.sourceApplications());
    return SourceApplication::uniqueSorted(applications);
}

bool navigationDiffers(const QList<LibraryItem>& before, const LibraryItemPlaces& beforePlaces,
                       const QList<LibraryItem>& after)
{
    // Ids are unique in a list: the sets are equal when they are as large and each of after's is
    // untrashed in before.
    qsizetype untrashed = 0;
    for (const LibraryItem& item : after) {
        if (item.trashedAt)
            continue;
        // The count catches removals, which the lookups cannot: from A and B to A alone, A is
        // found, but 1 differs from 2. An item that is new or was in the trash before already
        // returns true inside the loop. Order and other fields play no part.
        ++untrashed;
        const LibraryItem* previous = beforePlaces.find(before, item.id);
        if (!previous || previous->trashedAt)
            return true;
    }
    return untrashed != std::count_if(before.cbegin(), before.cend(),
                                      [](const LibraryItem& item) { return !item.trashedAt; });
}

PreparedItems prepareItems(QList<LibraryItem> items, const QList<LibraryItem>& current,
                           const LibraryItemPlaces& currentPlaces, const VisibleBasis& basis, Timestamp now)
{
    PreparedItems prepared;
    prepared.items = std::move(items);
    // The list must be in its final place first: the indexes, the comparison and the visible rows
    // are all made from prepared.items, and the places hold only positions in it.
    prepared.indexes = LibraryIndexes::of(prepared.items);
    prepared.navigationChanged = navigationDiffers(current, currentPlaces, prepared.items);
    prepared.visibleItems = computeVisibleItems(VisibleItemsInputs{.items = prepared.items,
                                                                   .places = prepared.indexes.places,
                                                                   .query = basis.query,
                                                                   .state = basis.state,
                                                                   .sort = basis.sort,
                                                                   .searchResults = basis.searchResults,
                                                                   .now = now,
                                                                   .timeZone = basis.timeZone,
                                                                   .loadedThrough = basis.loadedThrough});
    auto ids = std::make_shared<const LibraryItemIDs>(prepared.visibleItems);
    // Equal ids keep the pointer already shown, and the new set is dropped. With no shown ids, or
    // different ones, the new set is used.
    prepared.visibleIDs = basis.shownIDs && *basis.shownIDs == *ids ? basis.shownIDs : std::move(ids);
    return prepared;
}

} // namespace tessary
