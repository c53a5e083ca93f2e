/*
 * Checks that the library grid and its model stay in step both ways: edits, reloads, filters and
 * selections made on the model must reach the cards, while clicks and keys must reach the
 * selection or come out as the view's signals. The fixture supplies a model and a preview source
 * that counts requests; a test that needs the grid calls showView, which builds the view over the
 * model held at that moment. Request counts and card addresses tell a kept card from a reloaded
 * one. Some checks run straight after a change and others only after events are processed, and
 * that timing is part of what is tested.
 */
#include "app/library/ScreenshotCollectionView.h"

#include "app/library/GridTesting.h"
#include "app/model/LibraryModelFixture.h"
#include "support/EventLoop.h"
#include "support/QtPrinting.h"

#include <QScopeGuard>

#include <atomic>
#include <semaphore>

namespace tessary::test {
namespace {

class LibraryGrid : public LibraryModelFixture {
protected:
    RecordingPreviewSource previews;
    std::unique_ptr<LibraryModel> model = makeModel();
    QList<LibraryItem> opened;
    // Declared last so that it is destroyed first: the view works on the model's parts and on
    // previews, which must outlive it.
    std::unique_ptr<ScreenshotCollectionView> view;

    // Captures a minute apart, newest first, all of the fixture's first day.
    QList<LibraryItem> captures(int count) const
    {
        QList<LibraryItem> items;
        for (int index = 0; index < count; ++index) {
            LibraryItem item = gridItem(index);
            item.createdAt = kStart + -60.0 * index;
            items.append(item);
        }
        return items;
    }

    // Builds the view over the current model, so a test that replaces the model has to do so
    // before this call. It returns void because a failed ASSERT leaves the function with a bare
    // return.
    void showView(int width = 1000, int height = 800)
    {
        // The calendar reads the fixture's clock at each call and fixes the zone to UTC, so day
        // sections do not depend on the machine's time or zone.
        view = std::make_unique<ScreenshotCollectionView>(
            model->list(), model->selection(), model->query(), model->search(), previews,
            GridCalendar{.now = [this] { return clock.now(); }, .timeZone = [] { return QTimeZone::utc(); }});
        QObject::connect(view.get(), &ScreenshotCollectionView::openRequested,
                         [this](const LibraryItem& item) { opened.append(item); });
        // The scroll bar's width is added on top, so that the cards keep the requested width when
        // the bar is shown.
        view->resize(width + view->grid()->verticalScrollBar()->sizeHint().width(), height);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->updateGrid();
    }

