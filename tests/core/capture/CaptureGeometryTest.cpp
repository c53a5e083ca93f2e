/*
 * Runs two tables of rectangles through CaptureGeometry: one picks the display that a rectangle
 * lies on, the other clips a rectangle to one display and turns its y axis over. Both functions
 * return an empty optional when nothing usable remains. The numbers are chosen so that results can
 * be worked out by hand, with most cases sitting at an edge, a tie or a size limit.
 */
#include "core/capture/CaptureGeometry.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Puts a rectangle in readable form for failure messages, with "none" for an empty optional.
std::string text(const std::optional<QRectF>& rect)
{
    if (!rect)
        return "none";
    return QStringLiteral("(%1, %2, %3, %4)")
        .arg(rect->x())
        .arg(rect->y())
        .arg(rect->width())
        .arg(rect->height())
        .toStdString();
}

} // namespace

TEST(CaptureGeometry, BestDisplayIndex)
{
    // Two side-by-side displays and one below the first, as the window list sees them.
    const QList<QRectF> displays{{0, 0, 1920, 1080}, {1920, 0, 2560, 1440}, {0, 1080, 1920, 1080}};
    struct Case {
        const char* what;
        QRectF rect;
        QList<QRectF> displays;
        // An index into displays, or nothing when no display shares any area with the rectangle.
        std::optional<qsizetype> expected;
    };
    // The choice goes by shared area, not by the position of a corner. The rectangle across three
    // displays has 9,600 square units on the first, 35,200 on the second and 110,400 on the third.
    // A tie goes to the lower index, and touching an edge or corner shares no area. The negative
    // size covers x 2000 to 2400 and y 100 to 400.
    const Case cases[] = {
        {"inside the first", {100, 100, 400, 300}, displays, 0},
        {"inside the second", {2000, 100, 400, 300}, displays, 1},
        {"larger part on the second", {1800, 100, 400, 300}, displays, 1},
        {"larger part on the first", {1620, 100, 400, 300}, displays, 0},
        {"equal parts: the earlier wins", {1820, 100, 200, 300}, displays, 0},
        {"equal parts down the side", {100, 980, 400, 200}, displays, 0},
        {"larger part below", {100, 1000, 400, 300}, displays, 2},
        {"across three, most on the third", {1800, 1000, 200, 1000}, displays, 2},
        {"on no display", {5000, 5000, 100, 100}, displays, std::nullopt},
        {"only touching an edge", {-100, 0, 100, 500}, displays, std::nullopt},
        {"only touching a corner", {4480, 1440, 10, 10}, displays, std::nullopt},
        {"no area", {100, 100, 0, 300}, displays, std::nullopt},
        {"no displays", {100, 100, 400, 300}, {}, std::nullopt},
        {"negative size is standardised", {2400, 400, -400, -300}, displays, 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CaptureGeometry::bestDisplayIndex(c.rect, c.displays), c.expected) << c.what;
}

TEST(CaptureGeometry, ClampedSourceRect)
{
    struct Case {
        const char* what;
        QRectF rect;
        QSizeF display;
        std::optional<QRectF> expected;
    };
    const QSizeF display(1600, 1000);
    // The input measures y from the bottom and the result from the top, so y becomes 1000 - (y +
    // height): 20 and 200 give 780. Clipping comes first: {-50, -30, 100, 100} keeps 50 by 70 and
    // lands at y 930. The minimum of 2 points per side applies to what is left, so a 100-point
    // width starting at 1598.5 is refused with 1.5 points remaining.
    const Case cases[] = {
        {"inside: y measured from the top", {10, 20, 300, 200}, display, QRectF(10, 780, 300, 200)},
        {"at the bottom edge", {0, 0, 100, 100}, display, QRectF(0, 900, 100, 100)},
        {"at the top edge", {0, 900, 100, 100}, display, QRectF(0, 0, 100, 100)},
        {"the whole display", {0, 0, 1600, 1000}, display, QRectF(0, 0, 1600, 1000)},
        {"partly off the bottom left", {-50, -30, 100, 100}, display, QRectF(0, 930, 50, 70)},
        {"partly off the top right", {1500, 950, 300, 300}, display, QRectF(1500, 0, 100, 50)},
        {"larger than the display", {-10, -10, 5000, 5000}, display, QRectF(0, 0, 1600, 1000)},
        {"negative width", {310, 20, -300, 200}, display, QRectF(10, 780, 300, 200)},
        {"negative height", {10, 220, 300, -200}, display, QRectF(10, 780, 300, 200)},
        {"exactly 2 by 2 passes", {5, 5, 2, 2}, display, QRectF(5, 993, 2, 2)},
        {"1.5 points wide", {5, 5, 1.5, 100}, display, std::nullopt},
        {"1.9 points high", {5, 5, 100, 1.9}, display, std::nullopt},
        {"clipped to 1.5 points wide", {1598.5, 5, 100, 100}, display, std::nullopt},
        {"clipped to exactly 2 high", {5, -98, 100, 100}, display, QRectF(5, 998, 100, 2)},
        {"off the display", {2000, 10, 100, 100}, display, std::nullopt},
        {"touching the right edge", {1600, 10, 100, 100}, display, std::nullopt},
        {"fractional points stay",
         {10.25, 20.5, 30.75, 40.125},
         display,
         QRectF(10.25, 939.375, 30.75, 40.125)},
    };
    for (const Case& c : cases) {
        const std::optional<QRectF> result = CaptureGeometry::clampedSourceRect(c.rect, c.display);
        EXPECT_EQ(text(result), text(c.expected)) << c.what;
        // The text above has only the default precision of arg, so the rectangles themselves are
        // compared too.
        EXPECT_EQ(result, c.expected) << c.what;
    }
}
