#pragma once

#include "core/common/Clock.h"

#include <mutex>
#include <vector>

namespace tessary {

// A clock that moves only when told to. Sleeping advances it at once, so code under test that
// waits 2 s runs without delay while still seeing the time pass.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp::fromUnixSeconds(1'700'000'000));

    Timestamp now() const override;
    std::chrono::nanoseconds continuousNow() const override;
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;

    void advance(std::chrono::nanoseconds duration);
    // Every duration passed to sleepFor, in order.
    std::vector<std::chrono::nanoseconds> sleeps() const;

private:
    mutable std::mutex m_mutex;
    Timestamp m_now;
    std::chrono::nanoseconds m_continuous{0};
    std::vector<std::chrono::nanoseconds> m_sleeps;
};

} // namespace tessary
