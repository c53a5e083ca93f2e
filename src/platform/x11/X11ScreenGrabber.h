#pragma once

#include "platform/ScreenGrabber.h"

#include <memory>
#include <xcb/xcb.h>

namespace tessary {

class SharedFramePool;
class X11Connection;
struct PixelConversion;

// Pixels through MIT-SHM, into memory kept between grabs (GetImage when the server cannot share memory
// with this process), single windows through Composite so that covering windows do not matter.
class X11ScreenGrabber final : public ScreenGrabber {
public:
    // Redirects the screen's top-level windows (automatically, so the server still draws the screen)
    // for as long as the connection lives: every window then keeps its whole content in a pixmap.
    // A grabber for areas only may leave them alone (windows: false): redirected windows cost the server a
    // copy of every change. keptFrames: the idle frames kept between grabs. A reader that ignores the top
    // byte of opaque pixels (an encoder reading blue, green, red and a byte to skip) may have it left as the
    // server wrote it (fillsTopByte: false), which saves a pass over every frame.
    explicit X11ScreenGrabber(std::shared_ptr<X11Connection> connection, bool windows = true,
                              std::size_t keptFrames = 1, bool fillsTopByte = true);
    ~X11ScreenGrabber() override;

    QList<ScreenDisplay> displays() override;
    QImage grabArea(const QRect& area) override;
    std::optional<QImage> grabWindow(WindowId window) override;

private:
    // Nothing when the drawable is gone or the request fails.
    std::optional<QImage> read(xcb_drawable_t drawable, const QRect& area, uint8_t depth,
                               xcb_visualid_t visual);
    std::optional<QImage> readShared(xcb_drawable_t drawable, const QRect& area, int stride,
                                     const PixelConversion& conversion);
    std::optional<QImage> readCopied(xcb_drawable_t drawable, const QRect& area, int stride,
                                     const PixelConversion& conversion);

    std::shared_ptr<X11Connection> m_connection;
    // Memory kept between grabs; none when the server cannot take it by descriptor.
    std::unique_ptr<SharedFramePool> m_frames;
    bool m_shm = false;
    bool m_composite = false;
    bool m_fillsTopByte = true;
};

} // namespace tessary
