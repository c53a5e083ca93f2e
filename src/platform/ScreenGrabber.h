#pragma once

#include <QImage>
#include <QList>
#include <QRect>
#include <QString>

#include <optional>

namespace tessary {

// A window's number as the window system gives it.
using WindowId = quint32;

// One monitor of the screen, in the screen's pixels.
struct ScreenDisplay {
    QString name;
    QRect geometry;
    bool primary = false;
};

// Reads pixels from the screen. The pointer is never part of an image. displays() belongs to the main
// thread; checkAvailable(), grabArea() and grabWindow() may run on another one, one call at a time.
class ScreenGrabber {
public:
    virtual ~ScreenGrabber() = default;

    // The monitors in the server's order; the whole screen as one display when it reports none.
    virtual QList<ScreenDisplay> displays() = 0;
    // Throws the reason when this session offers no screen capture; returns otherwise.
    virtual void checkAvailable() {}
    // What the screen shows in area (screen pixels, inside the screen), as an opaque image. Throws the
    // platform's error when the pixels cannot be read.
    virtual QImage grabArea(const QRect& area) = 0;
    // The window's own pixels, also where other windows cover it, without decorations or shadow; alpha
    // kept for windows that have it. Nothing when the window no longer exists or is not shown.
    virtual std::optional<QImage> grabWindow(WindowId window) = 0;
};

} // namespace tessary