    // Turns a layout position into a viewport position for simulated clicks by taking off the
    // scroll offset: a card centred at y 900 with the bar at 600 is clicked at y 300. The card has
    // to be scrolled into view for the click to land on it.
    QPoint centre(IndexPath path) const
    {
        TessaryCollectionView* grid = view->grid();
        return grid->layout().itemRect(path).center() - QPoint(0, grid->verticalScrollBar()->value());
    }
};

TEST_F(LibraryGrid, GroupingAndCardHeightFollowSortAndQuery)
{
    struct Case {
        const char* name;
        LibrarySearchSort sort;
        QString query;
        bool grouped;
        bool search;
    };
    // Grouping by date is dropped only when relevance is combined with a query that has text. The
    // white space case shows that a query is judged by its content, not its length: " \n " counts
    // as no search and keeps the normal card height.
    const Case cases[] = {
        {"newest first", LibrarySearchSort::newest, "", true, false},
        {"relevance without a query", LibrarySearchSort::relevance, "", true, false},
        {"relevance with a query", LibrarySearchSort::relevance, "plan", false, true},
        {"newest first with a query", LibrarySearchSort::newest, "plan", true, true},
        {"relevance with white space only", LibrarySearchSort::relevance, " \n ", true, false},
    };
    showView();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The model carries over from case to case, so both sort and query are set each time.
        model->query().setSort(c.sort);
        model->query().setQuery(c.query);
        view->updateGrid();
        const GridArrangement inputs = view->arrangement();
        EXPECT_EQ(inputs.groupByDate, c.grouped);
        EXPECT_EQ(inputs.hasSearch, c.search);
        EXPECT_EQ(view->coordinator().grouped(), c.grouped);
        EXPECT_EQ(view->grid()->cardHeight, c.search ? kSearchCardHeight : kCardHeight);
    }
}

TEST_F(LibraryGrid, EveryFilterFieldChangesTheSignature)
{
    // Cleared explicitly so that the empty fourth field checked below is certain.
    model->query().setSourceApplicationID(std::nullopt);
    const QStringList first = gridFilterSignature(model->query());
    ASSERT_EQ(first.size(), 6);
    EXPECT_EQ(first[0], "All captures");
    EXPECT_EQ(first[1], "All");
    EXPECT_EQ(first[3], "") << "no source application";
    EXPECT_EQ(first[5], "Newest first");

    // Each variant starts again from base and alters a single field, so a repeated signature
    // points at the field that was left out of it.
    const CaptureSearchFilters base = model->query().filters();
    std::vector<std::pair<const char*, CaptureSearchFilters>> changes;
    CaptureSearchFilters changed = base;
    changed.datePreset = CaptureDatePreset::today;
    changes.emplace_back("preset", changed);
    changed = base;
    changed.from = base.from + -86400.0;
    changes.emplace_back("from", changed);
    changed = base;
    changed.to = base.to + 86400.0;
    changes.emplace_back("to", changed);
    changed = base;
    changed.mediaKind = MediaKind::video;
    changes.emplace_back("kind", changed);
    changed = base;
    changed.tags = {QStringLiteral("a,b")};
    changes.emplace_back("tags", changed);
    changed = base;
    changed.favoritesOnly = true;
    changes.emplace_back("favourites", changed);
    // The set starts with the base signature and grows with each variant, so a variant is compared
    // with the base and with those before it, not with the base alone.
    QSet<QString> signatures{filtersSignature(base)};
    for (const auto& [name, filters] : changes) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(!signatures.contains(filtersSignature(filters)));
        signatures.insert(filtersSignature(filters));
    }
    // One tag "a,b" and the two tags "a" and "b" would both read "a,b" if simply joined with
    // commas. Index 4 is the "tags" entry above, so adding a variant before it means changing this
    // index.
    changed = base;
    changed.tags = {QStringLiteral("a"), QStringLiteral("b")};
    EXPECT_NE(filtersSignature(changed), filtersSignature(changes[4].second)) << "tags holding the separator";
}

TEST_F(LibraryGrid, SelectingThreeCardsAndPressingDeleteAsksToTrashExactlyThose)
{
    model->setItems(captures(10));
    showView();
    QList<QList<LibraryItem>> trashed;
    QList<LibraryItem> copied;
    QObject::connect(view.get(), &ScreenshotCollectionView::trashRequested,
                     [&](const QList<LibraryItem>& items) { trashed.append(items); });
    QObject::connect(view.get(), &ScreenshotCollectionView::copyRequested,
                     [&](const LibraryItem& item) { copied.append(item); });
    TessaryCollectionView* grid = view->grid();
    // The plain click makes capture 7 the primary selection; the two Control clicks add 2 and 5
    // without taking that role from it.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre({0, 7}));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, centre({0, 2}));
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, Qt::ControlModifier, centre({0, 5}));
    EXPECT_EQ(model->selection().selectedID(), gridID(7));
    EXPECT_EQ(model->selection().selectedIDs(), (QSet<QString>{gridID(2), gridID(5), gridID(7)}));
    // The model's changes come back to the grid on the next turn, and leave the selection as it is.
    QCoreApplication::processEvents();
    EXPECT_EQ(grid->selectionIndexPaths().size(), 3u);

    grid->setFocus();
    // The signal only asks: nothing here removes the captures, so the selection still stands for
    // the copy and open keys. Trash gets the captures in list order (2, 5, 7) rather than click
    // order (7, 2, 5), while copy and open act on the primary one, 7.
    QTest::keyClick(grid, Qt::Key_Delete);
    ASSERT_EQ(trashed.size(), 1);
    EXPECT_EQ(idsOf(trashed.constFirst()), (QStringList{gridID(2), gridID(5), gridID(7)}));
    QTest::keyClick(grid, Qt::Key_C, Qt::ControlModifier);
    ASSERT_EQ(copied.size(), 1);
    EXPECT_EQ(copied.constFirst().id, gridID(7));
    QTest::keyClick(grid, Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.constFirst().id, gridID(7));
}

