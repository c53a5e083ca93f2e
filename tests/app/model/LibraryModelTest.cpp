/*
 * Drives a library model through its parts and checks what a change announces, stores and makes
 * visible. Items and search results are handed in directly, while quitting and recording are
 * inputs from the fixture. Time comes from a manual clock, so midnight, a sleep or a changed wall
 * clock is played by moving it. Several tests compare generation counters before and after a step,
 * since a counter that moves shows that work was redone even where the result looks the same.
 */
#include "app/model/LibraryModel.h"
#include "app/model/SampleLibraryItems.h"

#include "core/lifecycle/ApplicationActivity.h"
#include "core/settings/SettingsStore.h"
#include "support/EventLoop.h"
#include "support/ManualClock.h"
#include "support/QtPrinting.h"
#include "support/TemporaryFolder.h"

#include <QDate>
#include <QDateTime>
#include <QFile>
#include <QJsonValue>
#include <QSignalSpy>
#include <QTime>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

using namespace tessary;

namespace {

using sample::at;
using sample::capture;
using sample::kToday;
using sample::kZone;
using sample::uid;

// Takes any range of items, so stored and visible lists can both be compared by id. The order is
// kept, so a comparison checks the sorting too.
template <typename Items> QStringList ids(const Items& items)
{
    QStringList list;
    for (const LibraryItem& item : items)
        list.append(item.id);
    return list;
}

// The model's recorderActive callback reads the recording flag through this fixture, so a test can
// flip the flag after the model is made. Models are locals of the test bodies and are gone before
// the fixture is.
class LibraryModelTest : public ::testing::Test {
protected:
    test::TemporaryFolder folder;
    // Ten in the morning leaves exactly 14 hours until midnight, which the calendar tests count
    // on.
    ManualClock clock{at(kToday, QTime(10, 0))};
    ApplicationActivity activity;
    bool recording = false;
    // Declared after the folder that holds its file, so it is destroyed before the folder is.
    std::unique_ptr<SettingsStore> settings = std::make_unique<SettingsStore>(folder.file("defaults.json"));

    // Both folders lie inside the temporary folder, which keeps the tests away from the user's own
    // data and pictures.
    LibraryFolders folders() const
    {
        return LibraryFolders{.applicationData = folder.file(QStringLiteral("data")),
                              .pictures = folder.file(QStringLiteral("Pictures"))};
    }

    // The model reads its settings while it is constructed, so a test that needs stored values
    // must write them before it calls this.
    std::unique_ptr<LibraryModel> makeModel()
    {
        return std::make_unique<LibraryModel>(LibraryModel::Services{
            .settings = *settings,
            .activity = activity,
            .clock = clock,
            .folders = folders(),
            .recorderActive = [this] { return recording; },
            .timeZone = [] { return kZone; },
        });
    }

    // The library A (today), B (yesterday), C (two days ago), newest first.
    std::unique_ptr<LibraryModel> makeLibrary()
    {
        auto model = makeModel();
        // Filling the library selects nothing; a test that needs a selection makes it itself.
        model->setItems({capture('A', at(kToday)), capture('B', at(kToday.addDays(-1))),
                         capture('C', at(kToday.addDays(-2)))});
        return model;
    }
};

} // namespace

TEST_F(LibraryModelTest, SettingsHaveTheirDefaultsWhenAbsent)
{
    const auto model = makeModel();
    EXPECT_EQ(model->preferences().trashRetentionDays(), 0);
    EXPECT_TRUE(model->preferences().keepPreviousEdits());
    EXPECT_FALSE(model->preferences().showSamples());
    EXPECT_FALSE(model->preferences().automaticScreenshotImport());
    EXPECT_TRUE(model->preferences().automaticallyCopyMacOSScreenshots());
    EXPECT_TRUE(model->items().isEmpty());
    EXPECT_EQ(model->query().section(), "All captures");
    EXPECT_EQ(model->query().category(), "All");
    // Filters are built from a point in time. The manual clock has not moved since the model was
    // made, so a fresh set compares equal.
    EXPECT_EQ(model->query().filters(), CaptureSearchFilters(clock.now()));
    EXPECT_EQ(model->feedback().status(), "Ready \u2022 captures stay on this computer");
}

