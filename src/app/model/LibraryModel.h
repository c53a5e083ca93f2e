#pragma once

#include "app/model/DetailWrites.h"
#include "app/model/EditedRevisions.h"
#include "app/model/ImageImports.h"
#include "app/model/LibraryBackups.h"
#include "app/model/LibraryCleanup.h"
#include "app/model/LibraryDialogs.h"
#include "app/model/LibraryExport.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryImports.h"
#include "app/model/LibraryIndexes.h"
#include "app/model/LibraryItem.h"
#include "app/model/LibraryList.h"
#include "app/model/LibraryLocations.h"
#include "app/model/LibraryParts.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"
#include "app/model/LibrarySelection.h"
#include "app/model/LibraryStorage.h"
#include "app/model/VisibleItems.h"
#include "app/model/WatchedFolders.h"
#include "core/ai/AIController.h"
#include "core/capture/CaptureSource.h"
#include "core/capture/SourceApplication.h"
#include "core/common/Clock.h"
#include "core/common/SerialExecutor.h"
#include "core/library/LibraryStorageUsage.h"
#include "core/library/StoredImage.h"
#include "core/library/search/CaptureSearchFilters.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/search/LibrarySearchResult.h"
#include "core/library/search/LibrarySearchSort.h"
#include "core/library/search/TagCompletion.h"
#include "core/library/store/CapturedImage.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTimeZone>

#include <QUuid>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

namespace tessary {

class ApplicationActivity;
class Clipboard;
class Clock;
class ClockTimer;
class FolderEventSource;
class FileManager;
class ImageStore;
class OCRQueue;
class OperationLease;
class SettingsStore;

// The root of the library's main-thread model that every window, menu and settings page reads and changes
// it through: it holds the list of captures with its lookups and visible list, opens and reloads the
// library, and holds the focused parts (storage, preferences, selection, query, search, detail writes,
// imports, clean-up, feedback) that each announce their own changes. A property announces itself and runs
// its effect only when its value changes. The store is reached only off the main thread, through the
// storage's serial executor, continuing on the main thread with the answer.
class LibraryModel : public QObject {
    Q_OBJECT

public:
    // Keys of the user's settings.
    static constexpr QLatin1StringView kRestoredLibraryRootKey = LibraryLocations::kRestoredLibraryRootKey;

    static constexpr std::chrono::milliseconds kChangeBatchDelay{150};
    // How often the wall clock's date is compared with the one the visible list was made for, so a
    // clock set forward or a sleep past midnight leaves "Today" stale for a minute at most.
    static constexpr std::chrono::minutes kCalendarCheckInterval{1};

    struct Services {
        SettingsStore& settings;
        ApplicationActivity& activity;
        Clock& clock;
        LibraryFolders folders = LibraryFolders::standard();
        // Whether the recorder is in any phase but idle; captures and imports wait while it is.
        std::function<bool()> recorderActive = [] { return false; };
        // The user's current time zone, read at each computation so a change of zone is seen.
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
        // Called on the store's thread as each search reaches the store; lets a profile or a test see
        // which searches the delay let through.
        std::function<void(const LibrarySearchRequest&)> searchStarted{};
        // How many of the newest captures the opening reads and shows before the rest: a few screens.
        qint64 firstPageSize = 1000;
        // Called on the store's thread once the rest of the library has been read after the first page,
        // before it is put in place; lets a test act while only the first page is in.
        std::function<void()> restLoaded{};
        // Image analysis; none runs when left unset.
        AIController* ai = nullptr;
        // Changes in watched folders; without it no folder can be watched.
        FolderEventSource* folderEvents = nullptr;
        // What the operations ask the user; every question is answered as cancelled when left unset.
        LibraryDialogs* dialogs = nullptr;
        // Where files are shown to the user; nothing is shown when left unset.
        FileManager* fileManager = nullptr;
        // Called as a video-edit save or a deletion for good reaches each checkpoint, on the thread of
        // that step; lets a test hold one there.
        LibraryStorage::Checkpoints storeCheckpoints{};
        // Recordings and video edits are refused when left unset.
        MovieRoles movies{};
    };

