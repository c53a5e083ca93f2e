/*
 * Checks the outline and the control bar shown around a region while it is recorded. The layout
 * and timer tests are plain calculation without windows. The others put real panels on the shared
 * X server and judge them from outside: a separate client reads their placement, grabbed pixels
 * show what was painted, and synthetic clicks go through the server. Presenting a region creates
 * the panels and hands over the stop callback, later updates set the timer, and a lost display
 * takes panels and region away.
 */
#include "app/recording/RecordingOverlayLayout.h"
#include "app/recording/RecordingOverlayPanels.h"
#include "app/recording/RecordingRegionOverlayWindows.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/ScreenPixels.h"
#include "support/XServer.h"

#include "RecordingTestScreen.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <gtest/gtest.h>

namespace tessary::test {
namespace {

// The bar is 252 by 48 with a gap of 8, centred on the region. For x 540 to 740 the centre is 640,
// so it starts at 640 - 126 = 514; below a region ending at 500 it sits at 508, above one starting
// at 600 at 600 - 8 - 48 = 544.
TEST(RecordingOverlayLayoutTest, TheBarGoesBelowAboveRightOrLeftOfTheRegionWhereItFits)
{
    const QRectF screen(0, 0, 1280, 800);
    struct Case {
        const char* name;
        // Relative to the display's top left corner, unlike the two rectangles after it and the
        // expected bar.
        QRectF area;
        QRectF frame;
        QRectF visible;
        // Multiplies the bar's size, its gap and the outline's margin: at 2 the bar is 504 by 96
        // with a gap of 16.
        qreal scale;
        // Empty when no side of the region has room for the bar.
        std::optional<QRectF> bar;
    };
    // Beside a region of full height the bar is centred vertically: right of x 740 it starts at
    // 748, left of x 1000 at 1000 - 8 - 252 = 740, both at 400 - 24 = 376. Near an edge it is
    // shifted back inside: a centre of 20 would give -106, so 0 is used; a centre of 1270 would
    // give 1144, so 1280 - 252 = 1028.
    const Case cases[] = {
        {"centred: 8 px below", {540, 300, 200, 200}, screen, screen, 1, QRectF(514, 508, 252, 48)},
        {"on the bottom edge: above", {540, 600, 200, 200}, screen, screen, 1, QRectF(514, 544, 252, 48)},
        // A panel at the bottom leaves less room below.
        {"above a panel", {540, 500, 200, 250}, screen, {0, 0, 1280, 770}, 1, QRectF(514, 444, 252, 48)},
        {"full height: right", {540, 0, 200, 800}, screen, screen, 1, QRectF(748, 376, 252, 48)},
        {"full height at the right: left", {1000, 0, 280, 800}, screen, screen, 1, QRectF(740, 376, 252, 48)},
        {"whole visible frame: no bar", {0, 0, 1280, 800}, screen, screen, 1, std::nullopt},
        {"narrow at the left edge: pushed right",
         {10, 300, 20, 100},
         screen,
         screen,
         1,
         QRectF(0, 408, 252, 48)},
        {"narrow at the right edge: pushed left",
         {1260, 300, 20, 100},
         screen,
         screen,
         1,
         QRectF(1028, 408, 252, 48)},
        {"second display",
         {100, 100, 200, 100},
         {1280, 0, 1920, 1080},
         {1280, 0, 1920, 1080},
         1,
         QRectF(1354, 208, 252, 48)},
        {"twice the pixels per point",
         {200, 200, 400, 400},
         {0, 0, 2560, 1600},
         {0, 0, 2560, 1600},
         2,
         QRectF(148, 616, 504, 96)},
    };
    for (const Case& c : cases) {
        const RecordingOverlayLayout layout =
            RecordingOverlayLayout::compute(c.area, c.frame, c.visible, c.scale);
        EXPECT_EQ(layout.controlsFrame, c.bar) << c.name;
        // The display's origin is added: 100 on a display that begins at 1280 becomes 1380.
        EXPECT_EQ(layout.captureFrame, c.area.translated(c.frame.topLeft())) << c.name;
        const qreal margin = 4 * c.scale;
        EXPECT_EQ(layout.borderFrame, layout.captureFrame.adjusted(-margin, -margin, margin, margin))
            << c.name;
    }
}

TEST(RecordingOverlayLayoutTest, TheTimerCountsMinutesAndSecondsWithoutHours)
{
    // Minutes run on past the hour: 3661 = 61 * 60 + 1 and 4503 = 75 * 60 + 3. A negative time is
    // shown as zero.
    const std::pair<qint64, const char*> cases[] = {{0, "0:00"},     {59, "0:59"},    {60, "1:00"},
                                                    {3661, "61:01"}, {4503, "75:03"}, {-5, "0:00"}};
    for (const auto& [seconds, text] : cases)
        EXPECT_EQ(RecordingRegionOverlayWindows::timerText(seconds), QString::fromLatin1(text)) << seconds;
}

// Accepts a range of reds, yet none of the dark green, blue and cyan that the tests paint behind
// the outline.
bool isOutlineRed(QRgb pixel)
{
    return qRed(pixel) > 200 && qGreen(pixel) < 110 && qBlue(pixel) < 110;
}

class RecordingRegionOverlayTest : public ::testing::Test {
public:
    XServer& server = *XServer::shared();
    // A connection of its own, so windows and focus are seen as the server reports them, not as Qt
    // believes them to be.
    XClient client{server.display()};
    QString displayID = QGuiApplication::primaryScreen()->name();
    RecordingRegionOverlayWindows overlay;
    int stops = 0;

