/*
 * Checks how a tag layout breaks its children into lines: first through the static arrange call
 * with bare sizes, then through a real layout that gives widgets their geometry. The spacing is 5
 * in both tests, and both lay out three children of 40 by 20, for which a width of 130 is just
 * enough for one line and 129 is not.
 */
#include "app/inspector/InspectorTagLayout.h"

#include "support/QtPrinting.h"

#include <QLabel>
#include <QWidget>

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Gives the nested braces of the table a definite type, so that {40, 20} is read as a QSize.
QList<QSize> sized(std::initializer_list<QSize> sizes)
{
    return QList<QSize>(sizes);
}

} // namespace

TEST(InspectorTagLayoutTest, ArrangesChildrenIntoLines)
{
    struct Case {
        const char* name;
        QList<QSize> sizes;
        int width;
        QList<QRect> frames;
        // The bottom of the last line, with no spacing below it: two lines of 20 with 5 between
        // them give 45.
        int height;
    };
    const Case cases[] = {
        {"no children", {}, 100, {}, 0},
        {"three that end exactly at the width share a line",
         sized({{40, 20}, {40, 20}, {40, 20}}),
         130,
         {QRect(0, 0, 40, 20), QRect(45, 0, 40, 20), QRect(90, 0, 40, 20)},
         20},
        {"one point less moves the third on",
         sized({{40, 20}, {40, 20}, {40, 20}}),
         129,
         {QRect(0, 0, 40, 20), QRect(45, 0, 40, 20), QRect(0, 25, 40, 20)},
         45},
        {"the tallest child sets the line; shorter ones keep to the top",
         sized({{30, 10}, {30, 24}, {30, 12}}),
         70,
         {QRect(0, 0, 30, 10), QRect(35, 0, 30, 24), QRect(0, 29, 30, 12)},
         41},
        {"a child wider than the width starts its own line and stays there",
         sized({{20, 10}, {200, 10}, {20, 10}}),
         100,
         {QRect(0, 0, 20, 10), QRect(0, 15, 200, 10), QRect(0, 30, 20, 10)},
         40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Spacing counts between neighbours when a line is measured, not after the last child: 40
        // + 5 + 40 + 5 + 40 = 130 still fits in 130.
        const InspectorTagLayout::Arrangement arrangement = InspectorTagLayout::arrange(c.sizes, c.width, 5);
        EXPECT_EQ(arrangement.frames, c.frames);
        EXPECT_EQ(arrangement.height, c.height);
    }
}

TEST(InspectorTagLayoutTest, ReportsItsSizeAndPlacesRealWidgets)
{
    QWidget host;
    auto* layout = new InspectorTagLayout(5, &host);
    EXPECT_EQ(layout->sizeThatFits(std::nullopt), QSize(0, 0));
    EXPECT_EQ(layout->sizeThatFits(80), QSize(80, 0));

    QList<QWidget*> chips;
    for (int i = 0; i < 3; ++i) {
        auto* chip = new QWidget(&host);
        chip->setFixedSize(40, 20);
        layout->addWidget(chip);
        chips.append(chip);
    }
    // With the width left open every chip lands on one line, a spacing after each.
    EXPECT_EQ(layout->sizeThatFits(std::nullopt), QSize(135, 20));
    // The whole proposed width is reported, not the longest line's.
    EXPECT_EQ(layout->sizeThatFits(300), QSize(300, 20));
    EXPECT_TRUE(layout->hasHeightForWidth());
    EXPECT_EQ(layout->heightForWidth(130), 20);
    EXPECT_EQ(layout->heightForWidth(129), 45);

    // Frames are moved by the rectangle's origin: the second chip goes from 45 to 55, and the
    // third, on a new line, to 7 + 20 + 5 = 32.
    layout->setGeometry(QRect(10, 7, 129, 45));
    EXPECT_EQ(chips[0]->geometry(), QRect(10, 7, 40, 20));
    EXPECT_EQ(chips[1]->geometry(), QRect(55, 7, 40, 20));
    EXPECT_EQ(chips[2]->geometry(), QRect(10, 32, 40, 20));

    // A chip wider than the bounds is offered exactly the bounds' width.
    auto* wide = new QLabel(QStringLiteral("a very long tag that does not fit in the box at all"), &host);
    layout->addWidget(wide);
    layout->setGeometry(QRect(0, 0, 100, 200));
    EXPECT_EQ(wide->geometry().width(), 100);
    EXPECT_EQ(wide->geometry().left(), 0);
    // Two chips share the first line (40 + 5 + 40 = 85), the third starts the second, and the
    // label needs a line of its own below.
    EXPECT_GT(wide->geometry().top(), chips[2]->geometry().top());
}
