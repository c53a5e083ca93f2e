#pragma once

#include "platform/ScreenGrabber.h"

namespace tessary {

// Asks the window manager to give a top-level window of this application no taskbar entry
// (_NET_WM_STATE_SKIP_TASKBAR). Meant for a window about to be mapped: the manager reads the state when
// it takes the window and drops it when the window is withdrawn, so it is set again before each showing.
// Does nothing off X11.
void leaveOutOfTaskbar(WindowId window);

} // namespace tessary
