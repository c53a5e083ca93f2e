/*
 * Builds a screen grabber and a window list on one shared X11 connection.
 */
#include "platform/x11/X11Capture.h"

#include "platform/x11/X11Connection.h"
#include "platform/x11/X11ScreenGrabber.h"
#include "platform/x11/X11WindowList.h"

namespace tessary {

X11Capture openX11Capture(const QString& displayName)
{
    auto connection = std::make_shared<X11Connection>(displayName);
    // If making the window list throws, the grabber already made is destroyed.
    return X11Capture{
        .grabber = std::make_unique<X11ScreenGrabber>(connection),
        .windows = std::make_unique<X11WindowList>(connection),
    };
}

} // namespace tessary
