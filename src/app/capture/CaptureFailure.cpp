/*
 * Gives each capture failure code its English message, worded as what went wrong and what to do
 * next.
 */
#include "app/capture/CaptureFailure.h"

namespace tessary {

QString CaptureFailure::messageFor(Code code)
{
    switch (code) {
    case Code::permission:
        // X11 asks no permission; the text waits for capture through the desktop portal.
        return QStringLiteral("Screen Recording permission is required for capture. Enable Tessary in your "
                              "desktop's privacy settings, then quit and reopen the app if the system "
                              "requests it. Library and folder imports still work.");
    case Code::displayUnavailable:
        return QStringLiteral(
            "The capture display is no longer available. Try again on a connected display.");
    case Code::noWindows:
        return QStringLiteral(
            "No app windows are available to capture. Open a window in another app, then try again.");
    case Code::windowUnavailable:
        // Used when the chosen window is gone from the list and when grabbing it yields no image,
        // both before anything is encoded.
        return QStringLiteral("That window is no longer available. Choose Capture Window again. Nothing was "
                              "saved or copied.");
    }
    // Reached only by a value outside the enum, which gets a null string.
    return {};
}

} // namespace tessary
