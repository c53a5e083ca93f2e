#pragma once

#include "core/common/Timestamp.h"

#include <chrono>
#include <functional>
#include <memory>
#include <stop_token>

class QObject;

namespace tessary {

// A call started by Clock::startTimer; destroying it cancels the call if it has not run yet.
class ClockTimer {
public:
    virtual ~ClockTimer() = default;
};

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
    // Calls action once, on context's thread, after duration; never after context is destroyed. Called
    // on context's thread. To restart a delay, start a new timer in place of the old one.
    [[nodiscard]] virtual std::unique_ptr<ClockTimer>
    startTimer(std::chrono::nanoseconds duration, QObject* context, std::function<void()> action) = 0;

    // The real clock, shared by the whole process.
    static Clock& system();
};

} // namespace tessary
