/*
 * Tests the capture grid and the coordinator that feeds it from the owner's list, arrangement and
 * selection. The tests change these values and pass them on with show, setItems or rearrange, or
 * send mouse, key and accessibility events, and then read sections, card geometry, selection and
 * the recorded open, copy and delete calls. Several guard against needless work: counted preview
 * requests and kept card pointers tell a refresh in place from a reload. A list changed in place
 * has to be announced to the grid, since rearranging alone does not refresh the cards.
 */
#include "app/library/GridTesting.h"
#include "app/library/TessaryDateHeader.h"
#include "app/model/LibraryList.h"
#include "support/EventLoop.h"

#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QContextMenuEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollBar>

#include <set>

namespace tessary::test {
namespace {

using Grid = GridFixture;

QStringList titlesOf(const QList<CaptureCollectionCoordinator::Section>& sections)
{
    // Repeats are kept, so two separate runs of one day show as two titles.
    QStringList titles;
    for (const auto& section : sections)
        titles.append(section.title);
    return titles;
}

TEST_F(Grid, DaySectionsFollowRunsOfTheSameDay)
{
    // Titles such as "March 5, 2024" depend on the default locale, so it is fixed here.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Today, today, yesterday, 2024-03-05, then today again out of order.
    QList<LibraryItem> items = {gridItem(0, 1), gridItem(1, 14), gridItem(2, 20), gridItem(3, 0),
                                gridItem(4, 2)};
    items[3].createdAt = Timestamp::fromDateTime(QDateTime(QDate(2024, 3, 5), QTime(9, 0), QTimeZone::utc()));
    show(items);
    // Only neighbours are grouped: the last item is from today but follows one from 2024, so it
    // starts a second Today section instead of joining the first.
    EXPECT_EQ(titlesOf(coordinator->sections()),
              (QStringList{"Today", "Yesterday", "March 5, 2024", "Today"}));
    EXPECT_EQ(grid->layout().numberOfItems(0), 2);
    ASSERT_NE(grid->headerAt(0), nullptr);
    EXPECT_EQ(grid->headerAt(0)->label()->text(), "Today");
    EXPECT_EQ(grid->headerAt(0)->height(), kSectionHeaderHeight);
    // Cards begin below the header, so its height is the top of the first card; without grouping
    // that top is 0.
    EXPECT_EQ(grid->layout().itemRect({0, 0}).top(), kSectionHeaderHeight);

    arrangement.groupByDate = false;
    setItems(items);
    ASSERT_EQ(coordinator->sections().size(), 1);
    EXPECT_EQ(grid->layout().numberOfItems(0), 5);
    EXPECT_EQ(grid->headerAt(0), nullptr) << "no header without grouping";
    EXPECT_EQ(grid->layout().itemRect({0, 0}).top(), 0);
}

TEST_F(Grid, AnEmptyListHasNoSectionsWhenGroupedAndOneEmptyOneOtherwise)
{
    // Grouped sections are made from the items, so no items means no sections. Without grouping,
    // one section stands for the whole list even when it is empty.
    show({});
    EXPECT_EQ(grid->layout().numberOfSections(), 0);
    arrangement.groupByDate = false;
    setItems({});
    EXPECT_EQ(grid->layout().numberOfSections(), 1);
    EXPECT_EQ(grid->layout().numberOfItems(0), 0);
}

TEST_F(Grid, TheColumnCountFollowsTheLargestDayOnScreen)
{
    // 1400 wide: a day of 10 gives five columns of 265; days of at most two give four of 336.
    show(gridItems(10), 1400);
    // The widths fit gaps of 18 between columns: (1400 - 4 * 18) / 5 = 265.6 and (1400 - 3 * 18) /
    // 4 = 336.5, both rounded down.
    EXPECT_EQ(card(0, 0)->size(), QSize(265, 207));
    // With five columns, card 5 starts the second row. The 1 is needed because QRect::bottom() is
    // the last pixel row inside the rectangle, not the edge after it.
    EXPECT_EQ(card(0, 5)->geometry().top(), card(0, 0)->geometry().bottom() + 1 + kLineSpacing);

    QList<LibraryItem> pairs;
    // Two captures 0.1 hours apart on each of four days: eight in all, but the largest day has
    // two, and it is the day that decides the columns.
    for (int day = 0; day < 4; ++day) {
        pairs.append(gridItem(2 * day, 24.0 * day));
        pairs.append(gridItem(2 * day + 1, 24.0 * day + 0.1));
    }
    setItems(pairs);
    EXPECT_EQ(card(0, 0)->size(), QSize(336, 246));

    // 1000 wide while searching: three columns of 321, 283 high.
    arrangement.hasSearch = true;
    show(gridItems(10), 1000);
    // By the same sum, (1000 - 2 * 18) / 3 = 321.3, rounded down.
    EXPECT_EQ(card(0, 0)->size(), QSize(321, 283));
}

TEST_F(Grid, ContentChangesRefreshCardsInPlaceButNewOrderReloads)
{
    QList<LibraryItem> items = gridItems(30);
    show(items);
    grid->verticalScrollBar()->setValue(300);
    const QImage picture(8, 4, QImage::Format_RGB32);
    // The cards need a loaded picture first; otherwise a preview lost in a refresh could not be
    // told from one that never came.
    for (const LibraryItem& item : items)
        previews.deliver(*item.url, picture);
    selection.setSelectedID(gridID(12));
    setItems(items);
    // The pointer is kept to prove identity later: after a reload an equal-looking card could be
    // another object. The scroll position has to leave capture 12 on screen for it to have a card.
    TessaryScreenshotCard* twelve = grid->cardAt(*grid->layout().indexPath(12));
    ASSERT_NE(twelve, nullptr);
    ASSERT_TRUE(twelve->isSelected());
    const int requestsBefore = previews.totalRequests();

    // Same ids in the same order, one favourite and one title changed.
    items[12].favorite = true;
    items[12].title = QStringLiteral("Renamed");
    setItems(items);
    EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(12)), twelve) << "the same card stays";
    EXPECT_TRUE(twelve->showsFavorite());
    EXPECT_EQ(twelve->title(), "Renamed");
    EXPECT_FALSE(twelve->previewImage().isNull()) << "loaded preview kept";
    EXPECT_TRUE(twelve->isSelected());
    EXPECT_EQ(grid->verticalScrollBar()->value(), 300);
    EXPECT_EQ(previews.totalRequests(), requestsBefore);

