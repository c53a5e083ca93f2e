#pragma once

#include "app/model/CalendarDay.h"
#include "app/model/DetailWrites.h"
#include "app/model/EditedRevisions.h"
#include "app/model/ImageImports.h"
#include "app/model/ItemActions.h"
#include "app/model/LibraryBackups.h"
#include "app/model/LibraryCatalog.h"
#include "app/model/LibraryCleanup.h"
#include "app/model/LibraryDialogs.h"
#include "app/model/LibraryExport.h"
#include "app/model/LibraryFeedback.h"
#include "app/model/LibraryImports.h"
#include "app/model/LibraryLocations.h"
#include "app/model/LibraryParts.h"
#include "app/model/LibraryPreferences.h"
#include "app/model/LibraryQuery.h"
#include "app/model/LibrarySearch.h"
#include "app/model/LibrarySelection.h"
#include "app/model/LibraryStorage.h"
#include "app/model/LibraryViewParts.h"
#include "app/model/VisibleList.h"
#include "app/model/WatchedFolders.h"
#include "core/ai/AIController.h"
#include "core/capture/CaptureSource.h"
#include "core/common/Clock.h"
#include "core/library/StoredImage.h"
#include "core/library/search/LibrarySearchRequest.h"
#include "core/library/store/CapturedImage.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace tessary {

class ApplicationActivity;
class Clipboard;
class ClockTimer;
class FolderEventSource;
class FileManager;
class ImageStore;
class OCRQueue;
class OperationLease;
class SettingsStore;

// The root of the library's main-thread model: it makes and wires the focused parts (catalog, storage,
// preferences, selection, query, search, detail writes, imports, clean-up, feedback...) that each announce
// their own changes, and it opens and reloads the library. Windows and the shell take it; views and
// operations take the parts. The store is reached only off the main thread, through the storage's serial
// executor, continuing on the main thread with the answer.
class LibraryModel : public QObject {
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kChangeBatchDelay{150};

    struct Services {
        SettingsStore& settings;
        ApplicationActivity& activity;
        Clock& clock;
        LibraryFolders folders = LibraryFolders::standard();
        // Whether the recorder is in any phase but idle; captures and imports wait while it is.
        std::function<bool()> recorderActive = [] { return false; };
        // The user's current time zone, read at each computation so a change of zone is seen.
        std::function<QTimeZone()> timeZone = [] { return QTimeZone::systemTimeZone(); };
        // Called on the store's thread as each search reaches it: which ones the delay let through.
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
        // Lets a test hold a video-edit save or a deletion for good at each checkpoint, on its thread.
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

    // The captures with their lookups and the shown list; views follow its announcements.
    LibraryCatalog& catalog() { return m_catalog; }
    const LibraryCatalog& catalog() const { return m_catalog; }
    // Shorthands of the catalog's and the actions' most used calls.
    const QList<LibraryItem>& items() const { return m_catalog.items(); }
    // A new list of captures, announced, then the shown list gathered again.
    void setItems(QList<LibraryItem> items);
    LibraryList& list() { return m_catalog.list(); }
    const LibraryRows& visibleItems() const { return m_catalog.visibleItems(); }
    std::optional<LibraryItem> item(const QString& id) const { return m_catalog.item(id); }
    void updateItem(const LibraryItem& item, const std::function<void(LibraryItem&)>& change);
    void copyImage(const LibraryItem& item, Clipboard& clipboard, ItemActions::CopyCompletion done = {});

    // Edits, copies and other tries of text recognition of single captures.
    ItemActions& actions() { return *m_actions; }
    // What the library window's views work through.
    LibraryViewParts viewParts();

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

    // Measures the library's storage again, failures going to the feedback.
    void refreshStorageUsage(std::function<void()> done = {});
    const std::optional<LibraryItem>& editingItem() const { return m_editingItem; }
    void setEditingItem(std::optional<LibraryItem> item);

