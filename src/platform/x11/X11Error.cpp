/*
 * Turns an X11ErrorCode into its message for the user; a value outside the enum passes the switch
 * and gives a null string.
 */
#include "platform/x11/X11Error.h"

namespace tessary {

QString X11Error::messageFor(Code code)
{
    switch (code) {
    case Code::unavailable:
        return QStringLiteral("Screen capture needs an X11 display or a Wayland desktop, and this session "
                              "offers neither. Library and folder imports still work.");
    case Code::requestFailed:
        return QStringLiteral("The screen image could not be read from the X server. Try again.");
    }
    return {};
}

} // namespace tessary
