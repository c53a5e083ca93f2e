#pragma once

#include "platform/ScreenGrabber.h"
#include "platform/portal/PortalScreenshot.h"

#include <mutex>

namespace tessary {

// The screen of a Wayland session, read through the desktop portal: every grab is one portal screenshot
// of the whole desktop, cut to the area. The displays are the application's screens (the compositor's
// outputs in its logical layout), placed in the portal image, which shows that layout at the largest
// output scale.
class PortalScreenGrabber final : public ScreenGrabber {
public:
    PortalScreenGrabber(QDBusConnection bus, ImageDecoder decode,
                        PortalScreenshot::Timeouts timeouts = PortalScreenshot::Timeouts{});

    QList<ScreenDisplay> displays() override;
    // Throws PortalError unavailable when no portal offers screenshots.
    void checkAvailable() override;
    QImage grabArea(const QRect& area) override;
    // A single window cannot be taken without asking the user on this desktop: nothing.
    std::optional<QImage> grabWindow(WindowId window) override;

    struct Layout {
        // The outputs' logical bounds together and the scale the portal image shows them at.
        QRect bounds;
        qreal scale = 1;
        QList<ScreenDisplay> displays;
    };

private:
    // The application's screens, read afresh on the main thread.
    Layout layout();

    PortalScreenshot m_portal;
    std::mutex m_mutex;
    Layout m_layout;
};

} // namespace tessary
