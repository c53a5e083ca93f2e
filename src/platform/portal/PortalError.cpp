/*
 * Turns each portal failure code into the text shown to the user, which says what went wrong and,
 * where there is one, the next step to take.
 */
#include "platform/portal/PortalError.h"

namespace tessary {

QString PortalError::messageFor(Code code)
{
    // There is no default case, so compilers can warn when a new code has no message yet.
    switch (code) {
    case Code::unavailable:
        return QStringLiteral("Screen capture in this Wayland session needs the desktop portal "
                              "(xdg-desktop-portal with a screenshot backend for your desktop), and none "
                              "answered. Install it, then try again. Library and folder imports still work.");
    case Code::refused:
        return QStringLiteral(
            "The desktop portal did not take the screenshot. If your desktop asks whether "
            "apps may take screenshots, allow Tessary in its privacy settings; then try again.");
    case Code::timedOut:
        return QStringLiteral("The desktop portal did not answer the screenshot request in time. Try again.");
    case Code::unreadable:
        return QStringLiteral("The screenshot the desktop portal made could not be read. Try again.");
    case Code::windowCaptureUnavailable:
        return QStringLiteral("This desktop does not offer window capture. Choose Capture Region or Capture "
                              "Display instead. Nothing was saved or copied.");
    }
    // Reached only by a value outside the enumeration, which yields a null string rather than
    // undefined behaviour from a missing return.
    return {};
}

} // namespace tessary
