/*
 * Checks that the grid keeps up with changes to a few rows of its list without being rebuilt. The
 * tests fill the fixture's grid through show(), edit the backing items inside list.changeItems()
 * and announce the edit with replaceEntries() or insertEntry(). Card pointers, counters and the
 * scroll value taken before a change are compared after it, which tells an update in place from a
 * new layout. Rows taken out of the list stay in the backing items, so row numbers and item
 * positions drift apart after a removal.
 */
#include "app/library/GridTesting.h"
#include "app/library/TessaryDateHeader.h"
#include "app/model/LibraryList.h"

#include <QLabel>
#include <QScrollBar>
#include <QSignalSpy>

#include <algorithm>
#include <functional>
#include <tuple>

namespace tessary::test {
namespace {

using GridRows = GridFixture;

// The painted strip of a card below its preview: title and details.
QImage textStrip(TessaryScreenshotCard& card)
{
    // QRect::bottom() is the last pixel row inside the rectangle, so the strip starts one further
    // down and the preview's own pixels stay out. A changed picture therefore cannot pass for a
    // changed title.
    const QRect preview = card.previewRect();
    return card.grab(QRect(0, preview.bottom() + 1, card.width(), card.height() - preview.height()))
        .toImage();
}

// The sections as titles and flat ranges.
QList<std::tuple<QString, qsizetype, qsizetype>> sectionsOf(const CaptureCollectionCoordinator& coordinator)
{
    QList<std::tuple<QString, qsizetype, qsizetype>> sections;
    for (const auto& section : coordinator.sections())
        sections.append({section.title, section.start, section.end});
    return sections;
}

// The titles of the day headers on screen, top to bottom.
QStringList headersOnScreen(const TessaryCollectionView& grid)
{
    QStringList titles;
    for (int section = 0; section < grid.layout().numberOfSections(); ++section) {
        if (const TessaryDateHeader* header = grid.headerAt(section))
            titles.append(header->label()->text());
    }
    return titles;
}

// Four edits of row 12 run one after another on the same grid, and their changes add up. Row 13 is
// the control: its text strip and preview must come through untouched.
TEST_F(GridRows, AChangedRowRepaintsOnlyItsOwnCardWithoutTheGridLayingOut)
{
    show(gridItems(30));
    grid->verticalScrollBar()->setValue(300);
    const QImage picture(8, 4, QImage::Format_RGB32);
    // With a picture delivered for every item, a null preview later on means the card let go of
    // it.
    for (const LibraryItem& item : std::as_const(owned))
        previews.deliver(*item.url, picture);
    TessaryScreenshotCard* twelve = grid->cardAt(*grid->layout().indexPath(12));
    TessaryScreenshotCard* thirteen = grid->cardAt(*grid->layout().indexPath(13));
    ASSERT_NE(twelve, nullptr);
    ASSERT_NE(thirteen, nullptr);
    const QImage before = textStrip(*twelve);
    const QImage neighbour = textStrip(*thirteen);
    const int created = grid->cardsCreated();
    const int requests = previews.totalRequests();
    const QSignalSpy selectionChanges(&selection, &LibrarySelection::selectedIDsChanged);

    struct Case {
        const char* name;
        std::function<void(LibraryItem&)> edit;
        bool titleChanged;
        std::function<void()> check;
    };
    const Case cases[] = {
        {"title", [](LibraryItem& item) { item.title = QStringLiteral("Renamed"); }, true,
         [&] {
             EXPECT_EQ(twelve->title(), "Renamed");
             EXPECT_NE(textStrip(*twelve), before) << "the new title is painted";
         }},
        {"favourite", [](LibraryItem& item) { item.favorite = true; }, false,
         [&] { EXPECT_TRUE(twelve->showsFavorite()); }},
        {"category", [](LibraryItem& item) { item.category = QStringLiteral("Browser"); }, false,
         [&] { EXPECT_TRUE(twelve->details().startsWith("Browser")) << twelve->details().toStdString(); }},
        {"new revision", [](LibraryItem& item) { item.revisionID = gridID(999); }, false,
         [&] {
             // One request from the first show and one for the new revision; the title, favourite
             // and category edits before it must not have asked for a preview.
             EXPECT_EQ(previews.requests.value(*owned[12].url), 2) << "its preview loads again";
             EXPECT_TRUE(twelve->previewImage().isNull());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        list.changeItems(owned, [&] { c.edit(owned[12]); });
        list.replaceEntries({{12, c.titleChanged}}, {});
        EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(12)), twelve) << "the same card";
        c.check();
    }
    EXPECT_EQ(previews.totalRequests(), requests + 1) << "only the new revision loaded";
    EXPECT_EQ(textStrip(*thirteen), neighbour) << "the neighbour was left as it was";
    EXPECT_FALSE(thirteen->previewImage().isNull());
    EXPECT_EQ(grid->cardsCreated(), created);
    EXPECT_EQ(grid->verticalScrollBar()->value(), 300);
    EXPECT_EQ(selectionChanges.count(), 0);
}

// Cards are reused through a pool, so a card that left the screen must stop reacting to the row it
// last showed. Row last is edited while it has no card, and the edit must cost no preview request
// and reach no waiting card.
TEST_F(GridRows, ACardThatLeftTheScreenNoLongerFollowsItsOldRow)
{
    show(gridItems(30), 1000, 800);
    const qsizetype last = grid->layout().flatIndex(grid->indexPathsForVisibleItems().back());
    // Row last has to lie beyond the first row of cards, or the smaller height below would leave
    // it on screen.
    ASSERT_GT(last, 3);
    // Only the first row stays on screen; the cards of the others wait in the pool.
    const int width = grid->width();
    grid->resize(width, 150);
    ASSERT_EQ(grid->cardAt(*grid->layout().indexPath(last)), nullptr);
    const int requests = previews.totalRequests();

    list.changeItems(owned, [&] {
        owned[last].title = QStringLiteral("Renamed off screen");
        owned[last].revisionID = gridID(999);
    });
    list.replaceEntries({{last, true}}, {});
    EXPECT_EQ(previews.totalRequests(), requests) << "no card loads a preview for a row off screen";
    // cardAt() gives null for a row off screen, so cards are looked up among the viewport's
    // children instead, which takes in those not assigned to a visible row.
    for (const QObject* child : grid->viewport()->children()) {
        if (const auto* card = qobject_cast<const TessaryScreenshotCard*>(child)) {
            EXPECT_NE(card->title(), "Renamed off screen");
        }
    }

    // Back on screen, the row shows as it is now.
    grid->resize(width, 800);
    ASSERT_NE(grid->cardAt(*grid->layout().indexPath(last)), nullptr);
    EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(last))->title(), "Renamed off screen");
}