    // A new revision of one capture reloads only that preview.
    items[12].revisionID = gridID(999);
    setItems(items);
    EXPECT_EQ(previews.totalRequests(), requestsBefore + 1);
    // One request comes from the first load and one from the new revision. The old picture is
    // dropped at once and no new one has been delivered, so the card is empty.
    EXPECT_EQ(previews.requests.value(*items[12].url), 2);
    EXPECT_TRUE(twelve->previewImage().isNull());

    // The same captures in another order: a reload; every card on screen loads again.
    const int visible = int(grid->indexPathsForVisibleItems().size());
    std::swap(items[0], items[1]);
    setItems(items);
    // The 1 is the revision reload above; the rest is one request for each card on screen, counted
    // before the swap.
    EXPECT_EQ(previews.totalRequests(), requestsBefore + 1 + visible);
    EXPECT_TRUE(grid->cardAt(*grid->layout().indexPath(12))->isSelected()) << "the selection is put back";
}

TEST_F(Grid, TheListIsReadInPlaceAndAResetWithTheSameCapturesInTheSamePlacesRefreshesInPlace)
{
    show(gridItems(30));
    grid->verticalScrollBar()->setValue(300);
    const QImage picture(8, 4, QImage::Format_RGB32);
    // as_const keeps the loop from calling the non-const begin(), which would detach a shared
    // list.
    for (const LibraryItem& item : std::as_const(owned))
        previews.deliver(*item.url, picture);
    TessaryScreenshotCard* twelve = grid->cardAt(*grid->layout().indexPath(12));
    ASSERT_NE(twelve, nullptr);
    const int requestsBefore = previews.totalRequests();

    // The grid holds no share of the owner's list, so changing an entry copies nothing.
    const LibraryItem* data = owned.constData();
    // If anything else held a share, owned[12] would detach and constData() would move. This call
    // alone leaves the cards as they were; they follow when replaceEntries names place 12.
    list.changeItems(owned, [&] { owned[12].title = QStringLiteral("Renamed"); });
    EXPECT_EQ(owned.constData(), data) << "the owner's list was not copied";
    EXPECT_TRUE(list.rows().refersTo(owned));
    // Compared by address: the coordinator reads the list's own rows, so there is no second set to
    // keep in step.
    EXPECT_EQ(&coordinator->items(), &list.rows());
    list.replaceEntries({{12, true}}, {});
    EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(12)), twelve) << "the same card stays";
    EXPECT_EQ(twelve->title(), "Renamed");
    EXPECT_FALSE(twelve->previewImage().isNull()) << "loaded preview kept";
    EXPECT_EQ(previews.totalRequests(), requestsBefore);

    // The same captures in the same places as a whole new list still refresh in place.
    list.resetEntries(LibraryRows(owned), nullptr);
    EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(12)), twelve);
    EXPECT_EQ(previews.totalRequests(), requestsBefore);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 300);

    // Captures that left: the grid follows the list as it is now.
    grid->verticalScrollBar()->setValue(0);
    list.replaceEntries({}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    // Thirty captures less the first ten leave 20, and the renamed one moves from place 12 to
    // place 2.
    EXPECT_EQ(coordinator->sections().constFirst().end, 20);
    EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(2))->title(), "Renamed");
    EXPECT_GT(previews.totalRequests(), requestsBefore);
}

