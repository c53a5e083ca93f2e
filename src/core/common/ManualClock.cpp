/*
 * Keeps a wall time and a continuous time that move forward by the same duration under one mutex,
 * so a thread can advance the clock while others read it.
 */
#include "core/common/ManualClock.h"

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
    // A stop already requested leaves both times and the recorded sleeps untouched.
    if (stop.stop_requested())
        return false;
    std::lock_guard lock(m_mutex);
    m_sleeps.push_back(duration);
    m_now = m_now + std::chrono::duration<double>(duration).count();
    m_continuous += duration;
    return true;
}

// Unlike sleepFor, this adds nothing to sleeps().
void ManualClock::advance(std::chrono::nanoseconds duration)
{
    std::lock_guard lock(m_mutex);
    m_now = m_now + std::chrono::duration<double>(duration).count();
    m_continuous += duration;
}

std::vector<std::chrono::nanoseconds> ManualClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_sleeps;
}

} // namespace tessary
