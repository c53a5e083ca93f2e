#pragma once

#include "platform/ScreenGrabber.h"

#include <QList>
#include <QRect>
#include <QString>

#include <functional>
#include <optional>

namespace tessary {

// A shown top-level window, as the window list reports it.
struct ScreenWindow {
    // The client window: the one the application made, captured and offered by this number.
    WindowId id = 0;
    // The whole window as it covers the screen, decorations included (screen pixels).
    QRect frame;
    // The client window's own area (screen pixels).
    QRect contentFrame;
    // The process that made the window, where the window says; many older clients leave it out.
    std::optional<qint64> pid;
    QString title;
    // The two parts of the window's class (instance and class name).
    QString instanceName;
    QString className;
    // 1 unless the window manager was asked for another opacity.
    double opacity = 1.0;
    // An ordinary application window, not the desktop, a panel, a menu, a tooltip or a notification.
    bool isNormalLayer = true;
};

// The windows on the screen and the active one.
class WindowList {
public:
    virtual ~WindowList() = default;

    // Shown windows, front to back: the window manager's stacking list while one runs, the window tree's
    // stacking order otherwise.
    virtual QList<ScreenWindow> windowsFrontToBack() = 0;
    // The client window the window manager names active; nothing without a window manager.
    virtual std::optional<WindowId> activeWindow() = 0;
    // Calls changed (on the calling thread, through its event loop) whenever the active window changes.
    virtual void watchActiveWindow(std::function<void()> changed) = 0;
    // Throws the reason when this session offers no capture of a single window; returns otherwise.
    virtual void checkWindowCapture() {}

    // The top-level windows that hold the given windows on screen; a managed window's is its window
    // manager frame. Unknown windows are left out.
    virtual QList<WindowId> topLevelsOf(const QList<WindowId>& windows) = 0;
    // Whether any of the windows is still mapped and viewable.
    virtual bool anyViewable(const QList<WindowId>& windows) = 0;
    // Whether the window still exists, shown or minimised; true when the session cannot tell.
    virtual bool windowExists(WindowId window) = 0;
    // Whether a compositing manager draws the screen (it repaints after a window goes, not the server).
    virtual bool compositingManagerRunning() = 0;
    // Puts a shown client window directly behind another one: through the window manager while one
    // runs (it owns the frames), else among the screen's top-level windows.
    virtual void placeBehind(WindowId window, WindowId inFront) = 0;
    // Puts a shown client window directly in front of another one, in the same ways.
    virtual void placeInFront(WindowId window, WindowId behind) = 0;
    // Asks the window manager to give a top-level window of this application no taskbar entry. Meant
    // for a window about to be shown: the manager drops the request when the window is withdrawn.
    virtual void leaveOutOfTaskbar(WindowId window) = 0;
};

} // namespace tessary
