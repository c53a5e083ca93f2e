#pragma once

#include "platform/ScreenStream.h"

#include <exception>

namespace tessary {

// Screen recording where the session offers none (a Wayland session, for now): starting one throws the
// reason.
class UnavailableScreenStreams final : public ScreenStreams {
public:
    explicit UnavailableScreenStreams(std::exception_ptr reason);

    std::unique_ptr<ScreenStream> start(const ScreenStreamSettings& settings, ScreenFrameHandler onFrame,
                                        StreamErrorHandler onError) override;

private:
    std::exception_ptr m_reason;
};

} // namespace tessary