    // Creates the store and the services the model owns and wires their callbacks; opens nothing and
    // starts nothing.
    explicit LibraryModel(Services services, QObject* parent = nullptr);
    ~LibraryModel() override;

    const LibraryLocations& locations() const { return m_locations; }
    ImageStore& store() { return m_storage->store(); }
    OCRQueue& ocrQueue() { return m_storage->ocrQueue(); }
    // The store's executor, through which every part reaches the store.
    LibraryStorage& storage() { return *m_storage; }
    // What trashing and saving edits tell image analysis.
    AIController& ai() { return m_services.ai ? *m_services.ai : m_noAI; }
    LibraryDialogs& dialogs() { return m_services.dialogs ? *m_services.dialogs : m_noDialogs; }
    FileManager* fileManager() { return m_services.fileManager; }

    const QList<LibraryItem>& items() const { return m_items; }
    void setItems(QList<LibraryItem> items);
    // The captures the window shows as a list model that tells which rows each change touched.
    LibraryList& list() { return m_list; }
    const LibraryList& list() const { return m_list; }
    const LibraryRows& visibleItems() const { return m_list.rows(); }
    const std::shared_ptr<const LibraryItemIDs>& visibleIDs() const { return m_list.ids(); }

    // The user's preferences of the library; showing the samples adds them to items or takes them out.
    LibraryPreferences& preferences() { return m_preferences; }
    const LibraryPreferences& preferences() const { return m_preferences; }

    // The focused capture and the selection; a new visible list keeps only the selected captures it shows.
    LibrarySelection& selection() { return m_selection; }
    const LibrarySelection& selection() const { return m_selection; }

    // What the user asks to see: search text, section, category, source application, filters, order.
    // Each change gathers the visible list again and restarts the search.
    LibraryQuery& query() { return m_query; }
    const LibraryQuery& query() const { return m_query; }

    // The store's answers to the query, page by page.
    LibrarySearch& search() { return *m_search; }
    const LibrarySearch& search() const { return *m_search; }

    // Shorthands of the feedback's backup flag and the storage's measure.
    bool backingUp() const { return m_feedback.backingUp(); }
    void setBackingUp(bool backingUp) { m_feedback.setBackingUp(backingUp); }
    const std::optional<LibraryStorageUsage>& storageUsage() const { return m_storage->storageUsage(); }
    void setStorageUsage(std::optional<LibraryStorageUsage> usage)
    {
        m_storage->setStorageUsage(std::move(usage));
    }
    void refreshStorageUsage(std::function<void()> done = {})
    {
        m_storage->refreshStorageUsage(m_feedback, std::move(done));
    }
    const std::optional<LibraryItem>& editingItem() const { return m_editingItem; }
    void setEditingItem(std::optional<LibraryItem> item);

    // The clock and time zone the model counts days by; views that pick dates (the filters' presets)
    // use the same ones.
    Clock& clock() const { return m_services.clock; }
    QTimeZone timeZone() const { return m_services.timeZone(); }

    // The status line, the error alert and the busy flag.
    LibraryFeedback& feedback() { return m_feedback; }
    const LibraryFeedback& feedback() const { return m_feedback; }

    // Derived from items.
    qint64 visibleGeneration() const { return m_list.generation(); }
    // Moves with each new visible list in which captures may have joined, left or moved; an edit that
    // keeps every capture in its place moves only visibleGeneration.
    qint64 visibleOrderGeneration() const { return m_list.orderGeneration(); }
    qint64 navigationGeneration() const { return m_navigationGeneration; }
    int fixtureCount() const { return m_fixtureCount; }
    // The place in items of the item with the id; -1 when none has it.
    qsizetype itemIndex(const QString& id) const { return m_places.indexOf(m_items, id); }
    const TagCompletion& tagCompletion() const { return m_tags.completion(); }
    // Whether the viewer may move to the capture: it is listed and not in the trash.
    bool isNavigable(const QString& id) const;
    const QList<SourceApplication>& sourceApplications() const { return m_sourceApplications; }

