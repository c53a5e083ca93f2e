#include "core/common/SystemClock.h"

#include <condition_variable>
#include <mutex>
#include <time.h>

namespace tessary {

Clock& Clock::system()
{
    static SystemClock clock;
    return clock;
}

Timestamp SystemClock::now() const
{
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    return Timestamp{std::chrono::duration<double>(since).count()};
}

std::chrono::nanoseconds SystemClock::continuousNow() const
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool SystemClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    return !wakeUp.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

} // namespace tessary
