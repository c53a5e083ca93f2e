#pragma once

#include <QProcessEnvironment>

namespace tessary {

// The kind of graphical session the program runs in, which decides how the screen is read.
enum class DesktopSession { x11, wayland };

// A Wayland session is one that names a Wayland display or says it is one; the screen is then read
// through the desktop portal even when XWayland also offers an X display, whose grabs would see only
// XWayland's own windows.
DesktopSession desktopSession(const QProcessEnvironment& environment);

} // namespace tessary