    std::optional<LibraryItem> selectedItem() const;
    std::optional<LibraryItem> item(const QString& id) const;
    // The given ids the viewer may move to, in the given order; unknown and trashed ids are dropped.
    QList<QString> navigableIDs(const QList<QString>& ids) const;
    bool captureBlocked() const;

    void recomputeVisibleItems() { recomputeVisibleItems(std::nullopt); }
    void refreshForCalendarChange();
    // When the visible list is next refreshed for a new calendar day, unless a check finds it earlier.
    std::optional<Timestamp> nextCalendarRefresh() const { return m_nextCalendarRefresh; }

    // Opens the library once per process: loads every capture, reports what could not be recovered,
    // starts text recognition, empties the trash of captures older than the retention period and
    // selects the newest capture. done is called when every step has ended (at once for a later call).
    // The newest captures are shown first, the whole library replacing them once read.
    void start(std::function<void()> done = {});
    bool didLoad() const { return m_didLoad; }
    // True while items hold only the newest captures of the library and the rest is still loading:
    // the visible list is then the start of the whole one, or empty where it cannot be, and the tag
    // completion waits for the whole library.
    bool firstPageOnly() const { return m_loadedThrough.has_value(); }

    // A capture saved by this program enters the list at once, ahead of captures of the same date.
    void insertSavedItem(const StoredImage& image);
    // Imports, gathered in bursts that are merged into items, and the watched folder's state.
    LibraryImports& imports() { return m_imports; }
    const LibraryImports& imports() const { return m_imports; }
    // Image files and the clipboard's image brought in by the user.
    ImageImports& imageImports() { return *m_imageImports; }
    // The watched inbox folder and the automatic import of the system's screenshots.
    WatchedFolders& watchedFolders() { return *m_watchedFolders; }
    // The capture's recognised text or description changed; read again with the others of a burst.
    void noteItemChanged(const QString& id);
    // Reads the captures again and replaces their entries; never adds one. Details the user edited
    // and that are not stored yet stay as edited. done is called at the end, failed or not.
    void reloadItems(const QSet<QString>& ids, std::function<void()> done = {});
    // Reads the whole library again; the samples stay after the stored captures.
    void reloadAllItems(std::function<void()> done = {});
    // Puts failed or cancelled text recognition of the item back into the queue.
    void retryOCR(const LibraryItem& item);

    // What one copy came to: whether the clipboard took it, and the text that says so (the status
    // line's text, or the error's when the file could not be read).
    struct CopyOutcome {
        bool copied = false;
        QString message;
    };
    // Called once on the main thread with the outcome of that copy, unless the model goes first.
    using CopyCompletion = std::function<void(const CopyOutcome&)>;
    // The capture to the clipboard: its image (a recording's file instead), read away from the main
    // thread; the outcome shows in status, a failed read in error. The clipboard must outlive the model.
    void copyImage(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion = {});
    // The capture's file itself, for pasting in a file manager.
    void copyFile(const LibraryItem& item, Clipboard& clipboard, CopyCompletion completion = {});

    // Changes the library's entry of the item at once; its five stored details are written by the
    // detail writer.
    void updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change);
    // The writer of the details the user edited; the quit flow flushes it.
    DetailWrites& detailWrites() { return *m_detailWrites; }
    const DetailWrites& detailWrites() const { return *m_detailWrites; }

    // Lifecycle calls of the quit flow and of the system's wake, all on the main thread.
    // Stops the background work the model owns, each part before the next; done runs once all has
    // stopped. The model is not started again afterwards.
    void shutdown(std::function<void()> done);
    // The computer woke from sleep: the visible list is refreshed if the day changed meanwhile.
    void didWake();

    void rebuildSearchIndex();

