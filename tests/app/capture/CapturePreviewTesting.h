#pragma once

#include <QtGlobal>

namespace tessary::test {

// Showing a window makes Qt look for a session bus; with none configured, libdbus tries to start one
// for the X display, fails (there is no dbus-launch here) and leaks a buffer on the way. The preview
// tests need no bus, so they point Qt at one that is plainly not there.
inline void keepOffTheSessionBus()
{
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        qputenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session-bus");
}

} // namespace tessary::test
