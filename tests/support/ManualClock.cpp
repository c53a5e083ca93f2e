/*
 * Keeps two times, a wall clock and a continuous one, that move together when a test advances
 * them. One mutex guards both, along with the lists of sleepers and pending timers, and one
 * condition variable announces each move and each sleeper that comes or goes. Sleepers wait on
 * their own threads for the continuous time to reach their deadline, while timers are taken out
 * and started by the thread that advances.
 */
#include "support/ManualClock.h"

#include <QMetaObject>
#include <algorithm>

namespace tessary {

// The handle a timer's starter holds: destroying it cancels the timer. After the timer has run
// there is nothing left to erase, so destroying it then does no harm. It takes the clock's mutex,
// so it must not be destroyed while that is held.
class ManualClockTimer final : public ClockTimer {
public:
    ManualClockTimer(ManualClock& clock, std::uint64_t id)
        : m_clock(clock)
        , m_id(id)
    {}
    ~ManualClockTimer() override { m_clock.cancelTimer(m_id); }

private:
    ManualClock& m_clock;
    std::uint64_t m_id;
};

ManualClock::ManualClock(Timestamp start)
    : m_now(start)
{}

Timestamp ManualClock::now() const
{
    std::lock_guard lock(m_mutex);
    return m_now;
}

std::chrono::nanoseconds ManualClock::continuousNow() const
{
    std::lock_guard lock(m_mutex);
    return m_continuous;
}

bool ManualClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop)
{
    std::unique_lock lock(m_mutex);
    m_sleeps.push_back(duration);
    const std::chrono::nanoseconds deadline = m_continuous + duration;
    m_sleepers.push_back({duration, deadline});
    m_changed.notify_all();
    // True when the deadline was reached, even if a stop was requested too; false when the stop
    // came first.
    const bool reached = m_changed.wait(lock, stop, [&] { return m_continuous >= deadline; });
    // The list may have shifted during the wait, so the entry is looked up again. Two sleepers
    // with equal pause and deadline are interchangeable, and either entry will do.
    const auto self = std::find_if(m_sleepers.begin(), m_sleepers.end(), [&](const Sleeper& sleeper) {
        return sleeper.deadline == deadline && sleeper.pause == duration;
    });
    m_sleepers.erase(self);
    m_changed.notify_all();
    return reached;
}

std::unique_ptr<ClockTimer> ManualClock::startTimer(std::chrono::nanoseconds duration, QObject* context,
                                                    std::function<void()> action)
{
    std::lock_guard lock(m_mutex);
    const std::uint64_t id = m_nextTimer++;
    m_timersStarted.push_back(duration);
    m_timers.push_back({id, m_continuous + duration, context, std::move(action)});
    return std::make_unique<ManualClockTimer>(*this, id);
}

void ManualClock::cancelTimer(std::uint64_t id)
{
    std::lock_guard lock(m_mutex);
    std::erase_if(m_timers, [&](const PendingTimer& timer) { return timer.id == id; });
}

void ManualClock::advance(std::chrono::nanoseconds duration)
{
    std::chrono::nanoseconds target;
    {
        std::lock_guard lock(m_mutex);
        target = m_continuous + duration;
    }
    // Time moves to each due timer's deadline in turn (earliest first, then in start order) and runs it
    // there, so a timer that starts another counts from its own moment.
    for (;;) {
        PendingTimer due;
        {
            std::lock_guard lock(m_mutex);
            const auto next =
                std::min_element(m_timers.begin(), m_timers.end(), [](const auto& a, const auto& b) {
                    return a.deadline != b.deadline ? a.deadline < b.deadline : a.id < b.id;
                });
            // A timer due exactly at the target still runs.
            if (next == m_timers.end() || next->deadline > target) {
                moveTo(target);
                return;
            }
            due = std::move(*next);
            m_timers.erase(next);
            // The maximum keeps time from going back for a timer started with a negative duration.
            moveTo(std::max(due.deadline, m_continuous));
        }
        // The mutex is free here, so the action may read the clock or start and cancel timers. A
        // context that has been destroyed reads as null, and its timer is dropped.
        if (due.context)
            QMetaObject::invokeMethod(due.context.data(), std::move(due.action));
    }
}

void ManualClock::setWallClock(Timestamp now)
{
    std::lock_guard lock(m_mutex);
    m_now = now;
}

void ManualClock::moveTo(std::chrono::nanoseconds continuous)
{
    // Called with the mutex held. The wall clock moves by the same step, not to the same value, so
    // an offset from setWallClock stays.
    m_now = m_now + std::chrono::duration<double>(continuous - m_continuous).count();
    m_continuous = continuous;
    m_changed.notify_all();
}

std::vector<std::chrono::nanoseconds> ManualClock::pendingTimers() const
{
    std::lock_guard lock(m_mutex);
    std::vector<std::chrono::nanoseconds> left;
    for (const PendingTimer& timer : m_timers)
        left.push_back(timer.deadline - m_continuous);
    std::sort(left.begin(), left.end());
    return left;
}

bool ManualClock::waitUntilAsleep(std::chrono::nanoseconds pause, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        // The last condition leaves out a sleeper whose time is up but whose thread has not yet
        // left the list.
        return m_sleepers.size() == 1 && m_sleepers[0].pause == pause &&
               m_sleepers[0].deadline > m_continuous;
    });
}

bool ManualClock::waitUntilNoneAsleep(std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] { return m_sleepers.empty(); });
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

std::vector<std::chrono::nanoseconds> ManualClock::timersStarted() const
{
    std::lock_guard lock(m_mutex);
    return m_timersStarted;
}

} // namespace tessary
