#pragma once

#include "app/library/TessaryScreenshotCard.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemIDs.h"
#include "app/model/LibraryRows.h"
#include "core/common/Timestamp.h"
#include "core/library/search/LibrarySearchResult.h"

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// The calendar the grid dates captures by: "Today", "Yesterday", the time shown on today's cards.
struct GridCalendar {
    std::function<Timestamp()> now;
    std::function<QTimeZone()> timeZone;
};

// What the owner of a capture grid gives it, rebuilt on every change of the owner's state and handed
// to the grid's Coordinator, which decides what that change costs. What the user asks of the grid comes
// back as the Coordinator's signals.
struct CaptureCollectionView {
    // The captures in display order; an id that occurs twice is shown twice but selected by its first.
    QList<LibraryItem> items{};
    // When set, the captures are read in place from the owner's list instead of items, so the grid holds
    // no copy that the owner would have to copy again to change one entry. The list must outlive the
    // grid's use of it, and the owner hands a new value before anything else runs whenever captures
    // join, leave or move in it; entries changed in place show on the cards configured from then on.
    const LibraryRows* sharedItems = nullptr;
    // Rows known to follow the captures that are not read yet: the grid lays them out as empty cards,
    // so it scrolls through the whole list, and fills them when a value brings their captures.
    qsizetype pendingRows = 0;
    // When given, the ids of sharedItems in order, gathered by the owner where a whole list costs the
    // main thread nothing. The object the grid was last given means the same captures in the same places.
    std::shared_ptr<const LibraryItemIDs> sharedIDs{};
    // Moves whenever the list may have changed.
    qint64 generation = 0;
    // When given, moves whenever captures may have joined, left or moved in the list: a new generation
    // under the same order generation has the same captures in the same places, and the grid refreshes
    // its cards on screen without comparing the lists.
    std::optional<qint64> orderGeneration{};
    // When it differs from the last one, the grid returns to the top.
    QStringList filter{};
    bool groupByDate = true;
    // Cards are taller during a search, to show the matched fields and the excerpt.
    bool hasSearch = false;
    // The owner's primary selection.
    std::optional<QString> selectedID{};
    // The owner's whole selection; when given, several cards can be selected.
    std::optional<QSet<QString>> selectedIDs{};
    std::function<std::optional<LibrarySearchResult>(const LibraryItem&)> match{};
    // Previews from here instead of the shared thumbnail source, when set.
    CardPreviewLoader thumbnail{};
    // The owner deletes the selected captures (deleteRequested); otherwise the delete keys do nothing.
    bool deletes = false;
    // The owner copies the primary selected capture (copyRequested); otherwise the copy keys are not taken.
    bool copies = false;
    // The owner takes captures in the Trash back (restoreRequested); otherwise their card menus do not
    // offer it.
    bool restores = false;

    class Coordinator;
};

} // namespace tessary
