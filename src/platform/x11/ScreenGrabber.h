#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace tessary {

// An X window number.
using WindowId = quint32;

// One monitor of the X screen, in root-window pixels.
struct ScreenDisplay {
    QString name;
    QRect geometry;
    bool primary = false;
};

// Reads pixels from the screen. The pointer is never part of an image.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The monitors in the server's order; the whole screen as one display when it reports none.
    virtual QList<ScreenDisplay> displays() = 0;
    // What the screen shows in area (root pixels, inside the screen), as an opaque image. Throws X11Error.
    virtual QImage grabArea(const QRect& area) = 0;
    // The window's own pixels, also where other windows cover it, without decorations or shadow; alpha
    // kept for windows that have it. Nothing when the window no longer exists or is not shown.
    virtual std::optional<QImage> grabWindow(WindowId window) = 0;
};

} // namespace tessary