    // The clock and time zone the model counts days by; views that pick dates (the filters' presets)
    // use the same ones.
    Clock& clock() const { return m_services.clock; }
    QTimeZone timeZone() const { return m_services.timeZone(); }

    // The status line, the error alert and the busy flag.
    LibraryFeedback& feedback() { return m_feedback; }
    const LibraryFeedback& feedback() const { return m_feedback; }

    std::optional<LibraryItem> selectedItem() const;
    bool captureBlocked() const;

    void recomputeVisibleItems() { m_visible->recompute(std::nullopt); }
    void refreshForCalendarChange();
    // When the visible list is next refreshed for a new calendar day, unless a check finds it earlier.
    std::optional<Timestamp> nextCalendarRefresh() const { return m_calendar->nextRefresh(); }

    // Opens the library once per process: loads every capture, reports what could not be recovered,
    // starts text recognition, empties the trash of captures older than the retention period and
    // selects the newest capture. done is called when every step has ended (at once for a later call).
    // The newest captures are shown first, the whole library replacing them once read.
    void start(std::function<void()> done = {});
    bool didLoad() const { return m_didLoad; }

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
    // The writer of the details the user edited; the quit flow flushes it.
    DetailWrites& detailWrites() { return *m_detailWrites; }
    const DetailWrites& detailWrites() const { return *m_detailWrites; }

    // Stops the background work the model owns, each part before the next; done runs once all has
    // stopped. The model is not started again afterwards. Called by the quit flow.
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
    void editingItemChanged();

private:
    using Lease = std::shared_ptr<OperationLease>;

    // What the operations work through.
    LibraryParts parts();
    // Puts the given entries in place of the current ones with their ids (each must be in items) and
    // publishes the change. Where no entry moves in the library order, only those entries are touched:
    // the list, the lookups, the indexes they change and their places in the visible list.
    void replaceItems(const QList<LibraryItem>& replacements);
    PreparationBasis preparationBasis() const;
    bool stillCurrent(const PreparationBasis& basis) const;
    // A list of the whole library, also while only the newest captures are loaded.
    WholeListInputs wholeListInputs() const;
    // Publishes a prepared list: the assignment of items with its effects, the heavy parts done.
    void publishPrepared(PreparedItems prepared);
    // Adds the samples to items or takes them out, as the preference says.
    void showSamplesDidChange();
    // The services' reports.
    void connectServiceEvents();

    // The operation frame: a fire-and-forget operation registered under its wait text for as long as
    // the lease it gets is held; nothing runs while a quit has been accepted.
    void runLibraryOperation(QLatin1StringView waitText, const std::function<void(Lease)>& body);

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

    LibraryCatalog m_catalog;
    std::optional<LibraryItem> m_editingItem;
    std::unique_ptr<CalendarDay> m_calendar;
    QSet<QString> m_changedIDs;
    bool m_changesTask = false;

    bool m_didLoad = false;
    // Whether the whole library's load is still to be put in place (a whole reload may do it first).
    bool m_restPending = false;
    // Captures a reload read while they were not loaded yet; read again once everything is.
    QSet<QString> m_reloadAfterLoad;

    // Destroyed in reverse: the delays and the writer end before the storage.
    std::unique_ptr<LibraryStorage> m_storage;
    std::unique_ptr<DetailWrites> m_detailWrites;
    std::unique_ptr<ItemActions> m_actions;
    std::unique_ptr<LibrarySearch> m_search;
    std::unique_ptr<VisibleList> m_visible;
    std::unique_ptr<LibraryCleanup> m_cleanup;
    std::unique_ptr<EditedRevisions> m_editedRevisions;
    std::unique_ptr<ImageImports> m_imageImports;
    std::unique_ptr<FolderEventSource> m_noFolderEvents;
    std::unique_ptr<WatchedFolders> m_watchedFolders;
    std::unique_ptr<LibraryExport> m_export;
    std::unique_ptr<LibraryBackups> m_backups;
    // The pending delays of the batches and the search; dropping one cancels its call.
    std::unique_ptr<ClockTimer> m_changesDelay;
};

} // namespace tessary
