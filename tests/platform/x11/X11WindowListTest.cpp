/*
 * Checks the reported windows against windows a separate client made: their order from front to
 * back, frames, properties, existence and which one is active. It does so with no window manager,
 * with one running and after one has exited, since stacking and frames come about differently in
 * each case. idsOf reduces a list to its order, and find picks one entry to look at its fields. A
 * window manager acts in its own time, so the test with a running one polls with waitUntil, while
 * the others compare directly.
 */
#include "platform/x11/X11Capture.h"
#include "platform/x11/X11Fixture.h"
#include "support/EventLoop.h"
#include "support/XServer.h"

#include <gtest/gtest.h>
#include <memory>

namespace tessary::test {
namespace {

QList<WindowId> idsOf(const QList<ScreenWindow>& windows)
{
    QList<WindowId> ids;
    for (const ScreenWindow& window : windows)
        ids.append(window.id);
    return ids;
}

// The result points into the list passed in, so it is valid only while that list lives unchanged.
// It is null when the id is not listed.
const ScreenWindow* find(const QList<ScreenWindow>& windows, WindowId id)
{
    for (const ScreenWindow& window : windows)
        if (window.id == id)
            return &window;
    return nullptr;
}

TEST(X11WindowListTest, WithoutWindowManagerTheTreeGivesOrderAndProperties)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    XClient client(server.display());
    // A new window is placed above its siblings, so the expected order below is the reverse of the
    // order of creation.
    const xcb_window_t alpha = client.createWindow({.geometry = QRect(10, 20, 200, 100),
                                                    .title = QStringLiteral("Alpha \u2713"),
                                                    .instanceName = "alpha",
                                                    .className = "Alpha",
                                                    .pid = 4242});
    const xcb_window_t half =
        client.createWindow({.geometry = QRect(50, 50, 100, 100), .opacity = 0x80000000u});
    const xcb_window_t menu =
        client.createWindow({.geometry = QRect(60, 60, 30, 30), .overrideRedirect = true});
    const xcb_window_t dock =
        client.createWindow({.geometry = QRect(0, 450, 640, 30), .type = "_NET_WM_WINDOW_TYPE_DOCK"});
    const xcb_window_t hidden = client.createWindow({.geometry = QRect(300, 300, 40, 40)});
    client.unmap(hidden);
    // Starts at column 700 of a screen 640 wide, so it is mapped but no part of it can be seen.
    const xcb_window_t offScreen = client.createWindow({.geometry = QRect(700, 10, 40, 40)});

    const X11Capture capture = openX11Capture(server.display());
    QList<ScreenWindow> windows = capture.windows->windowsFrontToBack();
    // The unmapped window has to be missing here as well as the one off the screen.
    EXPECT_EQ(idsOf(windows), (QList<WindowId>{dock, menu, half, alpha}));
    EXPECT_EQ(find(windows, offScreen), nullptr);

    const ScreenWindow* a = find(windows, alpha);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->frame, QRect(10, 20, 200, 100));
    // Nothing frames the window, so the outer and inner rectangles are the same.
    EXPECT_EQ(a->contentFrame, QRect(10, 20, 200, 100));
    EXPECT_EQ(a->pid, 4242);
    EXPECT_EQ(a->title, QStringLiteral("Alpha \u2713"));
    EXPECT_EQ(a->instanceName, QStringLiteral("alpha"));
    EXPECT_EQ(a->className, QStringLiteral("Alpha"));
    // No opacity was set on this window, which has to read as fully opaque.
    EXPECT_EQ(a->opacity, 1.0);
    EXPECT_TRUE(a->isNormalLayer);

    const ScreenWindow* h = find(windows, half);
    ASSERT_NE(h, nullptr);
    EXPECT_FALSE(h->pid.has_value());
    // 0x80000000 out of 0xffffffff is a hair above one half, hence the tolerance.
    EXPECT_NEAR(h->opacity, 0.5, 0.001);
    EXPECT_LT(h->opacity, 1.0);
    // The menu is not in the normal layer because it is override-redirect, the dock because of its
    // window type.
    EXPECT_FALSE(find(windows, menu)->isNormalLayer);
    EXPECT_FALSE(find(windows, dock)->isNormalLayer);
    EXPECT_FALSE(capture.windows->activeWindow().has_value());

    // Only alpha moves, to the front; the other three keep their order. The new list replaces the
    // one that a and h point into, so neither is used after this.
    client.raise(alpha);
    windows = capture.windows->windowsFrontToBack();
    EXPECT_EQ(idsOf(windows), (QList<WindowId>{alpha, dock, menu, half}));
}