TEST_F(LibraryModelTest, StoredSettingsAreReadAtConstruction)
{
    settings->setInteger(QStringLiteral("trashRetentionDays"), 45);
    // Non-boolean values: these two read as true, the others by their truth.
    settings->setString(QStringLiteral("keepPreviousEdits"), QStringLiteral("no"));
    // The number 0 does not switch this setting off. It is no boolean, so the setting reads as
    // true, just as it does when the key is absent.
    settings->setInteger(QStringLiteral("automaticallyCopyMacOSScreenshots"), 0);
    settings->setBool(QStringLiteral("automaticScreenshotImport"), true);
    settings->setBool(QStringLiteral("showSamples"), true);

    const auto model = makeModel();
    EXPECT_EQ(model->preferences().trashRetentionDays(), 45);
    EXPECT_TRUE(model->preferences().keepPreviousEdits());
    EXPECT_TRUE(model->preferences().automaticallyCopyMacOSScreenshots());
    EXPECT_TRUE(model->preferences().automaticScreenshotImport());
    EXPECT_TRUE(model->preferences().showSamples());
    // No items were set, so all six are samples added during construction because showSamples was
    // stored as true.
    EXPECT_EQ(model->items().size(), 6);
    EXPECT_EQ(model->catalog().fixtureCount(), 6);
    EXPECT_EQ(model->visibleItems().size(), 6);
}

TEST_F(LibraryModelTest, EveryAssignmentWritesItsKeyButOnlyAChangeIsAnnounced)
{
    // Each stored value has the wrong type but reads as the value assigned further down: "x" as
    // true, "0" as 0 and "no" as false. The assignments therefore change nothing in memory, yet
    // they must still replace what the file holds.
    settings->setString(QStringLiteral("keepPreviousEdits"), QStringLiteral("x"));
    settings->setString(QStringLiteral("automaticallyCopyMacOSScreenshots"), QStringLiteral("x"));
    settings->setString(QStringLiteral("trashRetentionDays"), QStringLiteral("0"));
    settings->setString(QStringLiteral("showSamples"), QStringLiteral("no"));
    const auto model = makeModel();

    int announced = 0;
    QObject::connect(&model->preferences(), &LibraryPreferences::keepPreviousEditsChanged,
                     [&] { ++announced; });
    model->preferences().setKeepPreviousEdits(true);
    model->preferences().setAutomaticallyCopyMacOSScreenshots(true);
    model->preferences().setTrashRetentionDays(0);
    model->preferences().setShowSamples(false);
    // "x" reads as true: the assignment puts the file right without announcing anything.
    EXPECT_EQ(announced, 0);

    // A second store on the same path shows what has reached the file, not what the first store
    // holds in memory.
    const SettingsStore reread(settings->filePath());
    EXPECT_EQ(reread.value(QStringLiteral("keepPreviousEdits")), QJsonValue(true));
    EXPECT_EQ(reread.value(QStringLiteral("automaticallyCopyMacOSScreenshots")), QJsonValue(true));
    EXPECT_EQ(reread.value(QStringLiteral("trashRetentionDays")), QJsonValue(0));
    EXPECT_EQ(reread.value(QStringLiteral("showSamples")), QJsonValue(false));
}