    // A screenshot just taken, saved on the store's thread with the model's clock as its time; done is
    // called on the main thread with the stored capture or the failure, unless the model goes first.
    void saveCapture(CapturedImage capture, CaptureSource source,
                     std::function<void(Outcome<StoredImage>)> done);
    // The Trash: moves into it and out of it, and deletions for good.
    LibraryCleanup& cleanup() { return *m_cleanup; }
    // Edits saved as new revisions of their captures.
    EditedRevisions& editedRevisions() { return *m_editedRevisions; }
    // Exported copies and the file manager.
    LibraryExport& exports() { return *m_export; }
    // Backups of the library and restores into a new one.
    LibraryBackups& backups() { return *m_backups; }
    // Adopts the image files in Originals that the library does not know, then reads the library again.
    void reconcileOriginals();

signals:
    void itemsChanged();
    void visibleItemsChanged();
    void editingItemChanged();

private:
    using Lease = std::shared_ptr<OperationLease>;

    // The state a large list was prepared against away from the main thread; the prepared list is
    // adopted only when none of it moved meanwhile.
    struct PreparationBasis {
        qint64 itemsGeneration = 0;
        qint64 visibleBasisGeneration = 0;
        qint64 metadataGeneration = 0;
    };

    // What the operations work through.
    LibraryParts parts();
    // After m_items changed; navigationChanged: whether the ids of its items not in the trash did.
    void rebuildIndexes(bool navigationChanged);
    void adoptIndexes(LibraryIndexes indexes, bool navigationChanged);
    void refreshSearch(bool clearResults, std::optional<LibraryRows> preparedVisible = std::nullopt,
                       std::shared_ptr<const LibraryItemIDs> preparedIDs = {});
    // What the visible list is computed from; timeZone must outlive the answer.
    VisibleItemsInputs visibleItemsInputs(const QTimeZone& timeZone) const;
    void recomputeVisibleItems(std::optional<LibraryRows> prepared,
                               std::shared_ptr<const LibraryItemIDs> preparedIDs = {});
    // While only the newest captures are loaded: how many rows the visible list will have past them,
    // where that is known from the count of the library (the whole library listed, newest first).
    qsizetype pendingVisibleRows() const;
    // Tells of a new visible list; when other captures than before may be in it, the selection keeps
    // only those still shown. Without a change of membership, every capture kept its place.
    void announceVisibleItems(bool membershipChanged);
    // Puts the given entries in place of the current ones with their ids (each must be in items) and
    // publishes the change. Where no entry moves in the library order, only those entries are touched:
    // the list, the lookups, the indexes they change and their places in the visible list.
    void replaceItems(const QList<LibraryItem>& replacements);
    // The visible list told of the entries replaced in place (with whether each one's title changed),
    // and those no longer shown taken out: whether any was taken out; nothing when the list must be
    // computed again (an entry joins it, is listed more than once, or the list reads another item list).
    std::optional<bool> replaceVisibleItems(const QList<LibraryItem>& replacements,
                                            const std::vector<bool>& retitled);
    VisibleBasis visibleBasis() const;
    PreparationBasis preparationBasis() const;
    bool stillCurrent(const PreparationBasis& basis) const;
    // What a list of the whole library is prepared from away from the main thread: the list as it is
    // and what it shows, with the state to check it against when it comes back.
    struct WholeListInputs {
        QList<LibraryItem> items;
        LibraryItemPlaces places;
        VisibleBasis visible;
        PreparationBasis preparation;
    };
    // Its list holds the whole library, also while only the newest captures are loaded.
    WholeListInputs wholeListInputs() const;
    // Publishes a prepared list: the assignment of items with its effects, the heavy parts done.
    void publishPrepared(PreparedItems prepared);
    // Large values the main thread is done with are freed on the store's thread.
    template <class Value> void releaseOffMainThread(Value&& value)
    {
        m_storage->releaseOffMainThread(this, std::forward<Value>(value));
    }
    // Adds the samples to items or takes them out, as the preference says.
    void showSamplesDidChange();
    void scheduleCalendarRefresh();
    // Refreshes for a new day only when the wall clock's day is not the one the list was made for.
    void checkCalendarDay();

    // The operation frame: a fire-and-forget operation registered under its wait text for as long as
    // the lease it gets is held; nothing runs while a quit has been accepted.
    void runLibraryOperation(QLatin1StringView waitText, const std::function<void(Lease)>& body);

