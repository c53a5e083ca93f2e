/*
 * Runs CaptureWindows over hand-built window lists, so no desktop is needed, and checks the
 * rounding in CaptureGeometry. The same kind of list goes through two filters: captureable yields
 * sorted rows for a chooser, while forRegionEstimate keeps input order and also reports opacity.
 * Both get ownPid, to drop the program's own windows, and byClass, which stands in for the lookup
 * of an application.
 */
#include "core/capture/CaptureWindows.h"
#include "core/capture/CaptureGeometry.h"

#include <gtest/gtest.h>

using namespace tessary;

namespace {

// Must differ from the default pid 7 in window(), so that a window counts as the program's own
// only where a test passes this value.
constexpr qint64 ownPid = 100;

// Layer and opacity keep the defaults of ScreenWindow; tests that need other values set them
// afterwards.
ScreenWindow window(WindowId id, QRect frame, QString className, QString title = {},
                    std::optional<qint64> pid = 7)
{
    ScreenWindow w;
    w.id = id;
    w.frame = frame;
    w.contentFrame = frame;
    w.pid = pid;
    w.title = std::move(title);
    w.className = std::move(className);
    return w;
}

// Names by class; a window without one has no application.
std::optional<SourceApplication> byClass(const ScreenWindow& window)
{
    if (window.className.isEmpty())
        return std::nullopt;
    return SourceApplication{window.className, std::nullopt};
}

// An empty title still leaves its separator, hence the two spaces in "beta  #10".
QStringList rows(const QList<ChooserWindow>& windows)
{
    QStringList out;
    for (const ChooserWindow& w : windows)
        out.append(QStringLiteral("%1 %2 #%3").arg(w.application.name, w.title).arg(w.number));
    return out;
}

TEST(CaptureWindows, OffersOtherApplicationsOrdinaryWindowsInNameOrder)
{
    ScreenWindow dock = window(1, {0, 0, 100, 30}, "Panel");
    dock.isNormalLayer = false;
    const QList<ScreenWindow> list{
        window(2, {0, 0, 300, 200}, "Terminal", "Item 10"),
        window(3, {0, 0, 300, 200}, "terminal", "Item 9"),
        window(4, {0, 0, 300, 200}, "Editor", "same"),
        window(5, {0, 0, 300, 200}, "Editor", "same", std::nullopt), // no process known: still offered
        window(6, {0, 0, 300, 200}, "Tessary", "library", ownPid),
        window(7, {0, 0, 300, 200}, "", "unnamed"),
        window(8, {0, 0, 1, 200}, "Thin", "x"),
        window(9, {0, 0, 2, 2}, "Tiny", "x"),
        window(10, {0, 0, 300, 200}, "beta", ""),
        dock,
    };
    // Case does not decide between "terminal" and "Terminal", so the titles do, with Item 9 before
    // Item 10. Missing are the own window 6, the unnamed 7, the 1 wide window 8 and the dock; a 2
    // by 2 window is still large enough.
    EXPECT_EQ(rows(CaptureWindows::captureable(list, ownPid, byClass)),
              (QStringList{"beta  #10", "Editor same #4", "Editor same #5", "terminal Item 9 #3",
                           "Terminal Item 10 #2", "Tiny x #9"}));
}

TEST(CaptureWindows, RegionEstimateKeepsVisibleWindowsOfOtherProcesses)
{
    ScreenWindow clear = window(1, {0, 0, 50, 50}, "Ghost");
    clear.opacity = 0.0;
    ScreenWindow half = window(2, {0, 0, 50, 50}, "Veil");
    half.opacity = 0.5;
    ScreenWindow menu = window(3, {0, 0, 50, 50}, "Menu");
    menu.isNormalLayer = false;
    const QList<ScreenWindow> list{clear,
                                   half,
                                   menu,
                                   window(4, {0, 0, 50, 50}, "Own", "", ownPid),
                                   window(5, {10, 20, 30, 40}, ""),
                                   window(6, {5, 5, 5, 5}, "Back")};
    const QList<CaptureSource::Window> windows = CaptureWindows::forRegionEstimate(list, ownPid, byClass);
    // Stops the test here on a wrong count, because the lines below index into the list.
    ASSERT_EQ(windows.size(), 3);
    EXPECT_EQ(windows[0].application, (SourceApplication{"Veil", std::nullopt}));
    EXPECT_FALSE(windows[0].isOpaque);
    // Nothing names it, but it still hides what lies behind it.
    EXPECT_FALSE(windows[1].application.has_value());
    EXPECT_TRUE(windows[1].isOpaque);
    EXPECT_EQ(windows[1].frame, QRectF(10, 20, 30, 40));
    EXPECT_EQ(windows[2].application, (SourceApplication{"Back", std::nullopt}));
}

TEST(CaptureGeometry, PixelLength)
{
    struct Case {
        qreal points;
        qreal scale;
        qint64 pixels;
    };
    // The product is rounded with halves going up and never falls below one pixel: 1.25 x 2 = 2.5
    // gives 3, 2.4 gives 2, and 0.2 would round to 0 but gives 1.
    const Case cases[] = {{100, 2, 200}, {2, 2, 4},   {2.5, 1, 3}, {1.25, 2, 3},
                          {2.4, 1, 2},   {0.2, 1, 1}, {0, 2, 1}};
    for (const Case& c : cases)
        EXPECT_EQ(CaptureGeometry::pixelLength(c.points, c.scale), c.pixels) << c.points << " x " << c.scale;
}

} // namespace
