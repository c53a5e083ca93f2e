#include "app/model/LibraryItemPlaces.h"

#include "app/model/LibraryIndexes.h"
#include "support/QtPrinting.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

QString idOf(int number)
{
    return QStringLiteral("%1-0000-4000-8000-000000000000").arg(number, 8, 10, QLatin1Char('0'));
}

QList<LibraryItem> itemsNumbered(int from, int count)
{
    QList<LibraryItem> items;
    for (int number = from; number < from + count; ++number)
        items.append(LibraryItem{.id = idOf(number)});
    return items;
}

// Every item is found at its place and as itself; ids of no item are not found.
void expectAnswersFor(const QList<LibraryItem>& items, const LibraryItemPlaces& places)
{
    for (qsizetype place = 0; place < items.size(); ++place) {
        ASSERT_EQ(places.indexOf(items, items.at(place).id), place) << items.at(place).id.toStdString();
        ASSERT_EQ(places.find(items, items.at(place).id), &items.at(place));
    }
    for (int number = 1000000; number < 1000000 + 2 * items.size() + 4; ++number) {
        ASSERT_EQ(places.indexOf(items, idOf(number)), -1) << idOf(number).toStdString();
        ASSERT_FALSE(places.contains(items, idOf(number)));
        ASSERT_EQ(places.find(items, idOf(number)), nullptr);
    }
}

// Hashes that make ids meet: every id in one cell with the same top bits, or in one cell with top bits
// of its own, or in one of two cells.
size_t sameHash(QStringView)
{
    return 0x9E3779B97F4A7C15u;
}
size_t sameCellOwnTopBits(QStringView id)
{
    return (LibraryItemPlaces::hashID(id) & ~size_t(0xFFFFFFFF)) | 5u;
}
size_t twoCells(QStringView id)
{
    return LibraryItemPlaces::hashID(id) % 2;
}

} // namespace

TEST(LibraryItemPlacesTest, FindsEveryItemOfListsOfEachSize)
{
    // Sizes about where the table takes more cells.
    for (const int size : {0, 1, 2, 3, 4, 5, 7, 8, 9, 63, 64, 65, 1000, 4096, 4097}) {
        SCOPED_TRACE(size);
        const QList<LibraryItem> items = itemsNumbered(0, size);
        const LibraryItemPlaces places(items);
        EXPECT_EQ(places.size(), size);
        // At least twice the places, so a lookup that fails stops soon at an empty cell.
        EXPECT_GE(places.capacity(), 2 * size);
        expectAnswersFor(items, places);
    }
}

TEST(LibraryItemPlacesTest, IdsWhoseHashesMeetAreToldApartByTheirText)
{
    const QList<LibraryItem> items = itemsNumbered(0, 40);
    for (const LibraryItemPlaces::Hash hash : {&sameHash, &sameCellOwnTopBits, &twoCells}) {
        const LibraryItemPlaces places(items, hash);
        expectAnswersFor(items, places);
    }
}

TEST(LibraryItemPlacesTest, OfItemsWithOneIdTheLastIsFound)
{
    QList<LibraryItem> items = itemsNumbered(0, 5);
    items.append(LibraryItem{.id = idOf(2), .title = QStringLiteral("again")});
    for (const LibraryItemPlaces::Hash hash : {&LibraryItemPlaces::hashID, &sameHash}) {
        const LibraryItemPlaces places(items, hash);
        EXPECT_EQ(places.indexOf(items, idOf(2)), 5);
        EXPECT_EQ(places.indexOf(items, idOf(3)), 3);
    }
}

TEST(LibraryItemPlacesTest, AnswersForTheListItWasMadeOfUntilMadeAgain)
{
    QList<LibraryItem> items = itemsNumbered(0, 6);
    const LibraryItemPlaces before(items);
    // An item taken out: the table of the list before knows no item past the new end, nor the ids
    // that moved to other places.
    items.removeAt(2);
    EXPECT_EQ(before.indexOf(items, idOf(5)), -1);
    EXPECT_EQ(before.indexOf(items, idOf(3)), -1);
    EXPECT_EQ(before.indexOf(items, idOf(1)), 1);

    const LibraryItemPlaces after(items);
    EXPECT_EQ(after.indexOf(items, idOf(2)), -1);
    EXPECT_EQ(after.indexOf(items, idOf(5)), 4);
    expectAnswersFor(items, after);

    // Items that change in place, their ids kept, are still found.
    items[3].title = QStringLiteral("renamed");
    EXPECT_EQ(after.find(items, idOf(4))->title, "renamed");
}

TEST(LibraryItemPlacesTest, NavigationDiffersWhenTheIdsOutsideTheTrashDo)
{
    const auto item = [](int number, bool trashed) {
        LibraryItem made{.id = idOf(number)};
        if (trashed)
            made.trashedAt = Timestamp{};
        return made;
    };
    const QList<LibraryItem> before = {item(1, false), item(2, false), item(3, true)};
    struct Case {
        const char* name;
        QList<LibraryItem> after;
        bool differs;
    };
    const Case cases[] = {
        {"the same list", before, false},
        {"the same ids in another order", {item(3, true), item(2, false), item(1, false)}, false},
        {"a trashed item taken out", {item(1, false), item(2, false)}, false},
        {"a trashed item added", {item(1, false), item(2, false), item(3, true), item(4, true)}, false},
        {"an item trashed", {item(1, false), item(2, true), item(3, true)}, true},
        {"an item restored", {item(1, false), item(2, false), item(3, false)}, true},
        {"one item trashed and another restored", {item(1, false), item(2, true), item(3, false)}, true},
        {"an item taken out", {item(1, false), item(3, true)}, true},
        {"an item added", {item(1, false), item(2, false), item(3, true), item(4, false)}, true},
        {"an item in place of another", {item(1, false), item(4, false), item(3, true)}, true},
        {"nothing left", {}, true},
    };
    const LibraryItemPlaces places(before);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(navigationDiffers(before, places, c.after), c.differs);
    }
    EXPECT_FALSE(navigationDiffers({}, {}, {item(3, true)}));
    EXPECT_TRUE(navigationDiffers({}, {}, {item(3, false)}));
}
