#include "app/model/LibraryModel.h"

#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"

#include <algorithm>
#include <cmath>

namespace tessary {

LibraryModel::LibraryModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
{
    const SettingsStore& settings = m_services.settings;
    m_trashRetentionDays = settings.integerValue(kTrashRetentionDaysKey, 0);
    m_keepPreviousEdits = settings.boolOrTrue(kKeepPreviousEditsKey);
    m_showSamples = settings.boolValue(kShowSamplesKey, false);
    m_automaticScreenshotImport = settings.boolValue(kAutomaticScreenshotImportKey, false);
    m_automaticallyCopyMacOSScreenshots = settings.boolOrTrue(kAutomaticallyCopyScreenshotsKey);
    m_filterState.filters = CaptureSearchFilters(m_services.clock.now());

    m_calendarTimer.setSingleShot(true);
    m_calendarTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_calendarTimer, &QTimer::timeout, this, &LibraryModel::refreshForCalendarChange);
    scheduleCalendarRefresh();

    if (m_showSamples) {
        m_items = LibraryItem::samples();
        rebuildIndexes();
        refreshSearch(false);
    }
}

void LibraryModel::setItems(QList<LibraryItem> items)
{
    m_items = std::move(items);
    emit itemsChanged();
    rebuildIndexes();
    refreshSearch(false);
}

void LibraryModel::writeSetting(const std::function<void()>& write)
{
    try {
        write();
    } catch (...) {
        setError(currentUserMessage());
    }
}

void LibraryModel::setTrashRetentionDays(qint64 days)
{
    m_trashRetentionDays = days;
    emit trashRetentionDaysChanged();
    writeSetting([&] { m_services.settings.setInteger(kTrashRetentionDaysKey, days); });
}

void LibraryModel::setKeepPreviousEdits(bool keep)
{
    m_keepPreviousEdits = keep;
    emit keepPreviousEditsChanged();
    writeSetting([&] { m_services.settings.setBool(kKeepPreviousEditsKey, keep); });
}

void LibraryModel::setShowSamples(bool show)
{
    m_showSamples = show;
    emit showSamplesChanged();
    showSamplesDidChange();
}

void LibraryModel::setAutomaticallyCopyMacOSScreenshots(bool copy)
{
    m_automaticallyCopyMacOSScreenshots = copy;
    emit automaticallyCopyMacOSScreenshotsChanged();
    writeSetting([&] { m_services.settings.setBool(kAutomaticallyCopyScreenshotsKey, copy); });
}

void LibraryModel::setSelectedID(std::optional<QString> id)
{
    m_selectedID = std::move(id);
    emit selectedIDChanged();
    selectedIDDidChange();
}

void LibraryModel::setSelectedIDs(QSet<QString> ids)
{
    m_selectedIDs = std::move(ids);
    emit selectedIDsChanged();
}

void LibraryModel::setQuery(QString query)
{
    m_query = std::move(query);
    emit queryChanged();
    refreshSearch(true);
}

void LibraryModel::setSection(QString section)
{
    const QString previous = std::exchange(m_filterState.section, std::move(section));
    emit sectionChanged();
    sectionDidChange(previous);
}

void LibraryModel::setCategory(QString category)
{
    m_filterState.category = std::move(category);
    emit categoryChanged();
    refreshSearch(true);
}

void LibraryModel::setSourceApplicationID(std::optional<QString> id)
{
    m_filterState.sourceApplicationID = std::move(id);
    emit sourceApplicationIDChanged();
    refreshSearch(true);
}

void LibraryModel::setFilters(CaptureSearchFilters filters)
{
    m_filterState.filters = std::move(filters);
    emit filtersChanged();
    refreshSearch(true);
}

void LibraryModel::setSort(LibrarySearchSort sort)
{
    m_sort = sort;
    emit sortChanged();
    refreshSearch(true);
}

void LibraryModel::setSearchResults(QList<LibrarySearchResult> results)
{
    m_searchResults = std::move(results);
    emit searchResultsChanged();
    rebuildSearchMatches();
}

void LibraryModel::setSearching(bool searching)
{
    m_searching = searching;
    emit searchingChanged();
}

void LibraryModel::setSearchError(std::optional<QString> error)
{
    m_searchError = std::move(error);
    emit searchErrorChanged();
}

void LibraryModel::setBusy(bool busy)
{
    m_busy = busy;
    emit busyChanged();
}

void LibraryModel::setError(std::optional<QString> error)
{
    m_error = std::move(error);
    emit errorChanged();
}

void LibraryModel::setStatus(QString status)
{
    m_status = std::move(status);
    emit statusChanged();
}

