/*
 * Works out which captures the library window lists and in what order, keeping no state between
 * calls: the moment, the time zone and the search hits all come in with the inputs.
 * computeVisibleItems gathers candidates, drops those that itemMatchesSection refuses, orders the
 * rest and returns their places in the item list. listsItem gives the same verdict for a single
 * item without building a list, and VisibleList updates rows by it, so a rule changed in one must
 * change in the other. trimSelection then cuts a selection down to such a list.
 */
#include "app/model/VisibleItems.h"

#include "core/library/search/LibrarySearchQuery.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <vector>

namespace tessary {
namespace {

bool hasSourceApplication(const LibraryItem& item, const QString& applicationID)
{
    const QList<SourceApplication> applications = item.sourceApplications();
    return std::any_of(applications.begin(), applications.end(), [&](const SourceApplication& application) {
        return application.id() == applicationID;
    });
}

// A hit of an earlier revision is stale until the search runs again.
bool hitOfCurrentRevision(const LibraryItem& item, const LibrarySearchResult& result)
{
    return item.revisionID == result.revisionID();
}

bool sampleMatches(const LibrarySearchQuery& query, const LibraryItem& item)
{
    const QString none;
    return item.isFixture() && query.matches(item.title, item.text, none, none, none, none);
}

// Search hits joined to their items through the id map, then the samples the query finds in their own
// title and text. Captures the store did not return are not candidates.
std::vector<const LibraryItem*> searchCandidates(const VisibleItemsInputs& inputs)
{
    std::vector<const LibraryItem*> candidates;
    candidates.reserve(size_t(inputs.searchResults.size()));
    // Hits keep the store's order, which a sort by relevance relies on later. Repeated ids are not
    // merged: two current hits for one id give two rows, and VisibleList::replaceInPlace answers
    // such a list with a full recompute.
    for (const LibrarySearchResult& result : inputs.searchResults) {
        const LibraryItem* item = inputs.places.find(inputs.items, result.id());
        if (item && hitOfCurrentRevision(*item, result))
            candidates.push_back(item);
    }
    const LibrarySearchQuery query(inputs.query);
    for (const LibraryItem& item : inputs.items) {
        if (sampleMatches(query, item))
            candidates.push_back(&item);
    }
    return candidates;
}

// Whether the items hold every hit, so a list of only some captures can list the search whole.
bool holdsEveryHit(const VisibleItemsInputs& inputs)
{
    // No hits at all counts as holding every hit, so a search that found nothing can still list
    // matching samples. Revisions are not compared here: a stale hit whose item is loaded counts
    // as held, and searchCandidates drops it later.
    return std::all_of(
        inputs.searchResults.begin(), inputs.searchResults.end(),
        [&](const LibrarySearchResult& result) { return inputs.places.contains(inputs.items, result.id()); });
}

// Whether a list of only the newest captures cannot list the item's place in these inputs' list: past the
// loaded ones, or in an order that could put captures not loaded yet ahead of it. A search lists its hits,
// wherever they lie, once all of them are loaded.
bool beyondLoaded(const VisibleItemsInputs& inputs, const LibraryItem* item)
{
    if (!inputs.loadedThrough)
        return false;
    if (hasSearchText(inputs.query))
        return !holdsEveryHit(inputs);
    // The item is null when computeVisibleItems asks about the list as a whole; only the sort
    // order decides then.
    return inputs.sort == LibrarySearchSort::oldest || (item && inputs.loadedThrough->precedes(*item));
}

} // namespace

bool LibraryPlace::precedes(const LibraryItem& item) const
{
    // Newest first, equal times by ascending id. For a place at 10:00 with id "b", an item at
    // 09:59 or one at 10:00 with id "c" comes after it, while "a" at 10:00 and "b" itself do not.
    if (createdAt != item.createdAt)
        return createdAt > item.createdAt;
    return id < item.id;
}

// VisibleList::pendingRows adds a plain count of untrashed captures when this holds, so a new kind
// of filter must be tested here too, or the list would expect rows that the filter hides.
bool showsEveryCapture(const VisibleFilterState& state)
{
    const CaptureSearchFilters& filters = state.filters;
    return (state.section == u"All captures" || state.section == u"All screenshots") &&
           state.category == kAllCategories && !state.sourceApplicationID &&
           filters.datePreset == CaptureDatePreset::anyTime && !filters.mediaKind && filters.tags.isEmpty() &&
           !filters.favoritesOnly;
}

bool servesFromNewest(const QString& query, LibrarySearchSort sort)
{
    return !hasSearchText(query) && sort != LibrarySearchSort::oldest;
}

bool isBuiltInSection(QStringView section)
{
    return std::find(builtInSections.begin(), builtInSections.end(), section) != builtInSections.end();
}

bool hasSearchText(const QString& query)
{
    return !query.trimmed().isEmpty();
}

void resetFilters(VisibleFilterState& state, Timestamp now)
{
    state.filters = CaptureSearchFilters(now);
    state.category = kAllCategories.toString();
    state.sourceApplicationID.reset();
}

std::optional<DateInterval> dayInterval(Timestamp now, const QTimeZone& timeZone)
{
    const QDate day = now.toDateTime().toTimeZone(timeZone).date();
    if (!day.isValid())
        return std::nullopt;
    const QDateTime start = day.startOfDay(timeZone);
    // The end is the start of the next date, not 24 hours later: on a day whose clocks go forward
    // one hour the interval is 23 hours long.
    const QDateTime end = day.addDays(1).startOfDay(timeZone);
    if (!start.isValid() || !end.isValid())
        return std::nullopt;
    return DateInterval{Timestamp::fromDateTime(start), Timestamp::fromDateTime(end)};
}

std::optional<Timestamp> nextLocalMidnight(Timestamp now, const QTimeZone& timeZone)
{
    const std::optional<DateInterval> today = dayInterval(now, timeZone);
    if (!today)
        return std::nullopt;
    return today->end;
}

bool itemMatchesSection(const LibraryItem& item, const VisibleFilterState& state,
                        const std::optional<DateInterval>& today,
                        const std::optional<DateInterval>& filterInterval)
{
    const QString& section = state.section;
    // Compares two truths, so it works both ways: a trashed item shows in the Trash alone, and the
    // Trash shows nothing else.
    if ((section == u"Trash") != item.trashedAt.has_value())
        return false;
    if (section == u"Recordings" && !item.isVideo())
        return false;
    if (section == u"Screenshots" && item.isVideo())
        return false;
    if (section == u"Favorites" && !item.favorite)
        return false;
    if (section == u"Today" && !(today && today->contains(item.createdAt)))
        return false;
    // Any other section name is taken as a category. The category filter below still applies, so
    // section "Work" with category "Home" lists nothing.
    if (!isBuiltInSection(section) && item.category != section)
        return false;
    if (state.category != kAllCategories && item.category != state.category)
        return false;
    if (state.sourceApplicationID && !hasSourceApplication(item, *state.sourceApplicationID))
        return false;
    return state.filters.matches(item.createdAt, item.isVideo() ? MediaKind::video : MediaKind::image,
                                 item.tags, item.favorite, filterInterval);
}

LibraryRows computeVisibleItems(const VisibleItemsInputs& inputs)
{
    const bool searchMode = hasSearchText(inputs.query);
    if (beyondLoaded(inputs, nullptr))
        return LibraryRows(inputs.items, {});
    std::vector<const LibraryItem*> candidates;
    if (searchMode) {
        candidates = searchCandidates(inputs);
    } else {
        candidates.reserve(size_t(inputs.items.size()));
        for (const LibraryItem& item : inputs.items)
            candidates.push_back(&item);
    }

    const std::optional<DateInterval> today = dayInterval(inputs.now, inputs.timeZone);
    const std::optional<DateInterval> filterInterval =
        inputs.state.filters.dateInterval(inputs.now, inputs.timeZone);
    // Outside a search, items past the last loaded capture, such as samples, are held back, since
    // captures not loaded yet may belong ahead of them.
    std::erase_if(candidates, [&](const LibraryItem* item) {
        return (inputs.loadedThrough && !searchMode && inputs.loadedThrough->precedes(*item)) ||
               !itemMatchesSection(*item, inputs.state, today, filterInterval);
    });

    // Relevance means the store's order of hits, with the samples after them, and only a search
    // has that; without one, the same setting goes through dateOrder.
    if (!(searchMode && inputs.sort == LibrarySearchSort::relevance)) {
        const auto order = [sort = inputs.sort](const LibraryItem* a, const LibraryItem* b) {
            return LibraryItem::dateOrder(sort, *a, *b);
        };
        // Newest first outside search mode is already the library's own order.
        if (!std::is_sorted(candidates.begin(), candidates.end(), order))
            std::stable_sort(candidates.begin(), candidates.end(), order);
    }

    QList<qsizetype> places;
    places.reserve(qsizetype(candidates.size()));
    // The subtraction below turns a pointer into an index, so every candidate must point into
    // inputs.items itself, never at a copy: the third item gives 2.
    const LibraryItem* first = inputs.items.constData();
    for (const LibraryItem* item : candidates)
        places.append(item - first);
    return LibraryRows(inputs.items, std::move(places));
}

bool listsItem(const VisibleItemsInputs& inputs, const LibraryItem& item)
{
    // Passing the item also covers the cut at the last loaded capture, which computeVisibleItems
    // makes while filtering.
    if (beyondLoaded(inputs, &item))
        return false;
    if (hasSearchText(inputs.query)) {
        const bool hit = std::any_of(inputs.searchResults.begin(), inputs.searchResults.end(),
                                     [&](const LibrarySearchResult& result) {
                                         return result.id() == item.id && hitOfCurrentRevision(item, result);
                                     });
        if (!hit && !sampleMatches(LibrarySearchQuery(inputs.query), item))
            return false;
    }
    return itemMatchesSection(item, inputs.state, dayInterval(inputs.now, inputs.timeZone),
                              inputs.state.filters.dateInterval(inputs.now, inputs.timeZone));
}

SelectionTrim trimSelection(const LibraryRows& visibleItems, const std::optional<QString>& selectedID,
                            const QSet<QString>& selectedIDs)
{
    SelectionTrim trim;
    trim.selectedID = selectedID;
    if (selectedIDs.isEmpty())
        return trim;
    for (const LibraryItem& item : visibleItems) {
        if (selectedIDs.contains(item.id))
            trim.selectedIDs.insert(item.id);
    }
    // The gathered ids are a subset of the selected ones, so equal sizes mean that none was lost.
    if (trim.selectedIDs.size() == selectedIDs.size()) {
        trim.selectedIDs = selectedIDs;
        return trim;
    }
    trim.changed = true;
    // A focused capture that is still selected keeps the focus. With a, b and c selected, b
    // focused and the list showing c then a, the focus moves to c; with none of them shown it
    // becomes empty.
    if (selectedID && !trim.selectedIDs.contains(*selectedID)) {
        trim.focusChanged = true;
        trim.selectedID.reset();
        for (const LibraryItem& item : visibleItems) {
            if (trim.selectedIDs.contains(item.id)) {
                trim.selectedID = item.id;
                break;
            }
        }
    }
    return trim;
}

QHash<QString, LibrarySearchResult> searchMatchesByID(const QList<LibrarySearchResult>& searchResults)
{
    QHash<QString, LibrarySearchResult> matches;
    matches.reserve(searchResults.size());
    for (const LibrarySearchResult& result : searchResults) {
        // Inserting again would replace the value, so the check is what keeps the first hit.
        if (!matches.contains(result.id()))
            matches.insert(result.id(), result);
    }
    return matches;
}

std::optional<LibrarySearchResult> searchMatch(const QHash<QString, LibrarySearchResult>& matchesByID,
                                               const LibraryItem& item)
{
    const auto found = matchesByID.constFind(item.id);
    if (found == matchesByID.cend() || item.revisionID != found->revisionID())
        return std::nullopt;
    return *found;
}

} // namespace tessary
