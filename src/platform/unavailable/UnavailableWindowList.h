#pragma once

#include "platform/WindowList.h"

#include <exception>

namespace tessary {

// The windows of a session whose window list cannot be read: no window is ever active and none
// changes; every other use throws the reason the session's own list could not be made.
class UnavailableWindowList final : public WindowList {
public:
    explicit UnavailableWindowList(std::exception_ptr reason);

    QList<ScreenWindow> windowsFrontToBack() override;
    std::optional<WindowId> activeWindow() override;
    void watchActiveWindow(std::function<void()> changed) override;
    QList<WindowId> topLevelsOf(const QList<WindowId>& windows) override;
    bool anyViewable(const QList<WindowId>& windows) override;
    // True: nothing here can tell a window has gone.
    bool windowExists(WindowId) override { return true; }
    bool compositingManagerRunning() override;
    void placeBehind(WindowId window, WindowId inFront) override;
    void placeInFront(WindowId window, WindowId behind) override;
    // Nothing: there is no window manager to ask.
    void leaveOutOfTaskbar(WindowId window) override;

private:
    std::exception_ptr m_reason;
};

} // namespace tessary