TEST_F(LibraryModelTest, ASetterAnnouncesARealChangeOnceAndTheSameValueNotAtAll)
{
    const auto model = makeLibrary();
    // Built once outside the cases, so both runs of the filters case hand over an equal value.
    CaptureSearchFilters favorites(clock.now());
    favorites.favoritesOnly = true;
    // The part of the model that announces the change; the model itself where none is named.
    using Part = QObject* (*)(LibraryModel&);
    // Lambdas without captures convert to the plain function pointer type, so a case names its
    // part with one word or leaves it null.
    const Part preferences = [](LibraryModel& m) -> QObject* { return &m.preferences(); };
    const Part selection = [](LibraryModel& m) -> QObject* { return &m.selection(); };
    const Part imports = [](LibraryModel& m) -> QObject* { return &m.imports(); };
    const Part query = [](LibraryModel& m) -> QObject* { return &m.query(); };
    const Part feedback = [](LibraryModel& m) -> QObject* { return &m.feedback(); };
    const Part cleanup = [](LibraryModel& m) -> QObject* { return &m.cleanup(); };
    const Part storage = [](LibraryModel& m) -> QObject* { return &m.storage(); };
    // One row of the table: the signal to watch, the change to make and the part that sends the
    // signal. The change is run twice, so it must set a fixed value and not toggle or count.
    struct Case {
        const char* signal;
        std::function<void(LibraryModel&)> change;
        Part part = nullptr;
    };
    // All rows share one model and run in order, so earlier changes stay in force: the query
    // "invoice" is still set when the section, category and filters change. Each row must set a
    // value that differs from the one the model holds by then, or its first run would announce
    // nothing.
    const Case cases[] = {
        {SIGNAL(trashRetentionDaysChanged()),
         [](LibraryModel& m) { m.preferences().setTrashRetentionDays(30); }, preferences},
        {SIGNAL(keepPreviousEditsChanged()),
         [](LibraryModel& m) { m.preferences().setKeepPreviousEdits(false); }, preferences},
        {SIGNAL(automaticallyCopyMacOSScreenshotsChanged()),
         [](LibraryModel& m) { m.preferences().setAutomaticallyCopyMacOSScreenshots(false); }, preferences},
        {SIGNAL(showSamplesChanged()), [](LibraryModel& m) { m.preferences().setShowSamples(true); },
         preferences},
        {SIGNAL(selectedIDChanged()), [](LibraryModel& m) { m.selection().setSelectedID(uid('B')); },
         selection},
        {SIGNAL(selectedIDsChanged()),
         [](LibraryModel& m) {
             m.selection().setSelectedIDs({uid('A'), uid('C')});
         },
         selection},
        {SIGNAL(queryChanged()), [](LibraryModel& m) { m.query().setQuery(QStringLiteral("invoice")); },
         query},
        {SIGNAL(sectionChanged()), [](LibraryModel& m) { m.query().setSection(QStringLiteral("Favorites")); },
         query},
        {SIGNAL(categoryChanged()), [](LibraryModel& m) { m.query().setCategory(QStringLiteral("Receipt")); },
         query},
        {SIGNAL(sourceApplicationIDChanged()),
         [](LibraryModel& m) { m.query().setSourceApplicationID(QStringLiteral("org.example.Editor")); },
         query},
        {SIGNAL(filtersChanged()), [&](LibraryModel& m) { m.query().setFilters(favorites); }, query},
        {SIGNAL(sortChanged()), [](LibraryModel& m) { m.query().setSort(LibrarySearchSort::relevance); },
         query},
        {SIGNAL(backingUpChanged()), [](LibraryModel& m) { m.feedback().setBackingUp(true); }, feedback},
        {SIGNAL(cleaningLibraryChanged()), [](LibraryModel& m) { m.cleanup().setCleaningLibrary(true); },
         cleanup},
        {SIGNAL(storageUsageChanged()),
         [](LibraryModel& m) { m.storage().setStorageUsage(LibraryStorageUsage{.totalBytes = 10}); },
         storage},
        {SIGNAL(editingItemChanged()), [](LibraryModel& m) { m.setEditingItem(m.item(uid('A'))); }},
        {SIGNAL(watchedFolderChanged()),
         [](LibraryModel& m) { m.imports().setWatchedFolder(QStringLiteral("/tmp/shots")); }, imports},
        {SIGNAL(watchingChanged()), [](LibraryModel& m) { m.imports().setWatching(true); }, imports},
        {SIGNAL(screenshotImportErrorChanged()),
         [](LibraryModel& m) { m.imports().setScreenshotImportError(QStringLiteral("Folder is gone")); },
         imports},
        {SIGNAL(busyChanged()), [](LibraryModel& m) { m.feedback().setBusy(true); }, feedback},
        {SIGNAL(errorChanged()), [](LibraryModel& m) { m.feedback().setError(QStringLiteral("Disk full")); },
         feedback},
        {SIGNAL(statusChanged()), [](LibraryModel& m) { m.feedback().setStatus(QStringLiteral("Copied")); },
         feedback},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.signal);
        QSignalSpy announced(c.part ? c.part(*model) : model.get(), c.signal);
        // A signal given as text is looked up only at run time. This stops at a misspelt name or a
        // wrong part instead of reporting a missing announcement.
        ASSERT_TRUE(announced.isValid());
        QSignalSpy gathered(&model->catalog(), &LibraryCatalog::visibleItemsChanged);
        const qint64 searchGeneration = model->search().searchGeneration();
        c.change(*model);
        EXPECT_EQ(announced.count(), 1);
        // Whether the first run rebuilds the visible list depends on the row, so the count is only
        // noted here and compared after the second run.
        const qsizetype gatheredOnce = gathered.count();
        const qint64 searchedOnce = model->search().searchGeneration();
        // Only some rows restart the search, so the generation may stay or grow but not fall.
        EXPECT_GE(searchedOnce, searchGeneration);

        // Repeating the same value must be silent throughout: no signal, no new visible list and
        // no restarted search.
        c.change(*model);
        EXPECT_EQ(announced.count(), 1);
        EXPECT_EQ(gathered.count(), gatheredOnce);
        EXPECT_EQ(model->search().searchGeneration(), searchedOnce);
    }
}