    void SetUp() override
    {
        // One colour everywhere, so that grabbed pixels do not depend on what an earlier test left
        // behind.
        client.setRootBackground(solid(QSize(server.width(), server.height()), Qt::darkGreen));
    }

    void present(QRectF area)
    {
        overlay.present(RecordingRegion{.displayID = displayID, .sourceRect = area}, true,
                        [this] { ++stops; });
    }
    bool shown(QWidget* window)
    {
        // A missing panel fails at once, without waiting, so presenting must have created it
        // already. Visibility alone is not enough: Qt may report it before the server has exposed
        // the window.
        return window != nullptr &&
               waitUntil([&] { return window->isVisible() && window->windowHandle()->isExposed(); });
    }
};

TEST_F(RecordingRegionOverlayTest, TheOutlineLiesOutsideTheRegionAndTheBarBelowItWithoutTakingFocus)
{
    // Activation and workspaces need a window manager; it runs until the end of this test.
    const WindowManager manager(server);
    // Under the outline's left edge, and an active one away from the region.
    const xcb_window_t under =
        client.createWindow(FixtureWindowSpec{.geometry = {300, 300, 300, 200},
                                              .content = solid({300, 200}, Qt::darkBlue),
                                              .title = "Under window",
                                              .instanceName = "under",
                                              .className = "Under"});
    const xcb_window_t active =
        client.createWindow(FixtureWindowSpec{.geometry = {900, 60, 200, 150},
                                              .content = solid({200, 150}, Qt::darkCyan),
                                              .title = "Active window",
                                              .instanceName = "active",
                                              .className = "Active"});
    client.activate(active);
    // The focus must have settled here, as later checks compare against this window.
    ASSERT_TRUE(waitUntil([&] { return client.activeWindow() == active; }));

    const QRect region(440, 250, 400, 300);
    // Grabbed after the windows are up and before the overlay, as the reference for pixels that
    // must stay the same.
    const QImage before = screenArea(server.display(), QRect(0, 0, server.width(), server.height()));
    present(region);
    ASSERT_TRUE(shown(overlay.borderPanel()));
    ASSERT_TRUE(shown(overlay.controlsPanel()));
    EXPECT_EQ(client.placedOnRoot(xcb_window_t(overlay.borderPanel()->winId())),
              region.adjusted(-4, -4, 4, 4));
    // The region's centre is 440 + 200 = 640, less half the bar gives 514; its lower edge at 550
    // plus the gap gives 558.
    EXPECT_EQ(client.placedOnRoot(xcb_window_t(overlay.controlsPanel()->winId())), QRect(514, 558, 252, 48));
    EXPECT_EQ(overlay.controlsPanel()->timerLabel()->text(), QStringLiteral("0:00"));

    // On screen: red from 2 to 4 pixels outside the region, the recorded area and the rest untouched.
    QImage screen;
    // An exposed window may not be painted yet, so grabbing repeats until the outline appears. The
    // last grab is the one examined below.
    ASSERT_TRUE(waitUntil([&] {
        screen = screenArea(server.display(), QRect(0, 0, server.width(), server.height()));
        return isOutlineRed(screen.pixel(region.left() - 3, region.center().y()));
    }));
    // The right and bottom of a QRect are its last pixels inside, here 839 and 549, so adding 4
    // reaches the fourth pixel outside, just as subtracting 4 from the left does.
    for (const QPoint outside :
         {QPoint(region.left() - 3, region.center().y()), QPoint(region.left() - 4, region.top()),
          QPoint(region.right() + 4, region.center().y()), QPoint(region.center().x(), region.top() - 4),
          QPoint(region.center().x(), region.bottom() + 3)})
        EXPECT_TRUE(isOutlineRed(screen.pixel(outside))) << outside.x() << "," << outside.y();
    // The first two pixels outside the region belong to the outline's window but must let the
    // background through.
    for (const QPoint clear :
         {QPoint(region.left(), region.center().y()), QPoint(region.left() - 1, region.top()),
          QPoint(region.left() - 2, region.top() + 20), QPoint(region.right(), region.bottom()),
          QPoint(region.left() - 6, region.top()), region.center()})
        EXPECT_EQ(screen.pixel(clear), before.pixel(clear)) << clear.x() << "," << clear.y();

    // Neither showing nor a click on Stop takes the focus; a second click never stops twice.
    EXPECT_EQ(client.activeWindow(), active);
    // The button's position inside the bar plus the bar's position on the screen.
    const QPoint stop = QPoint(514, 558) + overlay.controlsPanel()->stopButton()->geometry().center();
    clickOnScreen(stop);
    ASSERT_TRUE(waitUntil([&] { return stops == 1; }));
    clickOnScreen(stop);
    // A callback that must not come cannot be waited for, so a fixed pause gives a wrong second
    // one time to arrive.
    QTest::qWait(300);
    EXPECT_EQ(stops, 1);
    EXPECT_FALSE(overlay.controlsPanel()->stopButton()->isEnabled());
    EXPECT_EQ(client.activeWindow(), active);

    overlay.show(3);
    EXPECT_EQ(overlay.controlsPanel()->timerLabel()->text(), QStringLiteral("0:03"));
    // A click on the outline reaches the window under it, which the window manager then activates.
    clickOnScreen(QPoint(region.left() - 3, region.center().y()));
    // The click was at x 437, y 399, within the area requested for this window (300 to 599 by 300
    // to 499).
    EXPECT_TRUE(waitUntil([&] { return client.activeWindow() == under; }, std::chrono::seconds(10)));

    // On another workspace the other windows go; the overlay stays.
    xdotool({QStringLiteral("set_desktop"), QStringLiteral("1")});
    // Once this window has gone the switch of workspace is complete, and the overlay's state can
    // be judged.
    EXPECT_TRUE(waitUntil([&] { return !client.isViewable(active); }, std::chrono::seconds(10)));
    EXPECT_TRUE(client.isViewable(xcb_window_t(overlay.borderPanel()->winId())));
    EXPECT_TRUE(client.isViewable(xcb_window_t(overlay.controlsPanel()->winId())));
    xdotool({QStringLiteral("set_desktop"), QStringLiteral("0")});
    EXPECT_TRUE(waitUntil([&] { return client.isViewable(active); }, std::chrono::seconds(10)));

    // A new presentation has a Stop button that works again.
    present(region);
    ASSERT_TRUE(shown(overlay.controlsPanel()));
    EXPECT_TRUE(overlay.controlsPanel()->stopButton()->isEnabled());
    // Called directly this time; the new presentation's callback raises the count from 1 to 2.
    overlay.stopClicked();
    EXPECT_EQ(stops, 2);
    overlay.hide();
}

TEST_F(RecordingRegionOverlayTest, NothingIsShownWithoutARegionOrItsDisplay)
{
    bool connected = true;
    // Stands between the overlay and the real screens, so clearing the flag acts as unplugging the
    // display.
    RecordingRegionOverlayWindows lookedUp([&](const QString& id) {
        return connected ? RecordingRegionOverlayWindows::applicationScreenGeometry(id) : std::nullopt;
    });
    // A time without a presented region creates no panels.
    lookedUp.show(5);
    EXPECT_EQ(lookedUp.borderPanel(), nullptr);

    lookedUp.present(RecordingRegion{.displayID = displayID, .sourceRect = QRectF(0, 0, 1280, 800)}, true,
                     [this] { ++stops; });
    ASSERT_TRUE(shown(lookedUp.borderPanel()));
    // The whole screen leaves no room for the bar.
    EXPECT_EQ(lookedUp.controlsPanel(), nullptr);

    connected = false;
    // Each update looks the display up again; when it is missing, the panels are removed and the
    // region is forgotten.
    lookedUp.show(1);
    EXPECT_EQ(lookedUp.borderPanel(), nullptr);
    connected = true;
    // The region went with the display.
    lookedUp.show(2);
    EXPECT_EQ(lookedUp.borderPanel(), nullptr);

    lookedUp.present(
        RecordingRegion{.displayID = QStringLiteral("NOT-THERE"), .sourceRect = QRectF(0, 0, 10, 10)}, true,
        [this] { ++stops; });
    EXPECT_EQ(lookedUp.borderPanel(), nullptr);
    // The callback handed over with the unknown display must not run, since nothing was presented.
    lookedUp.stopClicked();
    EXPECT_EQ(stops, 0);
}

} // namespace
} // namespace tessary::test
