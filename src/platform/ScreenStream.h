#pragma once

#include "platform/ScreenGrabber.h"

#include <QImage>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tessary {

// What a running screen capture delivers.
struct ScreenStreamSettings {
    // The window followed wherever it moves; when absent, area of the screen (screen pixels).
    std::optional<WindowId> window{};
    QRect area{};
    bool showsCursor = false;
    std::chrono::nanoseconds minimumFrameInterval{33'333'333};
};

// Receives each whole frame (32-bit, opaque) with the steady-clock time it was captured at, on the stream's
// own thread. The unused top byte of an RGB32 frame's pixels may hold anything: it is read by nothing.
using ScreenFrameHandler = std::function<void(const QImage& frame, std::chrono::nanoseconds time)>;
// Receives the reason when the stream stops on its own, on the stream's thread.
using StreamErrorHandler = std::function<void(const QString& message)>;

// A capture of the screen running on a thread of its own until it is destroyed.
class ScreenStream {
public:
    virtual ~ScreenStream() = default;
};

// Starts screen captures.
class ScreenStreams {
public:
    virtual ~ScreenStreams() = default;

    // Starts capturing; throws the platform's error when the capture cannot start.
    virtual std::unique_ptr<ScreenStream> start(const ScreenStreamSettings& settings,
                                                ScreenFrameHandler onFrame, StreamErrorHandler onError) = 0;

    // Whether the desktop's own chooser decides, as a capture starts, which display or window is captured
    // (a Wayland desktop's portal): then settings name only the kind, and an area is cut from the display
    // chosen.
    virtual bool desktopChooses() const { return false; }
    // Whether single windows can be captured; throws the platform's error when that cannot be told. May
    // block on the desktop: never on the main thread.
    virtual bool capturesWindows() { return true; }
};

} // namespace tessary