TEST_F(LibraryGrid, AnEditOrATrashReachesTheGridAtOnceWithoutACopyOfTheList)
{
    model->setItems(captures(30));
    showView();
    // A QList that shares its data moves to a new buffer when written to. An unchanged address
    // after the edit therefore shows that no second copy of the list was being held.
    const LibraryItem* data = model->items().constData();
    EXPECT_TRUE(model->visibleItems().refersTo(model->items())) << "the visible list reads the one item list";
    model->updateItem(*model->item(gridID(2)),
                      [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); });
    EXPECT_EQ(model->items().constData(), data) << "the model changed its list in place";
    EXPECT_TRUE(model->visibleItems().refersTo(model->items()));
    EXPECT_EQ(view->grid()->cardAt({0, 2})->title(), "Renamed") << "before the next turn";

    // A capture that leaves the list: the grid's sections follow before anything else runs.
    model->updateItem(*model->item(gridID(0)), [&](LibraryItem& item) { item.trashedAt = clock.now(); });
    ASSERT_EQ(model->visibleItems().size(), 29);
    // The section's end is exclusive, so 29 captures in one day end at 29. With capture 0 gone the
    // renamed capture 2 moves from place 2 to place 1, as the next check expects.
    EXPECT_EQ(view->coordinator().sections().constFirst().end, 29);
    EXPECT_EQ(view->grid()->cardAt({0, 1})->title(), "Renamed");
}

