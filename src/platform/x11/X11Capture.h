#pragma once

#include "platform/ScreenGrabber.h"
#include "platform/WindowList.h"

#include <QString>

#include <memory>

namespace tessary {

// The X11 implementations of the capture seams, sharing one connection.
struct X11Capture {
    std::unique_ptr<ScreenGrabber> grabber;
    std::unique_ptr<WindowList> windows;
};

// Connects to displayName, or to $DISPLAY when it is empty. Throws X11Error unavailable when no X
// server can be reached or it lacks what capture needs.
X11Capture openX11Capture(const QString& displayName = {});

} // namespace tessary
