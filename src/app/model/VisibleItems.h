#pragma once

#include "app/model/LibraryItem.h"
#include "app/model/LibraryItemPlaces.h"
#include "app/model/LibraryRows.h"
#include "core/common/Timestamp.h"
#include "core/library/search/CaptureSearchFilters.h"
#include "core/library/search/DateInterval.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/search/LibrarySearchSort.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringView>
#include <QTimeZone>

#include <array>
#include <optional>

namespace tessary {

// The sidebar sections that are not category names, in sidebar order.
inline constexpr std::array<QStringView, 7> builtInSections = {
    u"All screenshots", u"All captures", u"Screenshots", u"Recordings", u"Favorites", u"Today", u"Trash",
};

inline constexpr QStringView kAllCategories = u"All";

bool isBuiltInSection(QStringView section);

// Whether the query holds anything once white space and line breaks are trimmed from both ends.
bool hasSearchText(const QString& query);

// What the sidebar and the filter bar narrow the library to.
struct VisibleFilterState {
    QString section = QStringLiteral("All captures");
    QString category = QStringLiteral("All");
    std::optional<QString> sourceApplicationID;
    CaptureSearchFilters filters;
};

// The filter bar, the category and the source application cleared; the query and section are not here.
void resetFilters(VisibleFilterState& state, Timestamp now);

// The day that holds the moment in the time zone: its midnight up to the next one. Nothing when the
// zone gives no such day.
std::optional<DateInterval> dayInterval(Timestamp now, const QTimeZone& timeZone);

// When the calendar day next changes: the start of tomorrow, read from the zone's rules, so a day that
// crosses a daylight-saving change is still one calendar day.
std::optional<Timestamp> nextLocalMidnight(Timestamp now, const QTimeZone& timeZone);

// The section, category, source-application and filter test of one candidate. The day windows are
// computed once per pass by the caller.
bool itemMatchesSection(const LibraryItem& item, const VisibleFilterState& state,
                        const std::optional<DateInterval>& today,
                        const std::optional<DateInterval>& filterInterval);

// A capture's place in library order.
struct LibraryPlace {
    Timestamp createdAt{};
    QString id{};

    static LibraryPlace of(const LibraryItem& item) { return {item.createdAt, item.id}; }
    // Whether the item comes after this place in library order.
    bool precedes(const LibraryItem& item) const;
};

// Everything a computation of the visible list reads.
struct VisibleItemsInputs {
    // The library in library order, samples included.
    const QList<LibraryItem>& items;
    // The place of each item in items, by id.
    const LibraryItemPlaces& places;
    const QString& query;
    const VisibleFilterState& state;
    LibrarySearchSort sort;
    // The current search hits in the store's order.
    const QList<LibrarySearchResult>& searchResults;
    Timestamp now;
    const QTimeZone& timeZone;
    // Set while only the newest captures are loaded, to the last of them. The list is then the start
    // of the whole library's: nothing past that place, and nothing at all where the oldest first order
    // could put captures not loaded yet ahead of the loaded ones. A search lists its hits only when
    // items holds every one of them, and nothing until then.
    std::optional<LibraryPlace> loadedThrough{};
};

// Whether the state lists every capture outside the Trash: no section but the whole library's, no
// category, application or filter.
bool showsEveryCapture(const VisibleFilterState& state);

// Whether a list of only the newest captures begins the visible list of these inputs' whole library.
bool servesFromNewest(const QString& query, LibrarySearchSort sort);

// The filtered and ordered list the library window shows, as places in inputs.items.
LibraryRows computeVisibleItems(const VisibleItemsInputs& inputs);

// Whether computeVisibleItems lists the item, whose id inputs.places holds.
bool listsItem(const VisibleItemsInputs& inputs, const LibraryItem& item);

// The selection after the visible list changed.
struct SelectionTrim {
    // False when every selected id is still visible: nothing is to be assigned.
    bool changed = false;
    // Whether the focused capture moves; it moves to the first visible item still selected, or nothing.
    bool focusChanged = false;
    std::optional<QString> selectedID;
    QSet<QString> selectedIDs;
};

SelectionTrim trimSelection(const LibraryRows& visibleItems, const std::optional<QString>& selectedID,
                            const QSet<QString>& selectedIDs);

// The current hit of each capture; where an id arrives twice the first entry stands.
QHash<QString, LibrarySearchResult> searchMatchesByID(const QList<LibrarySearchResult>& searchResults);

// The item's hit when it was found in the item's current revision; a hit of an older revision is not
// shown on a newer one.
std::optional<LibrarySearchResult> searchMatch(const QHash<QString, LibrarySearchResult>& matchesByID,
                                               const LibraryItem& item);

} // namespace tessary