TEST_F(LibraryGrid, AWholeReloadKeepsTheCardsOnlyWhileTheSameCapturesHoldTheSamePlaces)
{
    for (int index = 0; index < 12; ++index)
        addCapture(kStart + -60.0 * index, QStringLiteral("Capture %1").arg(index));
    markRecognised();
    start(*model);
    showView();
    ASSERT_EQ(model->visibleItems().size(), 12);
    // Holding this pointer keeps the ids alive, so a later list cannot reuse their address and the
    // address comparisons below stay meaningful.
    const std::shared_ptr<const LibraryItemIDs> opened = model->catalog().list().ids();
    ASSERT_NE(opened, nullptr) << "the opened list comes with its ids";
    EXPECT_TRUE(*opened == LibraryItemIDs(model->visibleItems()));
    const QImage picture(8, 4, QImage::Format_RGB32);
    // Answers the outstanding loads first, so the request count taken next is a settled baseline.
    for (const LibraryItem& item : model->visibleItems())
        previews.deliver(*item.url, picture);
    const int requests = previews.totalRequests();
    const auto reloadAll = [&] {
        bool done = false;
        model->reloadAllItems([&] { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
    };

    // The same captures read again: the same ids, so the cards keep their previews.
    reloadAll();
    // Compares addresses, not contents: an identical reload must hand back the very same ids
    // object.
    EXPECT_EQ(model->catalog().list().ids(), opened);
    EXPECT_EQ(previews.totalRequests(), requests);

    // A capture stored meanwhile joins the list: other ids, and the grid reloads onto it.
    addCapture(kStart + 30.0, QStringLiteral("Newest"));
    reloadAll();
    // The new capture is 30 seconds later than capture 0, so it takes the first place and moves
    // the other twelve down by one.
    ASSERT_EQ(model->visibleItems().size(), 13);
    ASSERT_NE(model->catalog().list().ids(), nullptr);
    EXPECT_NE(model->catalog().list().ids(), opened);
    EXPECT_EQ(view->coordinator().sections().constFirst().end, 13);
    EXPECT_EQ(view->grid()->cardAt({0, 0})->title(), "Newest");
    EXPECT_GT(previews.totalRequests(), requests);

    // One trashed in place: the ids handed with the list no longer speak for it.
    model->updateItem(model->visibleItems().constFirst(),
                      [&](LibraryItem& item) { item.trashedAt = clock.now(); });
    ASSERT_EQ(model->visibleItems().size(), 12);
    const std::shared_ptr<const LibraryItemIDs> afterTrash = model->catalog().list().ids();
    // Either outcome is accepted, no ids at all or ids that match the list; only ids left over
    // from before the trash would fail.
    EXPECT_TRUE(!afterTrash || *afterTrash == LibraryItemIDs(model->visibleItems()));
    EXPECT_EQ(view->coordinator().sections().constFirst().end, 12);
    EXPECT_EQ(view->grid()->cardAt({0, 0})->title(), "Capture 0");
}

// The day sections as titles and flat ranges.
QList<std::tuple<QString, qsizetype, qsizetype>> sectionsOf(const ScreenshotCollectionView& view)
{
    // Tuples compare by value, so the sections of two views can be checked with a single
    // EXPECT_EQ.
    QList<std::tuple<QString, qsizetype, qsizetype>> sections;
    for (const auto& section : view.coordinator().sections())
        sections.append({section.title, section.start, section.end});
    return sections;
}

TEST_F(LibraryGrid, SavedAndTrashedCapturesMoveOnlyTheirRowsAndKeepTheCardsPlaceAndSelection)
{
    // Five hours apart, a few a day, with three days without captures after the fifteenth.
    const auto takenAt = [](int index) {
        // Captures 14 and 15 end up 77 hours apart: the usual 5 plus the 72 added from index 15
        // on.
        return kStart + (-5 * 3600.0 * index - (index >= 15 ? 3 * 86400.0 : 0));
    };
    for (int index = 0; index < 30; ++index)
        addCapture(takenAt(index), QStringLiteral("Capture %1").arg(index));
    markRecognised();
    start(*model);
    // Stopped so that the queue's work cannot mix with the resets and preview requests counted
    // below.
    model->ocrQueue().stop();
    showView(1000, 700);
    QScrollBar* bar = view->grid()->verticalScrollBar();
    bar->setValue(bar->maximum() / 3);
    QCoreApplication::processEvents();
    int resets = 0;
    // Counts over all the cases: a saved or trashed capture has to arrive as row changes, never as
    // a whole model reset.
    QObject::connect(&model->list(), &LibraryList::modelReset, [&] { ++resets; });
    // Matches the calendar given in showView, since the sections of the comparison view below must
    // come out equal.
    const GridCalendar calendar{.now = [this] { return clock.now(); },
                                .timeZone = [] { return QTimeZone::utc(); }};

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    // The cases run in order on one model and build on each other. The second saves a capture 30
    // hours after kStart, which must fall on a later date. The third lands 36 hours before capture
    // 14 and 41 hours after capture 15, so it shares a day with neither.
    const Case cases[] = {
        {"saved inside a day", [&] { model->insertSavedItem(addCapture(takenAt(7) + -60.0)); }},
        {"saved on a new newest day", [&] { model->insertSavedItem(addCapture(kStart + 30 * 3600.0)); }},
        {"saved on a day of its own in the middle",
         [&] { model->insertSavedItem(addCapture(takenAt(14) + -1.5 * 86400.0)); }},
        {"trashed, leaving its day empty",
         [&] {
             // The first visible capture is now the one the second case saved, alone on its day,
             // so its section has to go with it.
             model->updateItem(model->visibleItems().constFirst(),
                               [&](LibraryItem& item) { item.trashedAt = clock.now(); });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const LibraryItem& item : model->visibleItems())
            previews.deliver(*item.url, QImage(8, 4, QImage::Format_RGB32));
        // Read again for each case because earlier changes shift the rows. Row 12 is clear of the
        // first row, which the last case trashes.
        const QString selected = model->visibleItems().at(12).id;
        model->selection().setSelectedID(selected);
        QCoreApplication::processEvents();
        const int requests = previews.totalRequests();
        const int place = bar->value();
        // Keyed by capture id, because a change can give the same capture another index path.
        QHash<QString, const TessaryScreenshotCard*> cards;
        for (const IndexPath& path : view->grid()->indexPathsForVisibleItems())
            cards.insert(view->coordinator().items().at(view->grid()->layout().flatIndex(path)).id,
                         view->grid()->cardAt(path));

        // No events are processed between the change and the checks, so the grid has to follow
        // within the call itself. The scroll value stays fixed, so a row added above can push
        // captures off the screen and bring others on.
        c.change();
        EXPECT_EQ(resets, 0);
        EXPECT_EQ(bar->value(), place);
        // Each capture still on screen is shown by the card that showed it, not loaded again; only
        // those that came onto the screen load their previews.
        int entering = 0;
        for (const IndexPath& path : view->grid()->indexPathsForVisibleItems()) {
            const QString id = view->coordinator().items().at(view->grid()->layout().flatIndex(path)).id;
            if (cards.contains(id)) {
                EXPECT_EQ(view->grid()->cardAt(path), cards.value(id)) << id.toStdString();
            } else {
                ++entering;
            }
        }
        // If two captures came onto the screen, the count must have grown by exactly two.
        EXPECT_EQ(previews.totalRequests(), requests + entering);
        const TessaryCollectionView::Selection& shown = view->grid()->selectionIndexPaths();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(view->coordinator().items().at(view->grid()->layout().flatIndex(*shown.begin())).id,
                  selected);
        // The sections are those a grid made from scratch shows.
        RecordingPreviewSource otherPreviews;
        // It has its own preview source so that its loads do not add to the counts kept for the
        // tested view.
        const ScreenshotCollectionView fresh(model->list(), model->selection(), model->query(),
                                             model->search(), otherPreviews, calendar);
        EXPECT_EQ(sectionsOf(*view), sectionsOf(fresh));
        EXPECT_EQ(view->grid()->layout().totalItems(), model->visibleItems().size());
    }
}

TEST_F(LibraryGrid, TheLastCaptureCanBeScrolledToBeforeTheWholeLibraryIsRead)
{
    // Ten hours apart: the rest brings a day header every few captures.
    for (int index = 0; index < 40; ++index)
        addCapture(kStart + -36000.0 * index, QStringLiteral("Capture %1").arg(index));
    markRecognised();
    // The rest of the library is held on the store's thread once read, until released.
    std::binary_semaphore hold{0};
    std::atomic<bool> held{false};
    const auto release = [&] {
        // The exchange lets only one caller through, since release runs both in the test and from
        // the scope guard, and a binary semaphore must not be released above one.
        if (held.exchange(false))
            hold.release();
    };
    // A failed ASSERT returns early; without this guard the store's thread would stay blocked.
    // Declared after hold and held, it runs before they are destroyed.
    const auto releaseAtEnd = qScopeGuard(release);
    // Replaced before showView, while no view is using the old model.
    model = std::make_unique<LibraryModel>(LibraryModel::Services{
        .settings = *settings,
        .activity = activity,
        .clock = clock,
        .folders = folders(),
        .timeZone = [] { return QTimeZone::utc(); },
        .firstPageSize = 10,
        .restLoaded =
            [&] {
                held = true;
                hold.acquire();
            },
    });
    bool done = false;
    model->start([&] { done = true; });
    // Waits for both: the rest has been read and is being held, and the model has taken in the
    // first page alone.
    ASSERT_TRUE(waitUntil([&] { return held.load() && model->catalog().firstPageOnly(); }));
    showView(1000, 700);
    ASSERT_EQ(model->visibleItems().size(), 10);

    TessaryCollectionView* grid = view->grid();
    // The layout already has room for all 40 captures although only 10 are loaded; the other 30
    // are cards without a capture.
    ASSERT_EQ(grid->layout().totalItems(), 40);
    const IndexPath last = *grid->layout().indexPath(39);
    grid->scrollToItem(last);
    QCoreApplication::processEvents();
    const int place = grid->verticalScrollBar()->value();
    EXPECT_GT(place, 0);
    ASSERT_NE(grid->cardAt(last), nullptr);
    EXPECT_FALSE(grid->cardAt(last)->showsCapture());
    // A card not filled yet opens and selects nothing.
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre(last));
    QTest::keyClick(grid, Qt::Key_Return);
    EXPECT_TRUE(opened.isEmpty());

    release();
    ASSERT_TRUE(waitUntil([&] { return done; }));
    EXPECT_EQ(grid->layout().totalItems(), 40);
    // Compared with the new maximum rather than the earlier place, because the content's height
    // may change when the rest arrives.
    EXPECT_EQ(grid->verticalScrollBar()->value(), grid->verticalScrollBar()->maximum()) << "still at the end";
    // The path was taken while 10 captures were loaded and must still lead to the last one, number
    // 39 counting from zero.
    ASSERT_NE(grid->cardAt(last), nullptr);
    EXPECT_EQ(grid->cardAt(last)->title(), "Capture 39");
}

TEST_F(LibraryGrid, TheModelsSelectionShowsInTheGrid)
{
    model->setItems(captures(10));
    showView();
    model->selection().setSelectedID(gridID(3));
    // Waits because a selection set on the model reaches the grid on a later turn of the event
    // loop.
    ASSERT_TRUE(waitUntil([&] { return view->grid()->selectionIndexPaths().size() == 1; }));
    EXPECT_TRUE(view->grid()->cardAt({0, 3})->isSelected());
    model->selection().setSelectedIDs({gridID(3), gridID(4)});
    ASSERT_TRUE(waitUntil([&] { return view->grid()->selectionIndexPaths().size() == 2; }));
    EXPECT_TRUE(view->grid()->cardAt({0, 4})->isSelected());
}

TEST_F(LibraryGrid, AFilterOrSortChangeReturnsToTheTopButASelectionDoesNot)
{
    model->setItems(captures(60));
    showView();
    QScrollBar* bar = view->grid()->verticalScrollBar();
    const std::vector<std::pair<const char*, std::function<void()>>> changes = {
        {"a filter that keeps the same captures",
         [&] {
             CaptureSearchFilters filters = model->query().filters();
             // Starting a day earlier still covers all 60 captures, but it changes the filter
             // signature.
             filters.from = filters.from + -86400.0;
             model->query().setFilters(filters);
         }},
        {"the sort", [&] { model->query().setSort(LibrarySearchSort::oldest); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        bar->setValue(600);
        model->selection().setSelectedID(gridID(40));
        QCoreApplication::processEvents();
        // Also shows that the content is long enough for the bar to reach 600 at all; otherwise
        // the return to 0 would prove little.
        ASSERT_EQ(bar->value(), 600) << "a selection change keeps the place";
        ASSERT_EQ(model->visibleItems().size(), 60);
        change();
        // The list has not shrunk, so the jump to the top comes from the filter or sort change and
        // not from a shorter scroll range.
        ASSERT_EQ(model->visibleItems().size(), 60);
        ASSERT_TRUE(waitUntil([&] { return bar->value() == 0; }));
    }
}

} // namespace
} // namespace tessary::test