TEST_F(Grid, ARearrangeWithoutAChangeOfTheListDoesNoItemWork)
{
    show(gridItems(6));
    // The entry changes but is not reported, so the card keeps the title it was given. Code that
    // edits a capture in place therefore has to announce it through the list.
    list.changeItems(owned, [&] { owned[0].title = QStringLiteral("Changed without a word to the grid"); });
    coordinator->rearrange();
    EXPECT_EQ(card(0, 0)->title(), "Capture 0");
}

TEST_F(Grid, AfterMidnightTodayBecomesYesterdayWithoutAChangeOfTheList)
{
    show(gridItems(3));
    ASSERT_EQ(titlesOf(coordinator->sections()), QStringList{"Today"});
    // Moves the fixture's clock ten hours on, past midnight, while the captures keep their times.
    // rearrange() then has to work out the day titles anew.
    now = now + 10 * 3600.0;
    coordinator->rearrange();
    EXPECT_EQ(titlesOf(coordinator->sections()), QStringList{"Yesterday"});
    EXPECT_EQ(grid->headerAt(0)->label()->text(), "Yesterday");
}

TEST_F(Grid, ANewFilterSignatureReturnsToTheTop)
{
    const QList<LibraryItem> items = gridItems(60);
    arrangement.filter = {"All captures", ""};
    show(items);
    grid->verticalScrollBar()->setValue(900);
    // The same filter leaves the scroll position alone; the changed one below resets it although
    // the items are the same.
    setItems(items);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 900);
    arrangement.filter = {"All captures", "a"};
    setItems(items);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
}

