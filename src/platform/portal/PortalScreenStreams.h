#pragma once

#include "platform/ScreenStream.h"
#include "platform/portal/PortalScreenCast.h"

#include <QDBusConnection>
#include <QRect>
#include <QSize>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace tessary {

// Screen captures in a Wayland session: the desktop portal's chooser decides what is shared (a display,
// or a window where the desktop offers it), and its frames come through PipeWire. An area is recorded as
// the shared display cropped to it. Each content kind chosen once is shared again without asking while
// the program runs. A session the desktop closes ends the stream as a vanished target does.
class PortalScreenStreams final : public ScreenStreams {
public:
    // A node the portal shares and how its frames are handed on.
    struct SharedVideo {
        // The PipeWire remote's descriptor; the reader owns it from the call on, whatever happens.
        int remote = -1;
        std::uint32_t node = 0;
        // The part handed on, in the node's logical size; the whole frame when absent.
        std::optional<QRect> crop{};
        QSize logicalSize{};
        std::chrono::nanoseconds minimumFrameInterval{33'333'333};
    };
    // Starts reading a shared node's frames; onEnd runs once when the producer goes. Throws when the
    // reading cannot start.
    using VideoReader = std::function<std::unique_ptr<ScreenStream>(
        const SharedVideo& video, ScreenFrameHandler onFrame, std::function<void()> onEnd)>;

    PortalScreenStreams(QDBusConnection bus, VideoReader readVideo, PortalScreenCast::Timeouts timeouts = {});

    std::unique_ptr<ScreenStream> start(const ScreenStreamSettings& settings, ScreenFrameHandler onFrame,
                                        StreamErrorHandler onError) override;

    bool desktopChooses() const override { return true; }
    // Throws ScreenCastError unavailable when no portal answers.
    bool capturesWindows() override;

private:
    QDBusConnection m_bus;
    VideoReader m_readVideo;
    PortalScreenCast::Timeouts m_timeouts;
    std::mutex m_mutex;
    // The restore tokens of the last display and window sessions.
    QString m_displayToken;
    QString m_windowToken;
};

// The reasons a recording ends when its target goes.
inline constexpr const char* kSharedWindowGoneReason = "The selected window closed or became unavailable";
inline constexpr const char* kSharedDisplayGoneReason = "The capture display disconnected";

} // namespace tessary