TEST_F(LibraryModelTest, SamplesComeAndGoWithTheSelectionFollowing)
{
    const auto model = makeLibrary();
    EXPECT_EQ(model->selection().selectedID(), std::nullopt);

    model->preferences().setShowSamples(true);
    // The repeated call must not add the samples again: 3 captures and 6 samples make 9 items, not
    // 15.
    model->preferences().setShowSamples(true);
    EXPECT_EQ(model->items().size(), 9);
    EXPECT_EQ(model->catalog().fixtureCount(), 6);
    ASSERT_TRUE(model->selection().selectedID());
    // Nothing was selected before, so the first visible item takes the selection.
    EXPECT_EQ(*model->selection().selectedID(), model->visibleItems().front().id);
    // The samples are merged into the library order by their place in it, not appended behind the
    // captures.
    EXPECT_TRUE(std::is_sorted(model->items().begin(), model->items().end(), &LibraryItem::libraryOrder));

    // A selected sample gives way to the first visible item once samples are off.
    model->selection().setSelectedID(LibraryItem::samples()[2].id);
    model->preferences().setShowSamples(false);
    EXPECT_EQ(model->catalog().fixtureCount(), 0);
    EXPECT_EQ(model->selection().selectedID(), uid('A'));
    // The set of selected ids follows the single selected id, so the removed sample is not left
    // behind in it.
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{uid('A')});

    // A selected capture stays.
    model->selection().setSelectedID(uid('B'));
    model->preferences().setShowSamples(true);
    EXPECT_EQ(model->selection().selectedID(), uid('B'));

    // With nothing else visible, nothing stays selected.
    model->selection().setSelectedID(LibraryItem::samples()[0].id);
    // Replaces the captures by the samples alone. Samples are still switched on from the step
    // above, so switching them off is a real change and leaves the library empty.
    model->setItems(LibraryItem::samples());
    model->preferences().setShowSamples(false);
    EXPECT_EQ(model->selection().selectedID(), std::nullopt);
    EXPECT_TRUE(model->selection().selectedIDs().isEmpty());
}

TEST_F(LibraryModelTest, IndexesDescribeTheItems)
{
    const auto model = makeModel();
    LibraryItem kept = capture('A', at(kToday));
    kept.tags = {QStringLiteral("invoice")};
    LibraryItem trashed = capture('B', at(kToday.addDays(-1)));
    trashed.tags = {QStringLiteral("private")};
    // B is in the trash, and the indexes treat that differently: it keeps its position and its
    // source application counts, but it is not navigable and its tag is not offered.
    trashed.trashedAt = at(kToday);
    trashed.captureSource =
        CaptureSource(CaptureSource::Kind::window, {{QStringLiteral("Gimp"), std::nullopt}});
    model->setItems({kept, trashed});

    EXPECT_EQ(model->catalog().itemIndex(uid('B')), 1);
    // An unknown id gives -1, not an index past the end.
    EXPECT_EQ(model->catalog().itemIndex(uid('C')), -1);
    // Of the three ids asked for, B is in the trash and C is unknown, so only A remains.
    EXPECT_EQ(model->catalog().navigableIDs({uid('B'), uid('C'), uid('A')}), QList<QString>{uid('A')});
    ASSERT_EQ(model->catalog().tagCompletion().tags().size(), 1);
    EXPECT_EQ(model->catalog().tagCompletion().tags()[0].tag, "invoice");
    ASSERT_EQ(model->catalog().sourceApplications().size(), 1);
    EXPECT_EQ(model->catalog().sourceApplications()[0].name, "Gimp");

    const qint64 generation = model->catalog().navigationGeneration();
    kept.title = QStringLiteral("Renamed");
    kept.tags = {QStringLiteral("other")};
    model->setItems({kept, trashed});
    // A new title or tag leaves the set of navigable items as it was, so the generation must hold
    // still while the item itself is updated.
    EXPECT_EQ(model->catalog().navigationGeneration(), generation);
    EXPECT_EQ(model->item(uid('A'))->title, "Renamed");

    kept.trashedAt = at(kToday);
    model->setItems({kept, trashed});
    // Moving A to the trash changes which items can be navigated to, and one setItems call raises
    // the generation by exactly one.
    EXPECT_EQ(model->catalog().navigationGeneration(), generation + 1);
    EXPECT_TRUE(model->catalog().navigableIDs({uid('A'), uid('B')}).isEmpty());
}