TEST_F(Grid, SelectionFollowsTheOwnerAndTheOwnerFollowsClicks)
{
    const QList<LibraryItem> items = gridItems(12);
    show(items);
    // Owner to grid; ids not shown are ignored.
    selection.setSelectedID(gridID(4));
    selection.setSelectedIDs({gridID(4), gridID(7), QStringLiteral("not shown")});
    // Brings the grid in line with the owner's selection; the id without a card yields no index
    // path.
    coordinator->rearrange();
    EXPECT_EQ(grid->selectionIndexPaths(), (TessaryCollectionView::Selection{{0, 4}, {0, 7}}));
    EXPECT_TRUE(card(0, 7)->isSelected());
    EXPECT_FALSE(card(0, 5)->isSelected());

    // Grid to owner: a click selects one, Ctrl adds, Shift extends, each keeping the primary.
    click({0, 2});
    EXPECT_EQ(selection.selectedID(), gridID(2));
    EXPECT_EQ(selection.selectedIDs(), idsOf({2}));
    click({0, 5}, Qt::ControlModifier);
    EXPECT_EQ(selection.selectedID(), gridID(2));
    EXPECT_EQ(selection.selectedIDs(), idsOf({2, 5}));
    // The range runs from the card clicked last, 5, to 7 and joins the selection, so 2 stays in
    // it.
    click({0, 7}, Qt::ShiftModifier);
    EXPECT_EQ(selection.selectedID(), gridID(2)) << "the primary is still selected";
    EXPECT_EQ(selection.selectedIDs(), idsOf({2, 5, 6, 7}));
    // The primary leaves the selection: the first selected in grid order takes over.
    click({0, 2}, Qt::ControlModifier);
    EXPECT_EQ(selection.selectedID(), gridID(5));
    EXPECT_EQ(selection.selectedIDs(), idsOf({5, 6, 7}));

    // A click between cards clears everything.
    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, centre({0, 0}) + QPoint(321 / 2 + 9, 0));
    // The point clicked is half a card plus 9 to the right of the centre of card 0, which is the
    // middle of the 18 wide gap beside it.
    EXPECT_EQ(selection.selectedID(), std::nullopt);
    EXPECT_TRUE(selection.selectedIDs().isEmpty());
}

TEST_F(Grid, KeysOpenDeleteAndCopyTheSelection)
{
    const QList<LibraryItem> items = gridItems(12);
    show(items);
    // Card 6 is clicked first, so the primary differs from the first selected in grid order, 1,
    // and the checks below can tell the two apart.
    click({0, 6});
    click({0, 1}, Qt::ControlModifier);
    click({0, 9}, Qt::ControlModifier);
    ASSERT_EQ(selection.selectedID(), gridID(6));

    for (int deleteKey : {Qt::Key_Delete, Qt::Key_Backspace}) {
        // The owner here just records the call and removes nothing, so the second key meets the
        // same three captures.
        deleted.clear();
        key(deleteKey);
        ASSERT_EQ(deleted.size(), 1) << "one call for the whole selection";
        QStringList ids;
        for (const LibraryItem& item : deleted.constFirst())
            ids.append(item.id);
        EXPECT_EQ(ids, (QStringList{gridID(1), gridID(6), gridID(9)})) << "in grid order";
    }

    // The modifiers have to match exactly: Shift added to Ctrl+C turns the copy off.
    struct CopyCase {
        const char* name;
        Qt::KeyboardModifiers modifiers;
        bool copies;
    };
    const CopyCase copyCases[] = {
        {"Ctrl+C", Qt::ControlModifier, true},
        {"Meta+C", Qt::MetaModifier, true},
        {"Ctrl+Shift+C", Qt::ControlModifier | Qt::ShiftModifier, false},
        {"Alt+C", Qt::AltModifier, false},
        {"plain C", Qt::NoModifier, false},
    };
    for (const CopyCase& c : copyCases) {
        SCOPED_TRACE(c.name);
        copied.clear();
        key(Qt::Key_C, c.modifiers);
        if (c.copies) {
            ASSERT_EQ(copied.size(), 1);
            EXPECT_EQ(copied.constFirst().id, gridID(6)) << "only the primary";
        } else {
            EXPECT_TRUE(copied.isEmpty());
        }
    }

    for (int openKey : {Qt::Key_Return, Qt::Key_Space}) {
        opened.clear();
        key(openKey);
        ASSERT_EQ(opened.size(), 1);
        EXPECT_EQ(opened.constFirst().id, gridID(6));
    }
    // Without a primary among the selected, the first selected in grid order opens.
    selection.setSelectedID(gridID(11));
    // Capture 11 is in the list but not selected, so it must not open; 1 is the first of the three
    // that are.
    selection.setSelectedIDs(idsOf({1, 6, 9}));
    opened.clear();
    key(Qt::Key_Return);
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.constFirst().id, gridID(1));
}

