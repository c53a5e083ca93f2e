#include "app/model/LibraryModel.h"

#include "app/model/AssignChanged.h"
#include "core/common/Clock.h"
#include "core/common/UserMessage.h"
#include "core/library/ocr/OCRQueue.h"
#include "core/library/store/ImageStore.h"
#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "platform/FolderEventSource.h"
#include "platform/common/Error.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

namespace tessary {

namespace {

// Where the model was given no folder events: every watch fails.
class UnwatchableFolders final : public FolderEventSource {
public:
    std::unique_ptr<FolderWatch> watch(const QString& folder, Handler) override
    {
        throw SystemError(ENOSYS, QStringLiteral("watch"), folder);
    }
};

} // namespace

LibraryModel::LibraryModel(Services services, QObject* parent)
    : QObject(parent)
    , m_services(std::move(services))
    , m_preferences(m_services.settings)
    , m_query(m_services.clock, m_services.timeZone)
    , m_imports(m_services.clock)
{
    const SettingsStore& settings = m_services.settings;
    // A preference that cannot be written stays as assigned in memory; the failure is shown as an error.
    connect(&m_preferences, &LibraryPreferences::writeFailed, this,
            [this](const QString& message) { m_feedback.setError(message); });
    connect(&m_query, &LibraryQuery::changed, this, [this] {
        ++m_visibleBasisGeneration;
        refreshSearch(true);
    });
    connect(&m_imports, &LibraryImports::importsArrived, this,
            [this](const QList<StoredImage>& batch) { setItems(LibraryItem::merging(batch, m_items)); });
    connect(&m_preferences, &LibraryPreferences::showSamplesChanged, this,
            &LibraryModel::showSamplesDidChange);

    // Where the library lies; nothing is opened or created here.
    const std::optional<QString> restoredRoot =
        settings.contains(kRestoredLibraryRootKey)
            ? std::optional<QString>(settings.stringValue(kRestoredLibraryRootKey))
            : std::nullopt;
    m_locations = LibraryLocations::resolve(m_services.folders, restoredRoot);
    m_storage = std::make_unique<LibraryStorage>(m_locations, m_services.clock, m_services.movies,
                                                 m_services.storeCheckpoints);
    m_detailWrites = std::make_unique<DetailWrites>(
        *m_storage, m_services.clock, [this](const QString& id) { return m_places.contains(m_items, id); });
    m_cleanup = std::make_unique<LibraryCleanup>(parts(), m_services.activity, m_services.clock);
    m_editedRevisions = std::make_unique<EditedRevisions>(parts(), *m_cleanup, m_services.activity);
    m_imageImports = std::make_unique<ImageImports>(ImageImports::Parts{
        .storage = *m_storage,
        .feedback = m_feedback,
        .query = m_query,
        .selection = m_selection,
        .clock = m_services.clock,
        .blocked = [this] { return captureBlocked(); },
        .merge = [this](QList<StoredImage> batch) { setItems(LibraryItem::merging(batch, m_items)); },
        .insert = [this](const StoredImage& image) { insertSavedItem(image); }});
    if (!m_services.folderEvents)
        m_noFolderEvents = std::make_unique<UnwatchableFolders>();
    m_watchedFolders = std::make_unique<WatchedFolders>(WatchedFolders::Services{
        .library = {.imports = m_imports, .feedback = m_feedback, .preferences = m_preferences},
        .store = store(),
        .settings = m_services.settings,
        .activity = m_services.activity,
        .events = m_services.folderEvents ? *m_services.folderEvents : *m_noFolderEvents,
        .clock = m_services.clock,
        .screenshotFolder = m_services.folders.pictures + QStringLiteral("/Screenshots"),
        .profiling = m_locations.profiling});
    m_export = std::make_unique<LibraryExport>(LibraryExport::Parts{.storage = *m_storage,
                                                                    .feedback = m_feedback,
                                                                    .dialogs = dialogs(),
                                                                    .fileManager = m_services.fileManager},
                                               m_services.activity);
    m_backups =
        std::make_unique<LibraryBackups>(parts(), *m_export, m_services.activity, m_services.settings);
    m_search = std::make_unique<LibrarySearch>(*m_storage, *m_detailWrites, m_services.clock, m_query,
                                               m_services.searchStarted);
    m_search->setHitRows(
        {.wanted = [this] { return m_loadedThrough.has_value(); },
         .arrived = [this](std::span<const StoredImage> images) { addSearchedItems(images); }});
    // The basis moves before anyone hears of new results; results that arrive gather the list again.
    connect(m_search.get(), &LibrarySearch::searchResultsChanged, this,
            [this] { ++m_visibleBasisGeneration; });
    connect(m_search.get(), &LibrarySearch::resultsReplaced, this, [this] { recomputeVisibleItems(); });
    connect(m_detailWrites.get(), &DetailWrites::writeFailed, this, [this](const QString& message) {
        m_feedback.reportError(QStringLiteral("Could not save screenshot details: ") + message);
    });

    connectServiceEvents();

    m_calendarDay = dayInterval(m_services.clock.now(), m_services.timeZone());
    scheduleCalendarRefresh();

    if (m_preferences.showSamples()) {
        m_items = LibraryItem::samples();
        rebuildIndexes(true);
        refreshSearch(false);
    }
}

LibraryModel::~LibraryModel() = default;

void LibraryModel::setItems(QList<LibraryItem> items)
{
    bool navigationChanged = false;
    {
        const QList<LibraryItem> previous = std::exchange(m_items, std::move(items));
        navigationChanged = navigationDiffers(previous, m_places, m_items);
    }
    ++m_itemsGeneration;
    // Listeners look items up by id, so the lookups are current before they hear of the change.
    rebuildIndexes(navigationChanged);
    emit itemsChanged();
    refreshSearch(false);
}

void LibraryModel::publishPrepared(PreparedItems prepared)
{
    // Shared copies of what the new list replaces: the last references, freed away from the main thread.
    PreparedItems replaced{
        .items = m_items, .indexes = LibraryIndexes{.places = m_places}, .visibleItems = m_list.rows()};
    m_items = std::move(prepared.items);
    ++m_itemsGeneration;
    adoptIndexes(std::move(prepared.indexes), prepared.navigationChanged);
    emit itemsChanged();
    refreshSearch(false, std::move(prepared.visibleItems), std::move(prepared.visibleIDs));
    releaseOffMainThread(std::move(replaced));
}

void LibraryModel::rebuildIndexes(bool navigationChanged)
{
    adoptIndexes(LibraryIndexes::of(m_items), navigationChanged);
}

void LibraryModel::adoptIndexes(LibraryIndexes indexes, bool navigationChanged)
{
    m_sourceApplications = std::move(indexes.sourceApplications);
    // The completion offers the library's tags, not a first page's.
    m_tags = m_loadedThrough ? LibraryTagIndex() : std::move(indexes.tags);
    m_fixtureCount = indexes.fixtureCount;
    m_places = std::move(indexes.places);
    // The viewer refreshes its list only when the set of places it can move to changes.
    if (navigationChanged)
        ++m_navigationGeneration;
}

void LibraryModel::refreshSearch(bool clearResults, std::optional<LibraryRows> preparedVisible,
                                 std::shared_ptr<const LibraryItemIDs> preparedIDs)
{
    m_search->reset(clearResults);
    recomputeVisibleItems(std::move(preparedVisible), std::move(preparedIDs));
    m_search->start();
}

VisibleItemsInputs LibraryModel::visibleItemsInputs(const QTimeZone& timeZone) const
{
    return VisibleItemsInputs{.items = m_items,
                              .places = m_places,
                              .query = m_query.query(),
                              .state = m_query.filterState(),
                              .sort = m_query.sort(),
                              .searchResults = m_search->searchResults(),
                              .now = m_services.clock.now(),
                              .timeZone = timeZone,
                              .loadedThrough = m_loadedThrough};
}

void LibraryModel::recomputeVisibleItems(std::optional<LibraryRows> prepared,
                                         std::shared_ptr<const LibraryItemIDs> preparedIDs)
{
    if (prepared) {
        m_list.resetEntries(std::move(*prepared), std::move(preparedIDs), pendingVisibleRows());
    } else {
        const QTimeZone timeZone = m_services.timeZone();
        m_list.resetEntries(computeVisibleItems(visibleItemsInputs(timeZone)), nullptr, pendingVisibleRows());
    }
    announceVisibleItems(true);
}

qsizetype LibraryModel::pendingVisibleRows() const
{
    if (!m_loadedThrough || !servesFromNewest(m_query.query(), m_query.sort()) ||
        !showsEveryCapture(m_query.filterState()))
        return 0;
    // The samples past the first page join the list with the rest.
    const qsizetype samples = std::count_if(m_items.cbegin(), m_items.cend(), [&](const LibraryItem& item) {
        return item.isFixture() && !item.trashedAt && m_loadedThrough->precedes(item);
    });
    return qsizetype(m_restUntrashed) + samples;
}

void LibraryModel::announceVisibleItems(bool membershipChanged)
{
    emit visibleItemsChanged();
    const QSet<QString>& selected = m_selection.selectedIDs();
    if (!membershipChanged || selected.isEmpty())
        return;
    // Usually every selected capture is still shown: that is asked of each of them, not of the list.
    const QTimeZone timeZone = m_services.timeZone();
    const VisibleItemsInputs inputs = visibleItemsInputs(timeZone);
    const bool allShown = std::all_of(selected.cbegin(), selected.cend(), [&](const QString& id) {
        const LibraryItem* item = m_places.find(m_items, id);
        return item && listsItem(inputs, *item);
    });
    if (!allShown)
        m_selection.keepShown(m_list.rows());
}

void LibraryModel::showSamplesDidChange()
{
    QList<LibraryItem> items;
    items.reserve(m_items.size() + LibraryItem::samples().size());
    std::copy_if(m_items.cbegin(), m_items.cend(), std::back_inserter(items),
                 [](const LibraryItem& item) { return !item.isFixture(); });
    if (m_preferences.showSamples())
        items.append(LibraryItem::samples());
    std::stable_sort(items.begin(), items.end(), &LibraryItem::libraryOrder);
    setItems(std::move(items));

    const std::optional<QString>& selectedID = m_selection.selectedID();
    if (selectedID && m_places.contains(m_items, *selectedID))
        return;
    m_selection.setSelectedID(
        visibleItems().isEmpty() ? std::nullopt : std::optional<QString>(visibleItems().constFirst().id));
}

LibraryParts LibraryModel::parts()
{
    return {.storage = *m_storage,
            .detailWrites = *m_detailWrites,
            .feedback = m_feedback,
            .selection = m_selection,
            .preferences = m_preferences,
            .dialogs = dialogs(),
            .ai = ai(),
            .item = [this](const QString& id) { return item(id); },
            .visibleItems = [this]() -> const LibraryRows& { return visibleItems(); },
            .reloadItems = [this](const QSet<QString>& ids,
                                  std::function<void()> done) { reloadItems(ids, std::move(done)); },
            .reloadAllItems = [this](std::function<void()> done) { reloadAllItems(std::move(done)); }};
}

std::optional<LibraryItem> LibraryModel::selectedItem() const
{
    const std::optional<QString>& selectedID = m_selection.selectedID();
    return selectedID ? item(*selectedID) : std::nullopt;
}

std::optional<LibraryItem> LibraryModel::item(const QString& id) const
{
    const LibraryItem* found = m_places.find(m_items, id);
    if (!found)
        return std::nullopt;
    return *found;
}

bool LibraryModel::isNavigable(const QString& id) const
{
    const LibraryItem* found = m_places.find(m_items, id);
    return found && !found->trashedAt;
}

QList<QString> LibraryModel::navigableIDs(const QList<QString>& ids) const
{
    QList<QString> navigable;
    std::copy_if(ids.begin(), ids.end(), std::back_inserter(navigable),
                 [&](const QString& id) { return isNavigable(id); });
    return navigable;
}

bool LibraryModel::captureBlocked() const
{
    return m_services.activity.isTerminating() || m_feedback.busy() || m_services.recorderActive();
}

void LibraryModel::refreshForCalendarChange()
{
    m_calendarDay = dayInterval(m_services.clock.now(), m_services.timeZone());
    ++m_visibleBasisGeneration;
    refreshSearch(false);
    scheduleCalendarRefresh();
}

void LibraryModel::checkCalendarDay()
{
    if (dayInterval(m_services.clock.now(), m_services.timeZone()) != m_calendarDay)
        refreshForCalendarChange();
    else
        scheduleCalendarRefresh();
}

void LibraryModel::scheduleCalendarRefresh()
{
    // Armed from the wall clock each time, and never for long: the timer counts only time awake, and
    // the wall clock can be set.
    const Timestamp now = m_services.clock.now();
    m_nextCalendarRefresh = nextLocalMidnight(now, m_services.timeZone());
    std::chrono::milliseconds delay = kCalendarCheckInterval;
    if (m_nextCalendarRefresh) {
        const double untilMidnight =
            std::ceil((m_nextCalendarRefresh->unixSeconds - now.unixSeconds) * 1000.0);
        delay = std::min(delay, std::chrono::milliseconds(qint64(std::max(untilMidnight, 1.0))));
    }
    m_calendarTimer = m_services.clock.startTimer(delay, this, [this] { checkCalendarDay(); });
}

VisibleBasis LibraryModel::visibleBasis() const
{
    return VisibleBasis{.query = m_query.query(),
                        .state = m_query.filterState(),
                        .sort = m_query.sort(),
                        .searchResults = m_search->searchResults(),
                        .timeZone = m_services.timeZone(),
                        .loadedThrough = m_loadedThrough,
                        .shownIDs = m_list.ids()};
}

LibraryModel::PreparationBasis LibraryModel::preparationBasis() const
{
    return PreparationBasis{.itemsGeneration = m_itemsGeneration,
                            .visibleBasisGeneration = m_visibleBasisGeneration,
                            .metadataGeneration = m_detailWrites->metadataGeneration()};
}

LibraryModel::WholeListInputs LibraryModel::wholeListInputs() const
{
    WholeListInputs inputs{
        .items = m_items, .places = m_places, .visible = visibleBasis(), .preparation = preparationBasis()};
    inputs.visible.loadedThrough.reset();
    return inputs;
}

bool LibraryModel::stillCurrent(const PreparationBasis& basis) const
{
    return basis.itemsGeneration == m_itemsGeneration &&
           basis.visibleBasisGeneration == m_visibleBasisGeneration &&
           basis.metadataGeneration == m_detailWrites->metadataGeneration();
}

void LibraryModel::runLibraryOperation(QLatin1StringView waitText, const std::function<void(Lease)>& body)
{
    m_services.activity.runOperation(QString(waitText), [&](OperationLease lease) {
        body(std::make_shared<OperationLease>(std::move(lease)));
    });
}

void LibraryModel::setEditingItem(std::optional<LibraryItem> item)
{
    if (!assignChanged(m_editingItem, std::move(item)))
        return;
    emit editingItemChanged();
}

} // namespace tessary
