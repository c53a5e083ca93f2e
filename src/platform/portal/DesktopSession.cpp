#include "platform/portal/DesktopSession.h"

namespace tessary {

DesktopSession desktopSession(const QProcessEnvironment& environment)
{
    const QString type = environment.value(QStringLiteral("XDG_SESSION_TYPE")).trimmed().toLower();
    if (type == QLatin1String("wayland"))
        return DesktopSession::wayland;
    // A session type of x11 with a Wayland display is a nested compositor inside X11, whose clients (this
    // program's windows among them, as Qt picks the platform by the session type) live on the X server.
    if (type != QLatin1String("x11") && !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty())
        return DesktopSession::wayland;
    return DesktopSession::x11;
}

} // namespace tessary
