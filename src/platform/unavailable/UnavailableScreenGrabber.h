#pragma once

#include "platform/ScreenGrabber.h"

#include <exception>

namespace tessary {

// The screen of a session that offers no capture (no X server, or Wayland without the portal): every
// use throws the reason the session's own grabber could not be made.
class UnavailableScreenGrabber final : public ScreenGrabber {
public:
    explicit UnavailableScreenGrabber(std::exception_ptr reason);

    void checkAvailable() override;
    QList<ScreenDisplay> displays() override;
    QImage grabArea(const QRect& area) override;
    std::optional<QImage> grabWindow(WindowId window) override;

private:
    std::exception_ptr m_reason;
};

} // namespace tessary