void LibraryModel::rebuildIndexes()
{
    QList<SourceApplication> applications;
    QStringList tags;
    int fixtures = 0;
    QHash<QString, LibraryItem> byID;
    QHash<QString, qsizetype> indices;
    QSet<QString> navigable;
    byID.reserve(m_items.size());
    indices.reserve(m_items.size());
    for (qsizetype index = 0; index < m_items.size(); ++index) {
        const LibraryItem& item = m_items[index];
        applications.append(item.sourceApplications());
        if (!item.isFixture() && !item.trashedAt)
            tags.append(item.tags);
        if (item.isFixture())
            ++fixtures;
        byID.insert(item.id, item);
        indices.insert(item.id, index);
        if (!item.trashedAt)
            navigable.insert(item.id);
    }
    m_sourceApplications = SourceApplication::uniqueSorted(applications);
    m_tagCompletion = TagCompletion(tags);
    m_fixtureCount = fixtures;
    m_itemsByID = std::move(byID);
    m_itemIndices = std::move(indices);
    // The viewer refreshes its list only when the set of places it can move to changes.
    if (navigable != m_navigationIDs) {
        m_navigationIDs = std::move(navigable);
        ++m_navigationGeneration;
    }
}

void LibraryModel::refreshSearch(bool clearResults)
{
    ++m_searchGeneration;
    if (clearResults)
        setSearchResults({});
    setSearchError(std::nullopt);
    m_searchHasMore = false;
    setSearching(hasSearchText() && m_filterState.section != kProtectedSection);
    recomputeVisibleItems();
}

void LibraryModel::rebuildSearchMatches()
{
    m_matchesByID = searchMatchesByID(m_searchResults);
    recomputeVisibleItems();
}

void LibraryModel::recomputeVisibleItems()
{
    const QTimeZone timeZone = m_services.timeZone();
    m_visibleItems = computeVisibleItems(VisibleItemsInputs{.items = m_items,
                                                            .itemsByID = m_itemsByID,
                                                            .query = m_query,
                                                            .state = m_filterState,
                                                            .sort = m_sort,
                                                            .searchResults = m_searchResults,
                                                            .now = m_services.clock.now(),
                                                            .timeZone = timeZone});
    ++m_visibleGeneration;
    emit visibleItemsChanged();

    SelectionTrim trim = trimSelection(m_visibleItems, m_selectedID, m_selectedIDs);
    if (!trim.changed)
        return;
    if (trim.focusChanged)
        setSelectedID(std::move(trim.selectedID));
    setSelectedIDs(std::move(trim.selectedIDs));
}

void LibraryModel::selectedIDDidChange()
{
    setSelectedIDs(m_selectedID ? QSet<QString>{*m_selectedID} : QSet<QString>{});
}

void LibraryModel::showSamplesDidChange()
{
    writeSetting([&] { m_services.settings.setBool(kShowSamplesKey, m_showSamples); });
    QList<LibraryItem> items;
    items.reserve(m_items.size() + LibraryItem::samples().size());
    std::copy_if(m_items.begin(), m_items.end(), std::back_inserter(items),
                 [](const LibraryItem& item) { return !item.isFixture(); });
    if (m_showSamples)
        items.append(LibraryItem::samples());
    std::stable_sort(items.begin(), items.end(), &LibraryItem::libraryOrder);
    setItems(std::move(items));

    if (m_selectedID && m_itemsByID.contains(*m_selectedID))
        return;
    setSelectedID(m_visibleItems.isEmpty() ? std::nullopt
                                           : std::optional<QString>(m_visibleItems.front().id));
}

void LibraryModel::sectionDidChange(const QString& previous)
{
    if (m_filterState.section == kProtectedSection || previous == kProtectedSection)
        setQuery(QString());
    refreshSearch(true);
}

std::optional<LibraryItem> LibraryModel::selectedItem() const
{
    return m_selectedID ? item(*m_selectedID) : std::nullopt;
}

std::optional<LibraryItem> LibraryModel::item(const QString& id) const
{
    const auto found = m_itemsByID.constFind(id);
    if (found == m_itemsByID.cend())
        return std::nullopt;
    return *found;
}

QList<QString> LibraryModel::navigableIDs(const QList<QString>& ids) const
{
    QList<QString> navigable;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(navigable),
                 [&](const QString& id) { return m_navigationIDs.contains(id); });
    return navigable;
}

bool LibraryModel::captureBlocked() const
{
    return m_services.activity.isTerminating() || m_busy || m_services.recorderActive();
}

bool LibraryModel::hasSearchText() const
{
    return tessary::hasSearchText(m_query);
}

std::optional<LibrarySearchResult> LibraryModel::searchMatch(const LibraryItem& item) const
{
    return tessary::searchMatch(m_matchesByID, item);
}

void LibraryModel::resetFilters()
{
    VisibleFilterState cleared = m_filterState;
    tessary::resetFilters(cleared, m_services.clock.now());
    setFilters(std::move(cleared.filters));
    setCategory(std::move(cleared.category));
    setSourceApplicationID(std::move(cleared.sourceApplicationID));
}

void LibraryModel::refreshForCalendarChange()
{
    refreshSearch(false);
    scheduleCalendarRefresh();
}

void LibraryModel::scheduleCalendarRefresh()
{
    const Timestamp now = m_services.clock.now();
    m_nextCalendarRefresh = nextLocalMidnight(now, m_services.timeZone());
    if (!m_nextCalendarRefresh) {
        m_calendarTimer.stop();
        return;
    }
    const double milliseconds = std::ceil((m_nextCalendarRefresh->unixSeconds - now.unixSeconds) * 1000.0);
    m_calendarTimer.start(int(std::clamp(milliseconds, 0.0, 86400.0 * 2 * 1000)));
}

} // namespace tessary