TEST_F(LibraryModelTest, ListenersOfTheItemsFindTheNewItemsById)
{
    const auto model = makeModel();
    model->setItems({capture('A', at(kToday))});
    LibraryItem renamed = capture('A', at(kToday));
    renamed.title = QStringLiteral("Renamed");
    QStringList seen;
    // The listener looks items up while the signal is being sent, so the index by id must already
    // match the new list at that moment.
    QObject::connect(&model->catalog(), &LibraryCatalog::itemsChanged, [&] {
        const auto a = model->item(uid('A'));
        const auto b = model->item(uid('B'));
        seen.append((a ? a->title : QStringLiteral("-")) + QStringLiteral("/") +
                    (b ? b->title : QStringLiteral("-")));
    });
    // B takes position 0 and A moves to position 1. An index left from the old list would still
    // point A at position 0 and return B's title.
    model->setItems({capture('B', at(kToday)), renamed});
    model->setItems({capture('B', at(kToday))});
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Renamed/Capture B"), QStringLiteral("-/Capture B")}));
}

TEST_F(LibraryModelTest, LookupsAnswerNothingForUnknownIds)
{
    const auto model = makeLibrary();
    EXPECT_EQ(model->selectedItem(), std::nullopt);
    model->selection().setSelectedID(uid('B'));
    ASSERT_TRUE(model->selectedItem());
    EXPECT_EQ(model->selectedItem()->id, uid('B'));
    // The selection accepts an id that no item has; the lookup of the item then answers nothing.
    model->selection().setSelectedID(uid('Z'));
    EXPECT_EQ(model->selectedItem(), std::nullopt);
    EXPECT_EQ(model->item(uid('Z')), std::nullopt);
    // The answer keeps the order of the question: C comes before A here although A is first in the
    // library.
    EXPECT_EQ(model->catalog().navigableIDs({uid('C'), uid('Z'), uid('A')}),
              (QList<QString>{uid('C'), uid('A')}));
}

TEST_F(LibraryModelTest, CaptureIsBlockedWhileQuittingBusyOrRecording)
{
    const auto model = makeModel();
    // Each of the three reasons is then switched on alone and off again, so a reason that had no
    // effect could not hide behind another.
    EXPECT_FALSE(model->captureBlocked());
    model->feedback().setBusy(true);
    EXPECT_TRUE(model->captureBlocked());
    model->feedback().setBusy(false);
    // The model must ask the callback each time, since the flag changes long after construction.
    recording = true;
    EXPECT_TRUE(model->captureBlocked());
    recording = false;
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    EXPECT_TRUE(model->captureBlocked());
    // A quit that is called off opens capture again, so the block follows the current state and is
    // not kept once set.
    activity.cancelQuit();
    EXPECT_FALSE(model->captureBlocked());
}

