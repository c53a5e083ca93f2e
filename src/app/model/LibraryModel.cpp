/*
 * Builds the library's parts, connects them to each other and passes changes between them. A
 * change of the items goes to the catalog first and then to the visible list, which is gathered
 * from it; a change of the query or the day moves the basis of the visible list before refreshing
 * it. Lists prepared elsewhere carry the generations they were built from, so a stale one can be
 * told from a current one. The parts hold references and callbacks into the model, so the order in
 * which the constructor makes them matters.
 */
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

// The initialisers read m_services and not the services argument, which has been moved from by
// then. That works because m_services is declared before the members that use it. In the body each
// part is made only after the parts it dereferences: parts(), for instance, needs m_storage and
// m_detailWrites.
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
    // m_visible is made further down and is looked up only when the signal arrives, so the query
    // must not change before the constructor has reached that point. The basis moves first, so
    // that a list being prepared for the former query no longer passes stillCurrent.
    connect(&m_query, &LibraryQuery::changed, this, [this] {
        m_visible->moveBasis();
        m_visible->refresh(true);
    });
    // A batch is merged with the items as they are when it arrives, and the result goes through
    // setItems as a whole new list.
    connect(&m_imports, &LibraryImports::importsArrived, this, [this](const QList<StoredImage>& batch) {
        setItems(LibraryItem::merging(batch, m_catalog.items()));
    });
    connect(&m_preferences, &LibraryPreferences::showSamplesChanged, this,
            &LibraryModel::showSamplesDidChange);

    // Where the library lies; nothing is opened or created here.
    const std::optional<QString> restoredRoot =
        settings.contains(LibraryLocations::kRestoredLibraryRootKey)
            ? std::optional<QString>(settings.stringValue(LibraryLocations::kRestoredLibraryRootKey))
            : std::nullopt;
    m_locations = LibraryLocations::resolve(m_services.folders, restoredRoot);
    m_storage = std::make_unique<LibraryStorage>(m_locations, m_services.clock, m_services.movies,
                                                 m_services.storeCheckpoints);
    // The callback lets the writer ask, at the time it needs to know, whether a capture is still
    // in the catalog.
    m_detailWrites = std::make_unique<DetailWrites>(
        *m_storage, m_services.clock, [this](const QString& id) { return m_catalog.find(id) != nullptr; });
    m_actions = std::make_unique<ItemActions>(ItemActions::Parts{
        .activity = m_services.activity,
        .catalog = m_catalog,
        .detailWrites = *m_detailWrites,
        .storage = *m_storage,
        .feedback = m_feedback,
        .replaceItems = [this](const QList<LibraryItem>& replacements) { replaceItems(replacements); },
        .reloadItems = [this](const QSet<QString>& ids,
                              std::function<void()> done) { reloadItems(ids, std::move(done)); }});
    m_cleanup = std::make_unique<LibraryCleanup>(parts(), m_services.activity, m_services.clock);
    m_editedRevisions = std::make_unique<EditedRevisions>(parts(), *m_cleanup, m_services.activity);
    m_imageImports = std::make_unique<ImageImports>(ImageImports::Parts{
        .storage = *m_storage,
        .feedback = m_feedback,
        .query = m_query,
        .selection = m_selection,
        .clock = m_services.clock,
        .blocked = [this] { return captureBlocked(); },
        .merge =
            [this](QList<StoredImage> batch) { setItems(LibraryItem::merging(batch, m_catalog.items())); },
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
    // Made before the visible list, which is handed a reference to it, and declared before it too,
    // so it is destroyed after it.
    m_search = std::make_unique<LibrarySearch>(*m_storage, *m_detailWrites, m_services.clock, m_query,
                                               m_services.searchStarted);
    m_visible = std::make_unique<VisibleList>(VisibleList::Parts{.catalog = m_catalog,
                                                                 .query = m_query,
                                                                 .search = *m_search,
                                                                 .selection = m_selection,
                                                                 .clock = m_services.clock,
                                                                 .timeZone = m_services.timeZone});
    // Rows for hits are wanted only while the catalog holds just the first page; once the whole
    // library is in, a hit's entry can be found there.
    m_search->setHitRows(
        {.wanted = [this] { return m_catalog.firstPageOnly(); },
         .arrived = [this](std::span<const StoredImage> images) { addSearchedItems(images); }});
    // The basis moves before anyone hears of new results; results that arrive gather the list again.
    connect(m_search.get(), &LibrarySearch::searchResultsChanged, this, [this] { m_visible->moveBasis(); });
    connect(m_search.get(), &LibrarySearch::resultsReplaced, this,
            [this] { m_visible->recompute(std::nullopt); });
    connect(m_detailWrites.get(), &DetailWrites::writeFailed, this, [this](const QString& message) {
        m_feedback.reportError(QStringLiteral("Could not save screenshot details: ") + message);
    });

    connectServiceEvents();

    // Today is taken before the next refresh is scheduled, the same order refreshForCalendarChange
    // keeps.
    m_calendar = std::make_unique<CalendarDay>(m_services.clock, m_services.timeZone, this,
                                               [this] { refreshForCalendarChange(); });
    m_calendar->takeToday();
    m_calendar->schedule();

    // The catalog is still empty here, so the samples can be assigned outright, without the
    // filtering and sorting that showSamplesDidChange needs.
    if (m_preferences.showSamples()) {
        m_catalog.assign(LibraryItem::samples());
        m_visible->refresh(false);
    }
}

// Defaulted here and not in the header, because deleting through a unique_ptr needs the complete
// type and the header itself only forward-declares some of them, such as FolderEventSource.
LibraryModel::~LibraryModel() = default;

void LibraryModel::setItems(QList<LibraryItem> items)
{
    // The catalog takes the list first, since the refresh gathers its rows from it; the other way
    // round the view would show the former items.
    m_catalog.assign(std::move(items));
    m_visible->refresh(false);
}

// The counterpart of setItems for a list whose indexes and visible rows were built beforehand. The
// caller must have checked that the preparation is still current, as nothing is compared here.
void LibraryModel::publishPrepared(PreparedItems prepared)
{
    // The last references of what the new list replaces, freed away from the main thread.
    PreparedItems replaced =
        m_catalog.adopt(std::move(prepared.items), std::move(prepared.indexes), prepared.navigationChanged);
    m_visible->refresh(false, std::move(prepared.visibleItems), std::move(prepared.visibleIDs));
    // Handed over last: until the refresh has put the new rows in place, the shown rows still
    // refer into the replaced list.
    m_storage->releaseOffMainThread(this, std::move(replaced));
}

// Rebuilds the list from the captures that are not samples and appends the samples if they are
// wanted. As the old samples are always dropped first, running it twice with the preference on
// does not double them.
void LibraryModel::showSamplesDidChange()
{
    const QList<LibraryItem>& current = m_catalog.items();
    QList<LibraryItem> items;
    items.reserve(current.size() + LibraryItem::samples().size());
    std::copy_if(current.cbegin(), current.cend(), std::back_inserter(items),
                 [](const LibraryItem& item) { return !item.isFixture(); });
    if (m_preferences.showSamples())
        items.append(LibraryItem::samples());
    // The sort is stable, so where the library order ranks a capture and a sample as equal, the
    // capture appended earlier stays ahead.
    std::stable_sort(items.begin(), items.end(), &LibraryItem::libraryOrder);
    setItems(std::move(items));

    // Read after setItems, because the new visible list may itself have changed the selection. A
    // selected capture that the catalog still holds is kept; otherwise the first visible row is
    // selected, or nothing when no row is shown.
    const std::optional<QString>& selectedID = m_selection.selectedID();
    if (selectedID && m_catalog.find(*selectedID))
        return;
    m_selection.setSelectedID(m_catalog.visibleItems().isEmpty()
                                  ? std::nullopt
                                  : std::optional<QString>(m_catalog.visibleItems().constFirst().id));
}

void LibraryModel::updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change)
{
    m_actions->updateItem(item, change);
}

