#include "support/ManualClock.h"

#include <algorithm>

namespace tessary {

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
    const bool reached = m_changed.wait(lock, stop, [&] { return m_continuous >= deadline; });
    const auto self = std::find_if(m_sleepers.begin(), m_sleepers.end(), [&](const Sleeper& sleeper) {
        return sleeper.deadline == deadline && sleeper.pause == duration;
    });
    m_sleepers.erase(self);
    m_changed.notify_all();
    return reached;
}

void ManualClock::advance(std::chrono::nanoseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now + std::chrono::duration<double>(duration).count();
    m_continuous += duration;
    m_changed.notify_all();
}

bool ManualClock::waitUntilAsleep(std::chrono::nanoseconds pause, std::chrono::milliseconds timeout) const
{
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, timeout, [&] {
        return m_sleepers.size() == 1 && m_sleepers[0].pause == pause &&
               m_sleepers[0].deadline > m_continuous;
    });
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

} // namespace tessary