TEST_F(Grid, WithoutCopyOrDeleteTheKeysDoNothing)
{
    options.copies = false;
    options.deletes = false;
    show(gridItems(4));
    // With a card selected the keys have something to act on, so their silence comes from the
    // options.
    click({0, 1});
    key(Qt::Key_C, Qt::ControlModifier);
    key(Qt::Key_Delete);
    EXPECT_FALSE(grid->copiesSelection());
    EXPECT_TRUE(copied.isEmpty());
    EXPECT_TRUE(deleted.isEmpty());
}

// How many colours a widget shows: one means it draws nothing over its background.
int coloursOf(QWidget* widget)
{
    // Renders the widget to an image and collects its distinct pixel values, so a single pixel of
    // another colour raises the count.
    const QImage image = widget->grab().toImage();
    QSet<QRgb> colours;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            colours.insert(image.pixel(x, y));
    return int(colours.size());
}

TEST_F(Grid, TheScrollBarShowsOnlyWhenThereIsSomethingToScroll)
{
    show({});
    EXPECT_EQ(coloursOf(grid->verticalScrollBar()), 1) << "an empty grid has no floating bar";
    show(gridItems(3));
    EXPECT_EQ(coloursOf(grid->verticalScrollBar()), 1) << "three cards fit";
    // Taken while the bar draws nothing, to prove that a bar coming into view does not narrow the
    // space for the columns.
    const int width = grid->viewport()->width();
    show(gridItems(300));
    EXPECT_GT(coloursOf(grid->verticalScrollBar()), 1);
    EXPECT_EQ(grid->viewport()->width(), width) << "the bar's place is kept either way";
}

TEST_F(Grid, AFocusTheKeyboardBringsIsRingedAndAClickOrLeavingRemovesTheRing)
{
    show(gridItems(4));
    auto* before = new QLineEdit(window.get());
    before->show();
    // Makes Tab in the line edit lead to the grid, so the focus arrives with a keyboard reason.
    QWidget::setTabOrder(before, grid);
    auto* ring = grid->findChild<QWidget*>(QStringLiteral("gridFocusRing"));
    ASSERT_NE(ring, nullptr);
    window->activateWindow();
    // A widget has focus only in an active window, so the checks below must wait for that.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));

    before->setFocus();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_TRUE(ring->isVisible());
    EXPECT_EQ(ring->geometry(), grid->viewport()->geometry());
    EXPECT_TRUE(coloursOf(ring) > 1) << "the ring is drawn";

    // The click leaves the focus in the grid, so the ring cannot depend on hasFocus() alone; how
    // the user got there counts.
    click({0, 1});
    EXPECT_TRUE(grid->hasFocus());
    EXPECT_FALSE(ring->isVisible()) << "a click shows where the user is by itself";

    // Tab leaves the grid and Backtab from the line edit returns to it, so the ring has to come
    // back for a backward move too.
    QTest::keyClick(grid, Qt::Key_Tab);
    QTest::keyClick(before, Qt::Key_Backtab);
    ASSERT_TRUE(grid->hasFocus());
    EXPECT_TRUE(ring->isVisible());
    before->setFocus(Qt::OtherFocusReason);
    EXPECT_FALSE(ring->isVisible());
}