void LibraryModel::copyImage(const LibraryItem& item, Clipboard& clipboard, ItemActions::CopyCompletion done)
{
    m_actions->copyImage(item, clipboard, std::move(done));
}

void LibraryModel::refreshStorageUsage(std::function<void()> done)
{
    m_storage->refreshStorageUsage(m_feedback, std::move(done));
}

LibraryViewParts LibraryModel::viewParts()
{
    return {.catalog = m_catalog,
            .actions = *m_actions,
            .selection = m_selection,
            .query = m_query,
            .search = *m_search,
            .feedback = m_feedback,
            .cleanup = *m_cleanup,
            .exports = *m_export};
}

// The callbacks capture the model, so they see its state at the time of each call and must not be
// used after it is gone. visibleItems names its return type because a lambda would otherwise
// return a copy of the rows.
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
            .visibleItems = [this]() -> const LibraryRows& { return m_catalog.visibleItems(); },
            .reloadItems = [this](const QSet<QString>& ids,
                                  std::function<void()> done) { reloadItems(ids, std::move(done)); },
            .reloadAllItems = [this](std::function<void()> done) { reloadAllItems(std::move(done)); }};
}

// Gives nothing when no capture is selected, and also when the selected id has no entry in the
// catalog.
std::optional<LibraryItem> LibraryModel::selectedItem() const
{
    const std::optional<QString>& selectedID = m_selection.selectedID();
    return selectedID ? m_catalog.item(*selectedID) : std::nullopt;
}

