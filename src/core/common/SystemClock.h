/*
 * Declares the Clock that reads the machine's real time; it adds no fields, so its answers come
 * from the system on each call.
 */
#pragma once

#include "core/common/Clock.h"

namespace tessary {

class SystemClock final : public Clock {
public:
    Timestamp now() const override;
    std::chrono::nanoseconds continuousNow() const override;
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;
    std::unique_ptr<ClockTimer> startTimer(std::chrono::nanoseconds duration, QObject* context,
                                           std::function<void()> action) override;
};

} // namespace tessary