TEST_F(Grid, ArrowKeysMoveAndShiftExtendsTheSelection)
{
    show(gridItems(12));
    click({0, 1});
    // There are three columns here: Right goes from 1 to 2, Down from 2 to 5, and Shift+Left
    // extends from 5 back to 4.
    key(Qt::Key_Right);
    EXPECT_EQ(selection.selectedID(), gridID(2));
    key(Qt::Key_Down);
    EXPECT_EQ(selection.selectedID(), gridID(5));
    key(Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(selection.selectedIDs(), idsOf({4, 5}));
}

TEST_F(Grid, ADoubleClickSelectsAndOpensTheCardUnderThePointer)
{
    show(gridItems(6));
    click({0, 0});
    QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, centre({0, 4}));
    EXPECT_EQ(selection.selectedID(), gridID(4));
    // The capture opened last must be the one under the pointer, not card 0, which was selected
    // just before.
    ASSERT_FALSE(opened.isEmpty());
    EXPECT_EQ(opened.constLast().id, gridID(4));
}

TEST_F(Grid, PressingACardForAssistiveTechnologySelectsItAlone)
{
    show(gridItems(6));
    click({0, 0});
    click({0, 1}, Qt::ControlModifier);
    // Uses the accessible press action instead of a mouse event; it must replace the selection of
    // two cards as a plain click does.
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(card(0, 3));
    ASSERT_NE(accessible, nullptr);
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(selection.selectedID(), gridID(3));
    EXPECT_EQ(selection.selectedIDs(), idsOf({3}));
    EXPECT_EQ(grid->selectionIndexPaths(), (TessaryCollectionView::Selection{{0, 3}}));
}

TEST_F(Grid, CardsScrolledAwayAreOffscreenToAssistiveTechnologyAndCardsOnScreenAreNot)
{
    show(gridItems(300), 1000, 600);
    QScrollBar* bar = grid->verticalScrollBar();
    // Scrolling in two jumps leaves cards unused among the viewport's children, and the loop below
    // needs such cards to compare with those on screen.
    bar->setValue(bar->maximum() / 2);
    bar->setValue(bar->maximum());
    const std::vector<IndexPath> visible = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    std::set<const TessaryScreenshotCard*> onScreen;
    for (const IndexPath& path : visible)
        onScreen.insert(grid->cardAt(path));
    int spare = 0;
    for (QObject* child : grid->viewport()->children()) {
        // Children of the viewport that are not cards are passed over.
        auto* card = dynamic_cast<TessaryScreenshotCard*>(child);
        if (card == nullptr)
            continue;
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(card);
        ASSERT_NE(accessible, nullptr);
        const bool shown = onScreen.contains(card);
        spare += shown ? 0 : 1;
        // Three views have to agree for each card: the grid's list of visible paths, the widget's
        // own visibility and place, and the states given to assistive technology.
        const bool reachable = card->isVisible() && card->geometry().intersects(grid->viewport()->rect());
        EXPECT_EQ(reachable, shown) << card->title().toStdString();
        EXPECT_EQ(bool(accessible->state().offscreen), !shown) << card->title().toStdString();
        EXPECT_EQ(bool(accessible->state().invisible), !shown) << card->title().toStdString();
    }
    EXPECT_GT(spare, 0) << "the scroll left spare cards";
}

TEST_F(Grid, TheContextMenuOpensTheCaptureUnderThePointerAndKeepsTheSelection)
{
    show(gridItems(6));
    click({0, 0});
    QContextMenuEvent event(QContextMenuEvent::Mouse, centre({0, 2}),
                            grid->viewport()->mapToGlobal(centre({0, 2})));
    QApplication::sendEvent(grid->viewport(), &event);
    QMenu* menu = nullptr;
    // The menu has to open without blocking: if sendEvent() ran it in a nested loop, the code that
    // triggers the action would not be reached. The condition also stores the popup in menu once
    // it is active.
    ASSERT_TRUE(waitUntil([&] { return (menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())); }));
    ASSERT_EQ(menu->actions().size(), 1);
    EXPECT_EQ(menu->actions().constFirst()->text(), "Open Screenshot");
    menu->actions().constFirst()->trigger();
    menu->close();
    ASSERT_EQ(opened.size(), 1);
    EXPECT_EQ(opened.constFirst().id, gridID(2));
    EXPECT_EQ(selection.selectedID(), gridID(0));
}

