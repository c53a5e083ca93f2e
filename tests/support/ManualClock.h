#pragma once

#include "core/common/Clock.h"

#include <QPointer>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tessary {

// A clock that moves only when a test advances it. A sleeper waits until the clock has been moved
// past its deadline (or its stop is requested), so a test can step time exactly, one pause at a time.
// Timers run inside advance, each at its own deadline, on their context's thread; the clock outlives
// them.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Timestamp start = Timestamp::fromUnixSeconds(1'700'000'000));

    Timestamp now() const override;
    std::chrono::nanoseconds continuousNow() const override;
    bool sleepFor(std::chrono::nanoseconds duration, std::stop_token stop) override;
    std::unique_ptr<ClockTimer> startTimer(std::chrono::nanoseconds duration, QObject* context,
                                           std::function<void()> action) override;

    void advance(std::chrono::nanoseconds duration);
    // Sets the wall clock alone, as setting the system time does; timers and continuous time stand
    // still. Also how a suspend looks to a timer that counts only time awake.
    void setWallClock(Timestamp now);
    // The time left on each timer that has not run or been cancelled, soonest first.
    std::vector<std::chrono::nanoseconds> pendingTimers() const;
    // Waits (in real time, up to timeout) until exactly one thread is asleep on this clock, in a
    // pause of the given length that has not run out yet: the moment to advance the clock.
    bool waitUntilAsleep(std::chrono::nanoseconds pause,
                         std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits (in real time, up to timeout) until no thread is asleep on this clock: a stopped loop has woken.
    bool waitUntilNoneAsleep(std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Every duration passed to sleepFor, in order.
    std::vector<std::chrono::nanoseconds> sleeps() const;
    // Every duration passed to startTimer, in order.
    std::vector<std::chrono::nanoseconds> timersStarted() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable_any m_changed;
    Timestamp m_now;
    std::chrono::nanoseconds m_continuous{0};
    struct Sleeper {
        std::chrono::nanoseconds pause;
        std::chrono::nanoseconds deadline;
    };
    std::vector<Sleeper> m_sleepers;
    std::vector<std::chrono::nanoseconds> m_sleeps;

    friend class ManualClockTimer;
    struct PendingTimer {
        std::uint64_t id;
        std::chrono::nanoseconds deadline;
        QPointer<QObject> context;
        std::function<void()> action;
    };
    std::vector<PendingTimer> m_timers;
    std::vector<std::chrono::nanoseconds> m_timersStarted;
    std::uint64_t m_nextTimer = 1;
    void cancelTimer(std::uint64_t id);
    void moveTo(std::chrono::nanoseconds continuous);
};

} // namespace tessary
