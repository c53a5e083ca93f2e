#pragma once

#include "platform/ScreenStream.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// A PipeWire video stream taken in from a node that another program (the desktop portal's screen cast)
// offers on a remote it handed over. Frames are taken in shared memory as 32-bit pixels, at most one per
// minimum interval, and handed on from PipeWire's thread of this stream. The size follows the producer's.
class PipeWireVideoStream final : public ScreenStream {
public:
    struct Settings {
        // The remote's socket; the stream owns it from here on and closes it on every path.
        int remote = -1;
        std::uint32_t node = 0;
        // The part of each frame handed on, in the stream's logical size (scaled to the frame's pixels);
        // the whole frame when absent or when it leaves nothing.
        std::optional<QRect> crop{};
        // The stream's logical size, for scaling crop to the frame's pixels; the frame's own when empty.
        QSize logicalSize{};
        std::chrono::nanoseconds minimumFrameInterval{33'333'333};
    };
    // Each frame with the steady-clock time it arrived at. The image shows PipeWire's buffer directly and
    // is valid only during the call: a handler that keeps it copies it.
    using FrameHandler = std::function<void(const QImage& frame, std::chrono::nanoseconds time)>;
    // Once, when the producer goes away or the stream fails, with the PipeWire's own text (for no one to
    // read but a test); nothing reaches the handlers afterwards.
    using EndHandler = std::function<void(const QString& detail)>;

    // Connects and starts taking frames; throws Error when PipeWire refuses the remote or the stream.
    PipeWireVideoStream(const Settings& settings, FrameHandler onFrame, EndHandler onEnd);
    // Blocks until no handler runs any more.
    ~PipeWireVideoStream() override;
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace tessary
