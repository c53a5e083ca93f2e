/*
 * Checks the arithmetic that places cards in a sectioned grid, without creating a widget. One
 * table drives gridItemSize(), which turns a width, the size of the largest section and a card
 * height constant into columns and a card size. The other tests share the small layout from
 * threeSections() and ask it for rectangles, index conversions, hit tests, visible cards and
 * arrow-key neighbours. Their numbers follow from its 4, 0 and 7 cards, so changing it changes the
 * expected values.
 */
#include "app/library/CaptureGridLayout.h"

#include <gtest/gtest.h>

namespace tessary {
namespace {

struct ColumnCase {
    const char* name;
    double width;
    qsizetype largestSection;
    int cardHeight;
    GridItemSize expected;
};

// Columns are 18 apart and their width is rounded down: 1000 gives (1000 - 2 * 18) / 3 = 321, and
// a fourth column would leave 236, below the 260 that the 538 case still accepts. A small largest
// section lowers the count, so at 1400 a day of 10 gets five columns and a day of 2 gets four.
TEST(GridItemSize, ColumnsAndCardSizeFollowTheWidthAndTheLargestSection)
{
    const ColumnCase cases[] = {
        {"1000 wide", 1000, 50, kCardHeight, {3, 321, 238}},
        {"1000 wide while searching", 1000, 50, kSearchCardHeight, {3, 321, 283}},
        {"1000 wide, one card in the largest day", 1000, 1, kCardHeight, {3, 321, 238}},
        {"1400 wide with a day of 10", 1400, 10, kCardHeight, {5, 265, 207}},
        {"1400 wide, every day at most 2", 1400, 2, kCardHeight, {4, 336, 246}},
        {"1400 wide, no sections", 1400, 0, kCardHeight, {4, 336, 246}},
        {"500 wide", 500, 10, kCardHeight, {1, 500, 336}},
        {"537 wide is still one column", 537, 10, kCardHeight, {1, 537, 356}},
        {"538 wide gives two of 260", 538, 10, kCardHeight, {2, 260, 205}},
        {"below 1 counts as 1", 0.2, 5, kCardHeight, {1, 1, 63}},
    };
    for (const ColumnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const GridItemSize size = gridItemSize(c.width, c.largestSection, c.cardHeight);
        EXPECT_EQ(size.columns, c.expected.columns);
        EXPECT_EQ(size.width, c.expected.width);
        EXPECT_EQ(size.height, c.expected.height);
    }
}

// Three sections of 4, 0 and 7 cards, three columns of 100 × 50, with headers.
CaptureGridLayout threeSections()
{
    CaptureGridLayout layout;
    layout.setSections({4, 0, 7}, kSectionHeaderHeight);
    layout.setItemSize({.columns = 3, .width = 100, .height = 50});
    return layout;
}

TEST(CaptureGridLayout, PlacesHeadersRowsAndCardsSectionAfterSection)
{
    const CaptureGridLayout layout = threeSections();
    // Section 0: header 38, two rows (50 + 22 + 50); section 1: header only; section 2: three rows.
    EXPECT_EQ(layout.headerRect(0, 400), QRect(0, 0, 400, 38));
    EXPECT_EQ(layout.itemRect({0, 0}), QRect(0, 38, 100, 50));
    // Column 2 starts at 2 * (100 + 18).
    EXPECT_EQ(layout.itemRect({0, 2}), QRect(236, 38, 100, 50));
    EXPECT_EQ(layout.itemRect({0, 3}), QRect(0, 110, 100, 50));
    EXPECT_EQ(layout.headerRect(1, 400).top(), 160);
    EXPECT_EQ(layout.headerRect(2, 400).top(), 198);
    EXPECT_EQ(layout.itemRect({2, 6}), QRect(0, 236 + 2 * 72, 100, 50));
    EXPECT_EQ(layout.contentHeight(), 236 + 3 * 50 + 2 * 22);

    EXPECT_EQ(layout.flatIndex({2, 0}), 4);
    EXPECT_EQ(layout.indexPath(4), (IndexPath{2, 0}));
    EXPECT_EQ(layout.indexPath(3), (IndexPath{0, 3}));
    // The sections hold 11 cards, so 10 is the last flat index.
    EXPECT_EQ(layout.indexPath(11), std::nullopt);
    EXPECT_EQ(layout.itemAt({110, 60}), std::nullopt) << "between two cards";
    // x 250 lies in column 2 (236 to 335) and y 320 in section 2's second row (308 to 357), so the
    // card is 1 * 3 + 2 = 5.
    EXPECT_EQ(layout.itemAt({250, 320}), (IndexPath{2, 5}));
}

TEST(CaptureGridLayout, VisitsOnlyWhatMeetsTheVisibleRows)
{
    const CaptureGridLayout layout = threeSections();
    std::vector<IndexPath> items;
    std::vector<int> headers;
    // From inside section 0's second row to the top of section 2's first row.
    layout.forEachVisible(
        120, 240, 400, [&](IndexPath path, QRect) { items.push_back(path); },
        [&](int section, QRect) { headers.push_back(section); });
    EXPECT_EQ(items, (std::vector<IndexPath>{{0, 3}, {2, 0}, {2, 1}, {2, 2}}));
    EXPECT_EQ(headers, (std::vector<int>{1, 2}));
}

TEST(CaptureGridLayout, UpAndDownKeepTheColumnAcrossSections)
{
    const CaptureGridLayout layout = threeSections();
    EXPECT_EQ(layout.verticalNeighbour({0, 1}, 1), (IndexPath{0, 3})) << "shorter row: its last card";
    EXPECT_EQ(layout.verticalNeighbour({0, 3}, 1), (IndexPath{2, 0})) << "the empty section is passed";
    // Section 0's last row has a single card, so coming up from column 2 lands on it.
    EXPECT_EQ(layout.verticalNeighbour({2, 2}, -1), (IndexPath{0, 3}));
    EXPECT_EQ(layout.verticalNeighbour({0, 0}, -1), std::nullopt);
    EXPECT_EQ(layout.verticalNeighbour({2, 6}, 1), std::nullopt);
}

} // namespace
} // namespace tessary
