/*
 * Gives each screen-cast failure code a message that says what went wrong and what to try next.
 */
#include "platform/portal/ScreenCastError.h"

namespace tessary {

QString ScreenCastError::messageFor(Code code)
{
    // There is no default case, so a compiler that checks enum switches can point out a code added
    // without a message.
    switch (code) {
    case Code::unavailable:
        return QStringLiteral(
            "Recording the screen in this Wayland session needs the desktop portal "
            "(xdg-desktop-portal with a screen-cast backend for your desktop) and PipeWire, "
            "and none answered. Install them, then try again.");
    case Code::refused:
        return QStringLiteral(
            "The desktop portal did not share the screen. If your desktop asks whether apps "
            "may record the screen, allow Tessary in its privacy settings; then try again.");
    case Code::timedOut:
        return QStringLiteral("The desktop portal did not answer the recording request in time. Try again.");
    case Code::windowUnavailable:
        return QStringLiteral("This desktop does not offer window recording. Choose Record Region or Record "
                              "Display instead.");
    case Code::noStream:
        return QStringLiteral("The desktop portal shared no screen to record. Try again.");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer; the
    // result is then a null QString.
    return {};
}

} // namespace tessary