// Any one of three grounds is enough: a quit under way, a busy library or an active recorder.
// Image imports ask this through their blocked callback.
bool LibraryModel::captureBlocked() const
{
    return m_services.activity.isTerminating() || m_feedback.busy() || m_services.recorderActive();
}

// The new day is taken before the refresh, so that the rows are gathered by it, and the next
// refresh is scheduled last, counted from that day.
void LibraryModel::refreshForCalendarChange()
{
    m_calendar->takeToday();
    m_visible->moveBasis();
    m_visible->refresh(false);
    m_calendar->schedule();
}

// A snapshot of three counters, to be compared later by stillCurrent. If it was taken at 5, 2 and
// 7 and an item changes meanwhile, the first counter is no longer 5 and the prepared list is out
// of date.
PreparationBasis LibraryModel::preparationBasis() const
{
    return PreparationBasis{.itemsGeneration = m_catalog.itemsGeneration(),
                            .visibleBasisGeneration = m_visible->basisGeneration(),
                            .metadataGeneration = m_detailWrites->metadataGeneration()};
}

WholeListInputs LibraryModel::wholeListInputs() const
{
    WholeListInputs inputs{.items = m_catalog.items(),
                           .places = m_catalog.places(),
                           .visible = m_visible->basis(),
                           .preparation = preparationBasis()};
    // Drops the limit that goes with a partly loaded library, so the prepared list covers every
    // capture even if only the first page is in.
    inputs.visible.loadedThrough.reset();
    return inputs;
}

// All three generations must match; a difference in one is enough to make a prepared list
// unusable.
bool LibraryModel::stillCurrent(const PreparationBasis& basis) const
{
    return basis.itemsGeneration == m_catalog.itemsGeneration() &&
           basis.visibleBasisGeneration == m_visible->basisGeneration() &&
           basis.metadataGeneration == m_detailWrites->metadataGeneration();
}

// The lease is moved into a shared pointer so that callbacks can hold copies of it; the operation
// stays registered until the last copy is dropped. body is captured by reference, so this relies
// on runOperation calling its function before it returns.
void LibraryModel::runLibraryOperation(QLatin1StringView waitText, const std::function<void(Lease)>& body)
{
    m_services.activity.runOperation(QString(waitText), [&](OperationLease lease) {
        body(std::make_shared<OperationLease>(std::move(lease)));
    });
}

void LibraryModel::setEditingItem(std::optional<LibraryItem> item)
{
    // Assigning an equal item ends here, so listeners hear only of real changes.
    if (!assignChanged(m_editingItem, std::move(item)))
        return;
    emit editingItemChanged();
}

} // namespace tessary
