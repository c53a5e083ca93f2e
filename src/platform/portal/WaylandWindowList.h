#pragma once

#include "platform/WindowList.h"
#include "platform/portal/PortalError.h"

namespace tessary {

// The windows of a Wayland session, which tells no client about the others' windows: none are listed,
// none is active, and the compositor (always compositing) places every window itself.
class WaylandWindowList final : public WindowList {
public:
    QList<ScreenWindow> windowsFrontToBack() override { return {}; }
    std::optional<WindowId> activeWindow() override { return std::nullopt; }
    void watchActiveWindow(std::function<void()>) override {}
    // Throws PortalError windowCaptureUnavailable: the portal offers no way to pick a window here.
    void checkWindowCapture() override { throw PortalError(PortalError::Code::windowCaptureUnavailable); }
    QList<WindowId> topLevelsOf(const QList<WindowId>&) override { return {}; }
    // A hidden window's surface is gone from the screen once the compositor draws its next frame.
    bool anyViewable(const QList<WindowId>&) override { return false; }
    // True: no window is recorded here, and none could be told gone.
    bool windowExists(WindowId) override { return true; }
    bool compositingManagerRunning() override { return true; }
    void placeBehind(WindowId, WindowId) override {}
    void placeInFront(WindowId, WindowId) override {}
    void leaveOutOfTaskbar(WindowId) override {}
};

} // namespace tessary
