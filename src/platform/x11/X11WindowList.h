#pragma once

#include "platform/WindowList.h"

#include <memory>
#include <xcb/xcb.h>

class QSocketNotifier;

namespace tessary {

class X11Connection;

// The window list from EWMH (_NET_CLIENT_LIST_STACKING) while a window manager runs, else from the
// window tree's stacking order.
class X11WindowList final : public WindowList {
public:
    explicit X11WindowList(std::shared_ptr<X11Connection> connection);
    ~X11WindowList() override;

    QList<ScreenWindow> windowsFrontToBack() override;
    std::optional<WindowId> activeWindow() override;
    void watchActiveWindow(std::function<void()> changed) override;
    QList<WindowId> topLevelsOf(const QList<WindowId>& windows) override;
    bool anyViewable(const QList<WindowId>& windows) override;
    bool windowExists(WindowId window) override;
    bool compositingManagerRunning() override;
    void placeBehind(WindowId window, WindowId inFront) override;
    void placeInFront(WindowId window, WindowId behind) override;
    void leaveOutOfTaskbar(WindowId window) override;

private:
    // mode is XCB_STACK_MODE_ABOVE or XCB_STACK_MODE_BELOW, relative to sibling.
    void restack(WindowId window, WindowId sibling, quint32 mode);
    QList<xcb_window_t> clientsBottomToTop(bool windowManager);
    std::optional<xcb_window_t> topLevelOf(xcb_window_t window);
    std::optional<ScreenWindow> describe(xcb_window_t client);
    void readActiveWindowEvents();

    std::shared_ptr<X11Connection> m_connection;
    // The watch has a connection of its own, so that replies awaited here never swallow its events.
    std::unique_ptr<X11Connection> m_watchConnection;
    std::unique_ptr<QSocketNotifier> m_notifier;
    std::function<void()> m_changed;
};

} // namespace tessary