TEST_F(Grid, AColumnChangeKeepsTheTopLeftCardInTheTopRow)
{
    show(gridItems(120), 1400, 600);
    ASSERT_EQ(grid->layout().itemSize().columns, 5);
    // Row 10 at the top: card 50 is top-left.
    grid->scrollToItem({0, 50});
    ASSERT_EQ(grid->indexPathsForVisibleItems().front(), (IndexPath{0, 50}));

    // Added to the new width so that 1000 are left for the viewport, which gives three columns.
    const int scrollBar = grid->verticalScrollBar()->width();
    grid->resize(1000 + scrollBar, 600);
    ASSERT_EQ(grid->layout().itemSize().columns, 3);
    // The scroll back to the anchor may come after the resize, so it is waited for. With three
    // columns 50 = 16 * 3 + 2, which puts card 50 third in the row that starts at 48.
    ASSERT_TRUE(waitUntil([&] {
        const QRect rect = grid->layout().itemRect({0, 50});
        return rect.top() == grid->verticalScrollBar()->value();
    }));
    EXPECT_EQ(grid->indexPathsForVisibleItems().front(), (IndexPath{0, 48})) << "card 50 ends its top row";
}

TEST_F(Grid, AReturnToTheTopWinsOverAPendingAnchorScroll)
{
    const QList<LibraryItem> items = gridItems(120);
    arrangement.filter = {"a"};
    show(items, 1400, 600);
    grid->scrollToItem({0, 50});
    // Leaves an anchor scroll for card 50 pending, and the filter changes before the event loop
    // can run it.
    grid->resize(1000 + grid->verticalScrollBar()->width(), 600);
    arrangement.filter = {"b"};
    setItems(items);
    // Gives the pending scroll time to run; if it were still in force, it would move the grid off
    // the top.
    QTest::qWait(20);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 0);
}

TEST_F(Grid, OnlyAScreenfulOfCardsExistsForAHundredThousandCaptures)
{
    QList<LibraryItem> items;
    items.reserve(100000);
    // Thirty captures an hour make 720 a day, so the list spans about 139 days and as many
    // sections.
    for (int index = 0; index < 100000; ++index)
        items.append(gridItem(index, index / 30.0));
    show(items, 1000, 800);
    const int screenful = int(grid->indexPathsForVisibleItems().size());
    EXPECT_LE(screenful, 12);
    QScrollBar* bar = grid->verticalScrollBar();
    // Sixty positions from the top to the end; multiplying before dividing makes step 59 land on
    // maximum() itself.
    for (int step = 0; step < 60; ++step)
        bar->setValue(bar->maximum() * step / 59);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_LE(grid->cardsCreated(), 2 * screenful) << "cards are reused, not made per capture";
    // No picture is delivered in this test, so the requests still pending must be just those of
    // the cards on screen.
    EXPECT_EQ(previews.pendingCount(), grid->indexPathsForVisibleItems().size())
        << "cards scrolled away stopped loading";
    const IndexPath last = grid->indexPathsForVisibleItems().back();
    EXPECT_EQ(grid->layout().flatIndex(last), 99999);
    EXPECT_EQ(grid->cardAt(last)->title(), "Capture 99999");
    EXPECT_EQ(coordinator->items().source().constData(), items.constData())
        << "the grid shares the owner's list of captures; it never copies it";
}

} // namespace
} // namespace tessary::test