TEST_F(LibraryModelTest, EveryChangeRestartsTheSearchAndTheSameQueryLeavesItRunning)
{
    const auto model = makeLibrary();
    model->query().setQuery(QStringLiteral("invoice"));
    EXPECT_TRUE(model->search().searching());
    const qint64 generation = model->search().searchGeneration();
    model->query().setQuery(QStringLiteral("invoice"));
    // Setting an equal query must not throw away the search under way, so neither the generation
    // nor the searching state changes.
    EXPECT_EQ(model->search().searchGeneration(), generation);
    EXPECT_TRUE(model->search().searching());
    model->query().setQuery(QStringLiteral("invoices"));
    EXPECT_EQ(model->search().searchGeneration(), generation + 1);
    model->query().setQuery(QStringLiteral("invoice"));

    // A query of nothing but white space counts as no query: the search ends and the whole library
    // is visible again.
    model->query().setQuery(QStringLiteral(" \n "));
    EXPECT_FALSE(model->search().searching());
    EXPECT_EQ(ids(model->visibleItems()), (QStringList{uid('A'), uid('B'), uid('C')}));

    model->query().setQuery(QStringLiteral("invoice"));
    // Moving to this section keeps the query and goes on searching, unlike the Protected section
    // below.
    model->query().setSection(QStringLiteral("Favorites"));
    EXPECT_EQ(model->query().query(), "invoice");
    EXPECT_TRUE(model->search().searching());
    // Entering Protected clears the query, and a query typed there starts no search. Leaving it
    // clears the query again, so the text typed there is not carried into the other sections.
    model->query().setSection(QStringLiteral("Protected"));
    EXPECT_EQ(model->query().query(), "");
    model->query().setQuery(QStringLiteral("invoice"));
    EXPECT_FALSE(model->search().searching());
    model->query().setSection(QStringLiteral("All captures"));
    EXPECT_EQ(model->query().query(), "");
}

TEST_F(LibraryModelTest, SearchResultsDriveTheVisibleListAndMatches)
{
    const auto model = makeLibrary();
    // With this sort the visible list takes the order of the results, which the check for C before
    // A relies on.
    model->query().setSort(LibrarySearchSort::relevance);
    model->query().setQuery(QStringLiteral("total"));
    // While a query has no results yet, the list is empty and does not show unfiltered items.
    EXPECT_TRUE(model->visibleItems().isEmpty());

    const qint64 generation = model->catalog().list().generation();
    // Each result names an item and the revision it was found in, here C with revision c. A result
    // counts only while the item still has that revision.
    model->search().setSearchResults(
        {LibrarySearchResult(uid('C'), uid('c'), {}, QStringLiteral("total 3")),
         LibrarySearchResult(uid('A'), uid('a'), {}, QStringLiteral("total 1"))});
    // Both results arrive in one step, so the list is rebuilt once and not once for each result.
    EXPECT_EQ(model->catalog().list().generation(), generation + 1);
    EXPECT_EQ(ids(model->visibleItems()), (QStringList{uid('C'), uid('A')}));
    EXPECT_EQ(model->search().searchMatch(*model->item(uid('C')))->excerpt(), "total 3");

    // An edit after the search hides the stale hit; keeping the results keeps the rest.
    LibraryItem edited = *model->item(uid('C'));
    // C now has revision x while its result names revision c, so C drops out of the list and has
    // no match. A is unchanged and stays.
    edited.revisionID = uid('x');
    model->setItems({*model->item(uid('A')), *model->item(uid('B')), edited});
    EXPECT_EQ(ids(model->visibleItems()), (QStringList{uid('A')}));
    EXPECT_EQ(model->search().searchMatch(edited), std::nullopt);

    // Results belong to the query and filters they were found with, so a new category discards
    // them and the list is empty until new ones arrive.
    model->query().setCategory(QStringLiteral("Receipt"));
    EXPECT_TRUE(model->search().searchResults().isEmpty());
    EXPECT_TRUE(model->visibleItems().isEmpty());
}

TEST_F(LibraryModelTest, HiddenSelectionIsTrimmed)
{
    const auto model = makeLibrary();
    model->selection().setSelectedID(uid('A'));
    model->selection().setSelectedIDs({uid('A'), uid('C')});
    CaptureSearchFilters filters = model->query().filters();
    // The range ends yesterday, so A, dated today, is filtered out although it is the selected
    // item. C is the one other selected item and is still visible, so it takes over.
    filters.datePreset = CaptureDatePreset::custom;
    filters.from = at(kToday.addDays(-2));
    filters.to = at(kToday.addDays(-1));
    model->query().setFilters(filters);
    EXPECT_EQ(model->selection().selectedID(), uid('C'));
    EXPECT_EQ(model->selection().selectedIDs(), QSet<QString>{uid('C')});
}

