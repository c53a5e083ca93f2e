#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemIDs.h"
#include "app/model/LibraryItemPlaces.h"
#include "app/model/LibraryTagIndex.h"
#include "app/model/VisibleItems.h"
#include "core/capture/SourceApplication.h"
#include "core/library/search/LibrarySearchResult.h"

#include <QList>
#include <QString>
#include <QTimeZone>

#include <memory>

namespace tessary {

// What the model derives from its items at every assignment of the list.
struct LibraryIndexes {
    // Every source application of every item, trashed ones and samples included.
    QList<SourceApplication> sourceApplications{};
    // The tags of the items that are neither samples nor in the trash.
    LibraryTagIndex tags{};
    int fixtureCount = 0;
    // The place of each item in the list. The ids the viewer may move to are those of the items found
    // there that are not in the trash.
    LibraryItemPlaces places{};

    static LibraryIndexes of(const QList<LibraryItem>& items);
    // The source applications of every item, on their own for a change of one item.
    static QList<SourceApplication> sourceApplicationsOf(const QList<LibraryItem>& items);
};

// What the visible list is computed from besides the items.
struct VisibleBasis {
    QString query{};
    VisibleFilterState state{};
    LibrarySearchSort sort = LibrarySearchSort::newest;
    QList<LibrarySearchResult> searchResults{};
    QTimeZone timeZone{};
    // Set for a list of only the newest captures (VisibleItemsInputs::loadedThrough).
    std::optional<LibraryPlace> loadedThrough{};
    // The ids of the visible list shown when the preparation began, when known.
    std::shared_ptr<const LibraryItemIDs> shownIDs{};
};

// A large new list with everything its publication derives, built away from the main thread so the
// publication itself only moves it into place.
struct PreparedItems {
    QList<LibraryItem> items{};
    LibraryIndexes indexes{};
    bool navigationChanged = true;
    LibraryRows visibleItems{};
    // The ids of visibleItems: basis.shownIDs itself when they are the same.
    std::shared_ptr<const LibraryItemIDs> visibleIDs{};
};

// The state a large list was prepared against away from the main thread; the prepared list is adopted
// only when none of it moved meanwhile.
struct PreparationBasis {
    qint64 itemsGeneration = 0;
    qint64 visibleBasisGeneration = 0;
    qint64 metadataGeneration = 0;
};

// What a list of the whole library is prepared from away from the main thread: the list as it is and
// what it shows, with the state to check it against when it comes back.
struct WholeListInputs {
    QList<LibraryItem> items;
    LibraryItemPlaces places;
    VisibleBasis visible;
    PreparationBasis preparation;
};

// Whether the ids of the items not in the trash differ between two lists; before with its places.
bool navigationDiffers(const QList<LibraryItem>& before, const LibraryItemPlaces& beforePlaces,
                       const QList<LibraryItem>& after);

// current: the list the new one replaces, with its places.
PreparedItems prepareItems(QList<LibraryItem> items, const QList<LibraryItem>& current,
                           const LibraryItemPlaces& currentPlaces, const VisibleBasis& basis, Timestamp now);

} // namespace tessary