TEST(X11WindowListTest, WithOpenboxTheStackingListGivesFramesAndTheActiveWindow)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    // Runs before the windows are created, so that both are framed when they are mapped.
    const WindowManager manager(server);
    XClient client(server.display());
    const xcb_window_t first = client.createWindow({.geometry = QRect(40, 60, 200, 100), .title = "First"});
    const xcb_window_t second =
        client.createWindow({.geometry = QRect(100, 100, 200, 100), .title = "Second"});

    const X11Capture capture = openX11Capture(server.display());
    int changes = 0;
    // Only a rise of the counter is tested, since one activation may be reported more than once.
    capture.windows->watchActiveWindow([&] { ++changes; });

    client.activate(first);
    ASSERT_TRUE(
        waitUntil([&] { return capture.windows->activeWindow() == first; }, std::chrono::seconds(20)));
    ASSERT_TRUE(waitUntil([&] { return changes > 0; }, std::chrono::seconds(20)));
    // The active window and the stacking order are separate facts that may change at different
    // moments, so the order has its own wait. Activation has to bring the first window above the
    // second, which was created later.
    ASSERT_TRUE(waitUntil(
        [&] {
            const QList<WindowId> ids = idsOf(capture.windows->windowsFrontToBack());
            return ids == QList<WindowId>{first, second};
        },
        std::chrono::seconds(20)));

    const QList<ScreenWindow> windows = capture.windows->windowsFrontToBack();
    const ScreenWindow* window = find(windows, first);
    ASSERT_NE(window, nullptr);
    // The window manager may place it elsewhere than asked; the list reports where it is.
    EXPECT_EQ(window->contentFrame, client.placedOnRoot(first));
    // A window manager may move the window but has to leave the client area at the size asked for.
    EXPECT_EQ(window->contentFrame.size(), QSize(200, 100));
    // The frame holds the client and its title bar.
    EXPECT_TRUE(window->frame.contains(window->contentFrame));
    EXPECT_GT(window->frame.height(), window->contentFrame.height());

    // The frame is what holds the window on screen; it goes when the window is hidden.
    const QList<WindowId> topLevels = capture.windows->topLevelsOf({first});
    ASSERT_EQ(topLevels.size(), 1);
    // The top level has to be the frame, so its id differs from the client window's.
    EXPECT_NE(topLevels[0], first);
    EXPECT_TRUE(capture.windows->anyViewable(topLevels));
    // Taken before the second activation, so that changes counted earlier cannot satisfy the wait.
    const int before = changes;
    client.activate(second);
    EXPECT_TRUE(waitUntil([&] { return changes > before; }, std::chrono::seconds(20)));
    // Sent directly because client.unmap would wait for the client window, while the test is about
    // the frame around it.
    xcb_unmap_window(client.connection(), first);
    client.sync();
    EXPECT_TRUE(
        waitUntil([&] { return !capture.windows->anyViewable(topLevels); }, std::chrono::seconds(20)));
}

TEST(X11WindowListTest, AWindowExistsUntilItIsDestroyedShownOrNot)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    XClient client(server.display());
    const xcb_window_t window = client.createWindow({.geometry = QRect(10, 20, 200, 100)});
    const X11Capture capture = openX11Capture(server.display());
    EXPECT_TRUE(capture.windows->windowExists(window));
    // Unmapping only hides a window; its id stays valid until it is destroyed.
    client.unmap(window);
    EXPECT_TRUE(capture.windows->windowExists(window));
    client.destroy(window);
    EXPECT_FALSE(capture.windows->windowExists(window));
    // A number no window ever had.
    EXPECT_FALSE(capture.windows->windowExists(window + 0x1000));
}

TEST(X11WindowListTest, StaleListsOfAWindowManagerThatExitedAreNotTrusted)
{
    const XServer server(XServer::Options{.width = 640, .height = 480});
    XClient client(server.display());
    // Declared outside the block because the windows outlive the window manager, which ends with
    // it.
    xcb_window_t first = 0;
    xcb_window_t second = 0;
    {
        const WindowManager manager(server);
        first = client.createWindow({.geometry = QRect(40, 60, 200, 100), .title = "First"});
        second = client.createWindow({.geometry = QRect(100, 100, 200, 100), .title = "Second"});
    }
    // When the window manager goes, its frames go too and the windows return to the root, so they
    // may be out of view for a moment.
    client.waitViewable(first, true);
    // Puts the windows in the opposite order to their creation. Properties on the root outlive the
    // client that wrote them, so a list left there could still name the old order.
    client.raise(first);
    const X11Capture capture = openX11Capture(server.display());
    const QList<ScreenWindow> windows = capture.windows->windowsFrontToBack();
    EXPECT_EQ(idsOf(windows), (QList<WindowId>{first, second}));
    // With the frames gone, the outer rectangle has to shrink to the window itself.
    EXPECT_EQ(find(windows, first)->frame, find(windows, first)->contentFrame);
    EXPECT_FALSE(capture.windows->activeWindow().has_value());
}

} // namespace
} // namespace tessary::test
