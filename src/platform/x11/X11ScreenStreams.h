#pragma once

#include "platform/ScreenStream.h"

#include <QString>

namespace tessary {

// Screen captures on X11: each stream grabs its area, or its window wherever it is, at a steady rate on a
// thread and connection of its own, through the screenshot grabber's MIT-SHM path, with the pointer drawn
// from XFixes when asked.
class X11ScreenStreams final : public ScreenStreams {
public:
    // The display to connect to; the environment's when empty.
    explicit X11ScreenStreams(QString display);

    std::unique_ptr<ScreenStream> start(const ScreenStreamSettings& settings, ScreenFrameHandler onFrame,
                                        StreamErrorHandler onError) override;

private:
    QString m_display;
};

} // namespace tessary
