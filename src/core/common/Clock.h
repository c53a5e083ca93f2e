#pragma once

#include "core/common/Timestamp.h"

#include <chrono>
#include <stop_token>

namespace tessary {

// Every fixed delay, timeout and stored date goes through a Clock so tests can move time
// instead of sleeping.
class Clock {
public:
    virtual ~Clock() = default;

    // Wall-clock time, for dates that are stored.
    virtual Timestamp now() const = 0;
    // Time that keeps running while the computer sleeps (CLOCK_BOOTTIME), for pauses and leases.
    virtual std::chrono::nanoseconds continuousNow() const = 0;
    // Waits for the duration; answers false when stop was requested before it ran out.
    virtual bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) = 0;

    // The real clock, shared by the whole process.
    static Clock& system();
};

} // namespace tessary
