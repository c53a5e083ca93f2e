#include "app/model/LibraryIndexes.h"

namespace tessary {

LibraryIndexes LibraryIndexes::of(const QList<LibraryItem>& items)
{
    LibraryIndexes indexes;
    QList<SourceApplication> applications;
    indexes.itemIndices.reserve(items.size());
    indexes.navigationIDs.reserve(items.size());
    for (qsizetype index = 0; index < items.size(); ++index) {
        const LibraryItem& item = items[index];
        applications.append(item.sourceApplications());
        if (item.isFixture())
            ++indexes.fixtureCount;
        indexes.itemIndices.insert(item.id, index);
        if (!item.trashedAt)
            indexes.navigationIDs.insert(item.id);
    }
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

PreparedItems prepareItems(QList<LibraryItem> items, const QSet<QString>& currentNavigationIDs,
                           const VisibleBasis& basis, Timestamp now)
{
    PreparedItems prepared;
    prepared.items = std::move(items);
    prepared.indexes = LibraryIndexes::of(prepared.items);
    prepared.navigationChanged = prepared.indexes.navigationIDs != currentNavigationIDs;
    prepared.visibleItems =
        computeVisibleItems(VisibleItemsInputs{.items = prepared.items,
                                               .itemIndices = prepared.indexes.itemIndices,
                                               .query = basis.query,
                                               .state = basis.state,
                                               .sort = basis.sort,
                                               .searchResults = basis.searchResults,
                                               .now = now,
                                               .timeZone = basis.timeZone,
                                               .loadedThrough = basis.loadedThrough});
    auto ids = std::make_shared<const LibraryItemIDs>(prepared.visibleItems);
    prepared.visibleIDs = basis.shownIDs && *basis.shownIDs == *ids ? basis.shownIDs : std::move(ids);
    return prepared;
}

} // namespace tessary