    // Runs work(ImageStore&) on the store's executor and continuation(Outcome) on the main thread.
    template <class Work, class Continuation> void onStore(Work&& work, Continuation&& continuation)
    {
        m_storage->onStore(this, std::forward<Work>(work), std::forward<Continuation>(continuation));
    }
    // The same for work that only reads the library: a search typed meanwhile runs beside it.
    template <class Work, class Continuation> void readOnStore(Work&& work, Continuation&& continuation)
    {
        m_storage->readOnStore(this, std::forward<Work>(work), std::forward<Continuation>(continuation));
    }

    // Opening: the first page, then the rest of the library, then what follows the load.
    void finishStart(Lease lease, const std::function<void()>& done);
    // newest: the capture to select at the end; selectedAtPage: whether the first page selected it.
    void loadRest(std::function<void()> finish, std::optional<QString> newest, bool selectedAtPage);
    // Puts the loaded library in place, prepared against the state as it is; a list prepared against
    // a state that moved meanwhile is prepared again, away from the main thread while tries last.
    void adoptLoadedLibrary(std::shared_ptr<const std::vector<StoredImage>> images, PreparedItems prepared,
                            PreparationBasis basis, int triesLeft, std::function<void()> next);
    void afterLoad(std::function<void()> finish, std::optional<QString> newest, bool selectedAtPage);
    // The list is about to hold the whole library again, from a load or a whole reload read after
    // the reloads that found their captures not loaded yet.
    void endFirstPageOnly();
    // Captures a search found past the first page, added to the list so the search can show them
    // before the rest of the library is read.
    void addSearchedItems(std::span<const StoredImage> images);

    Services m_services;
    NoAIController m_noAI;
    NoLibraryDialogs m_noDialogs;
    LibraryLocations m_locations;
    LibraryFeedback m_feedback;
    LibraryPreferences m_preferences;
    LibraryQuery m_query;
    LibrarySelection m_selection;
    LibraryImports m_imports;

    QList<LibraryItem> m_items;
    LibraryList m_list;
    std::optional<LibraryItem> m_editingItem;

    qint64 m_navigationGeneration = 0;
    int m_fixtureCount = 0;
    // Of m_items: made again whenever an item joins, leaves or moves in it.
    LibraryItemPlaces m_places;
    LibraryTagIndex m_tags;
    QList<SourceApplication> m_sourceApplications;

    std::unique_ptr<ClockTimer> m_calendarTimer;
    std::optional<Timestamp> m_nextCalendarRefresh;
    // The day the visible list was last refreshed for.
    std::optional<DateInterval> m_calendarDay;

    // Counters that tell whether a list prepared away from the main thread is still current.
    qint64 m_itemsGeneration = 0;
    qint64 m_visibleBasisGeneration = 0;

    QSet<QString> m_changedIDs;
    bool m_changesTask = false;

    bool m_didLoad = false;
    // While only the newest captures are loaded: the last of them; and whether the whole library's
    // load is still to be put in place (a reload of the whole library does it first).
    std::optional<LibraryPlace> m_loadedThrough;
    bool m_restPending = false;
    // Stored captures outside the Trash past the first page, counted as it was read.
    qint64 m_restUntrashed = 0;
    // Captures a reload read while they were not loaded yet; read again once everything is.
    QSet<QString> m_reloadAfterLoad;

    // Destroyed in reverse: the delays and the writer end before the storage.
    std::unique_ptr<LibraryStorage> m_storage;
    std::unique_ptr<DetailWrites> m_detailWrites;
    std::unique_ptr<LibrarySearch> m_search;
    std::unique_ptr<LibraryCleanup> m_cleanup;
    std::unique_ptr<EditedRevisions> m_editedRevisions;
    std::unique_ptr<ImageImports> m_imageImports;
    std::unique_ptr<FolderEventSource> m_noFolderEvents;
    std::unique_ptr<WatchedFolders> m_watchedFolders;
    std::unique_ptr<LibraryExport> m_export;
    std::unique_ptr<LibraryBackups> m_backups;
    // The pending delays of the batches and the search; dropping one cancels its call.
    std::unique_ptr<ClockTimer> m_changesDelay;

    // The services' reports.
    void connectServiceEvents();
};

} // namespace tessary