TEST_F(LibraryModelTest, ResetFiltersKeepsQueryAndSection)
{
    const auto model = makeLibrary();
    model->query().setSection(QStringLiteral("Favorites"));
    model->query().setQuery(QStringLiteral("invoice"));
    model->query().setCategory(QStringLiteral("Work"));
    model->query().setSourceApplicationID(QStringLiteral("org.kde.konsole"));
    CaptureSearchFilters filters = model->query().filters();
    filters.favoritesOnly = true;
    filters.datePreset = CaptureDatePreset::last7Days;
    model->query().setFilters(filters);
    // Moves the time on so that the last check can tell filters built at the reset from filters
    // kept since construction.
    clock.advance(std::chrono::minutes(5));

    const qint64 generation = model->search().searchGeneration();
    model->query().resetFilters();
    // The category, the source application and the filters are put back one after another, and
    // each real change restarts the search, which makes three.
    EXPECT_EQ(model->search().searchGeneration(), generation + 3);
    EXPECT_EQ(model->query().query(), "invoice");
    EXPECT_EQ(model->query().section(), "Favorites");
    EXPECT_EQ(model->query().category(), "All");
    EXPECT_EQ(model->query().sourceApplicationID(), std::nullopt);
    EXPECT_EQ(model->query().filters(), CaptureSearchFilters(clock.now()));
}

TEST_F(LibraryModelTest, ANewDayMovesTodayOn)
{
    const auto model = makeLibrary();
    model->query().setSection(QStringLiteral("Today"));
    EXPECT_EQ(ids(model->visibleItems()), QStringList{uid('A')});
    // The next refresh is due at the first moment of the following day, not 24 hours after the
    // model was made.
    EXPECT_EQ(model->nextCalendarRefresh(), at(kToday.addDays(1), QTime(0, 0)));

    // From 10:00 this lands exactly on midnight, which already belongs to the new day. A is then
    // yesterday's capture and leaves the section.
    clock.advance(std::chrono::hours(14));
    model->refreshForCalendarChange();
    EXPECT_TRUE(model->visibleItems().isEmpty());
    EXPECT_EQ(model->nextCalendarRefresh(), at(kToday.addDays(2), QTime(0, 0)));
}