// The cases run in sequence on one grid, inserts first: insertAt() uses one number both as a row
// and as a position in owned, and the two agree only until the first removal.
TEST_F(GridRows, InsertedAndRemovedRowsKeepTheSelectionThePlaceAndTheCards)
{
    show(gridItems(60), 1000, 700);
    QScrollBar* bar = grid->verticalScrollBar();
    bar->setValue(900);
    ASSERT_EQ(bar->value(), 900);
    const std::vector<IndexPath> visible = grid->indexPathsForVisibleItems();
    ASSERT_FALSE(visible.empty());
    const qsizetype firstShown = grid->layout().flatIndex(visible.front());

    struct Case {
        const char* name;
        std::function<void()> change;
    };
    int next = 1000;
    const auto insertAt = [&](qsizetype row) {
        LibraryItem item = gridItem(next++);
        // Taking the date of the item it pushes down keeps the new one in that item's day, so the
        // insert adds no section.
        item.createdAt = owned.at(row).createdAt;
        list.changeItems(
            owned, [&] { owned.insert(row, item); }, row);
        list.insertEntry(row, row);
    };
    const Case cases[] = {
        {"one saved above the screen", [&] { insertAt(2); }},
        {"one saved on the screen", [&] { insertAt(firstShown + 1); }},
        {"one saved below the screen", [&] { insertAt(owned.size() - 2); }},
        {"two taken out above the screen",
         [&] {
             list.replaceEntries({}, {3, 5});
         }},
        {"one taken out on the screen", [&] { list.replaceEntries({}, {firstShown + 2}); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The selected captures lie 3 and 5 past the first visible row. The last case removes
        // firstShown + 2, so with the view still starting at firstShown it takes neither of them.
        const qsizetype shownAt = grid->layout().flatIndex(grid->indexPathsForVisibleItems().front());
        const QString primary = list.rows().at(shownAt + 3).id;
        const QString other = list.rows().at(shownAt + 5).id;
        selection.setSelectedID(primary);
        selection.setSelectedIDs({primary, other});
        coordinator->rearrange();
        ASSERT_EQ(grid->selectionIndexPaths().size(), 2u);
        // Keyed by id, because an insert or removal shifts index paths while a capture keeps its
        // id.
        QHash<QString, const TessaryScreenshotCard*> cards;
        for (const IndexPath& path : grid->indexPathsForVisibleItems())
            cards.insert(list.rows().at(grid->layout().flatIndex(path)).id, grid->cardAt(path));
        const qsizetype rows = list.rowCount();
        const int place = bar->value();

        c.change();
        // Guards against a case that changes nothing and would pass the checks below for free.
        ASSERT_NE(list.rowCount(), rows);
        // The scroll value stays put even when a row above the screen comes or goes; the captures
        // shift under it instead.
        EXPECT_EQ(bar->value(), place);
        EXPECT_EQ(grid->layout().totalItems(), list.rowCount());
        QSet<QString> selectedIDs;
        for (const IndexPath& path : grid->selectionIndexPaths())
            selectedIDs.insert(list.rows().at(grid->layout().flatIndex(path)).id);
        EXPECT_EQ(selectedIDs, (QSet<QString>{primary, other}));
        for (const IndexPath& path : grid->indexPathsForVisibleItems()) {
            const QString id = list.rows().at(grid->layout().flatIndex(path)).id;
            EXPECT_EQ(grid->cardAt(path)->title(), list.rows().at(grid->layout().flatIndex(path)).title);
            EXPECT_EQ(grid->cardAt(path)->isSelected(), selectedIDs.contains(id));
            // A capture that was on screen before and still is keeps its card object; one that has
            // just come into view has no earlier card to compare with.
            if (cards.contains(id)) {
                EXPECT_EQ(grid->cardAt(path), cards.value(id)) << id.toStdString();
            }
        }
        // Each card follows the row its capture moved to.
        const qsizetype renamed = grid->layout().flatIndex(grid->indexPathsForVisibleItems().front()) + 1;
        const QString renamedID = list.rows().at(renamed).id;
        // The item is searched by id because its place in owned need not equal its row: with rows
        // 3 and 5 removed, row 10 is item 12.
        const qsizetype entry = std::find_if(owned.cbegin(), owned.cend(),
                                             [&](const LibraryItem& item) { return item.id == renamedID; }) -
                                owned.cbegin();
        list.changeItems(owned, [&] { owned[entry].title = QStringLiteral("Renamed ") + c.name; });
        list.replaceEntries({{renamed, true}}, {});
        EXPECT_EQ(grid->cardAt(*grid->layout().indexPath(renamed))->title(),
                  QStringLiteral("Renamed ") + c.name);
        // The arrow keys move on from the primary where it is now.
        key(Qt::Key_Right);
        EXPECT_EQ(selection.selectedID(),
                  list.rows().at(grid->layout().flatIndex(*grid->selectionIndexPaths().begin())).id);
        EXPECT_NE(selection.selectedID(), primary);
    }
}

// After each insert or removal, the sections updated in place are compared with those of a grid
// built anew from the same list, so both ways of grouping must agree besides matching the headers
// written out here.
TEST_F(GridRows, DayHeadersFollowTheDatesOfRowsThatComeAndGo)
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // Today, yesterday and 2024-06-10, four each.
    QList<LibraryItem> items;
    for (int index = 0; index < 12; ++index) {
        // Items 8 to 11 lie 96 hours and a few minutes back, which is June 10; that puts now on
        // June 14 and the case 60 hours back on June 12.
        const double day = index < 4 ? 0 : index < 8 ? 1 : 4;
        items.append(gridItem(index, 24 * day + index * 0.01));
    }
    // Wide and tall enough for every day's header on screen.
    show(items, 1400, 1600);
    ASSERT_EQ(headersOnScreen(*grid), (QStringList{"Today", "Yesterday", "June 10, 2024"}));
    const auto fresh = [&] {
        // A grid made from scratch on the list as it is now.
        GridArrangement same = arrangement;
        TessaryCollectionView other;
        LibrarySelection none;
        CaptureCollectionCoordinator built(
            other, list, none, previews,
            GridCalendar{.now = [this] { return now; }, .timeZone = [this] { return zone; }},
            [same] { return same; }, options);
        built.rearrange();
        return sectionsOf(built);
    };

    struct Case {
        const char* name;
        qsizetype row;
        std::optional<double> hoursAgo;
        QStringList headers;
    };
    // The cases build on one another: the June 12 item goes in at row 8, the insert at row 0 moves
    // it to row 9, and the third case takes it out there, ending its day.
    const Case cases[] = {
        {"a day of its own between two others",
         8,
         60,
         {"Today", "Yesterday", "June 12, 2024", "June 10, 2024"}},
        {"joins the start of today", 0, 0.001, {"Today", "Yesterday", "June 12, 2024", "June 10, 2024"}},
        {"the last of its day leaves", 9, std::nullopt, {"Today", "Yesterday", "June 10, 2024"}},
        {"opens yesterday at its end", 9, 24.5, {"Today", "Yesterday", "June 10, 2024"}},
    };
    int next = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.hoursAgo) {
            const LibraryItem item = gridItem(next++, *c.hoursAgo);
            list.changeItems(
                owned, [&] { owned.insert(c.row, item); }, c.row);
            list.insertEntry(c.row, c.row);
        } else {
            list.replaceEntries({}, {c.row});
        }
        EXPECT_EQ(headersOnScreen(*grid), c.headers);
        EXPECT_EQ(sectionsOf(*coordinator), fresh());
        EXPECT_EQ(grid->layout().totalItems(), list.rowCount());
    }
}

} // namespace
} // namespace tessary::test