TEST_F(LibraryModelTest, AnUnwritableSettingKeepsTheValueAndShowsAnError)
{
    // The settings folder is replaced by a plain file, so no write can reach it.
    SettingsStore blocked(folder.file(QStringLiteral("gone/defaults.json")));
    QFile blocker(folder.file(QStringLiteral("gone")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // The recorderActive callback is left unset, as nothing in this test asks whether capture is
    // blocked.
    const auto model = std::make_unique<LibraryModel>(LibraryModel::Services{
        .settings = blocked, .activity = activity, .clock = clock, .folders = folders(), .timeZone = [] {
            return kZone;
        }});

    int errors = 0;
    QObject::connect(&model->feedback(), &LibraryFeedback::errorChanged, [&] { ++errors; });
    model->preferences().setTrashRetentionDays(30);
    EXPECT_EQ(model->preferences().trashRetentionDays(), 30);
    // Brings the write to its end, so the failure has been reported by the time the errors are
    // counted.
    blocked.flush();
    EXPECT_EQ(errors, 1);
    ASSERT_TRUE(model->feedback().error());
    EXPECT_FALSE(model->feedback().error()->isEmpty());
    // The value lives on in the preferences only: the model goes on using 30, while the store does
    // not claim to hold a value it could not write.
    EXPECT_FALSE(blocked.contains(QStringLiteral("trashRetentionDays")));
}

TEST_F(LibraryModelTest, TheCalendarTimerRefreshesAtMidnight)
{
    // Constructed 50 ms before midnight.
    clock.setWallClock(at(kToday.addDays(1), QTime(0, 0)) + -0.05);
    const auto model = makeLibrary();
    model->query().setSection(QStringLiteral("Today"));
    EXPECT_EQ(ids(model->visibleItems()), QStringList{uid('A')});
    // Stops 1 ms short of midnight, so a timer that fires early is caught here. The next step
    // makes up the full 50 ms.
    clock.advance(std::chrono::milliseconds(49));
    EXPECT_EQ(ids(model->visibleItems()), QStringList{uid('A')});
    clock.advance(std::chrono::milliseconds(1));

    EXPECT_TRUE(model->visibleItems().isEmpty());
    // After firing, the timer must be armed anew for the following midnight, or the section would
    // go stale a day later.
    EXPECT_EQ(model->nextCalendarRefresh(), at(kToday.addDays(2), QTime(0, 0)));
}

// The calendar timer counts only time awake, so a sleep or a clock set past midnight reaches the model
// as a wake, or as its next check of the wall clock.
TEST_F(LibraryModelTest, AWakeOrTheWallClockCheckRefreshesTodayOnlyWhenTheDayChanged)
{
    // The two ways the model learns of a changed wall clock; each of them is run against every
    // case below.
    struct Trigger {
        const char* name;
        std::function<void(LibraryModel&)> run;
    };
    const Trigger triggers[] = {
        {"wake", [](LibraryModel& model) { model.didWake(); }},
        {"wall-clock check", [&](LibraryModel&) { clock.advance(CalendarDay::kCheckInterval); }},
    };
    // A wall-clock time to jump to from ten o'clock today, with the items that "Today" must then
    // show and the number of list rebuilds allowed on the way.
    struct Case {
        const char* name;
        QDate day;
        QTime time;
        QStringList today;
        int refreshes;
    };
    // The day is compared for being different, not for being later: set back to yesterday, the
    // section shows B. At 23:00 the day is still the same, so the list must not be rebuilt at all.
    const Case cases[] = {
        {"later the same day", kToday, QTime(23, 0), {uid('A')}, 0},
        {"past midnight", kToday.addDays(1), QTime(8, 0), {uid('N')}, 1},
        {"set back a day", kToday.addDays(-1), QTime(20, 0), {uid('B')}, 1},
    };
    for (const Trigger& trigger : triggers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(trigger.name) + ", " + c.name);
            // The previous round left the clock on another time or day, and the new model takes
            // its current day from the clock, so this must come first.
            clock.setWallClock(at(kToday, QTime(10, 0)));
            const auto model = makeModel();
            // N is dated tomorrow, so only the next day's "Today" holds it.
            model->setItems({capture('N', at(kToday.addDays(1), QTime(7, 0))), capture('A', at(kToday)),
                             capture('B', at(kToday.addDays(-1)))});
            model->query().setSection(QStringLiteral("Today"));
            ASSERT_EQ(ids(model->visibleItems()), QStringList{uid('A')});
            const qint64 generation = model->catalog().list().generation();
            int refreshes = 0;
            // Connected after the section is chosen, so the rebuild caused by that choice is not
            // counted.
            QObject::connect(&model->catalog(), &LibraryCatalog::visibleItemsChanged, [&] { ++refreshes; });

            // The jump by itself does not bring the calendar timer closer to its end, so the
            // refresh has to come from the trigger.
            clock.setWallClock(at(c.day, c.time));
            trigger.run(*model);
            EXPECT_EQ(ids(model->visibleItems()), c.today);
            EXPECT_EQ(refreshes, c.refreshes);
            EXPECT_EQ(model->catalog().list().generation() != generation, c.refreshes > 0);
            // The next refresh is due at the end of the day the clock now shows, whichever way it
            // was moved.
            EXPECT_EQ(model->nextCalendarRefresh(), at(c.day.addDays(1), QTime(0, 0)));
        }
    }
}

TEST_F(LibraryModelTest, AWakeJustBeforeMidnightRearmsTheTimerForMidnight)
{
    const auto model = makeLibrary();
    model->query().setSection(QStringLiteral("Today"));
    // Asleep from the morning until 30 seconds before midnight.
    clock.setWallClock(at(kToday.addDays(1), QTime(0, 0)) + -30.0);
    // The timer was armed at 10:00 with 14 hours to go and did not count the time asleep. Without
    // being armed anew it would still be waiting when the 30 seconds below are over.
    model->didWake();
    // The day has not changed yet, so the wake sets the timer without touching the list.
    EXPECT_EQ(ids(model->visibleItems()), QStringList{uid('A')});
    clock.advance(std::chrono::seconds(30));
    EXPECT_TRUE(model->visibleItems().isEmpty());
}

TEST_F(LibraryModelTest, AWakeWhileQuittingChangesNothing)
{
    const auto model = makeLibrary();
    model->query().setSection(QStringLiteral("Today"));
    ASSERT_EQ(activity.requestQuit(), std::nullopt);
    clock.setWallClock(at(kToday.addDays(1), QTime(8, 0)));
    model->didWake();
    // A wake at this time would otherwise empty the section, as A now belongs to yesterday. Once a
    // quit is under way the model leaves its list alone.
    EXPECT_EQ(ids(model->visibleItems()), QStringList{uid('A')});
}
