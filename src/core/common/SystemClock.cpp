/*
 * Provides wall time, a monotonic reading, interruptible sleep and one-shot timers from the
 * operating system and Qt. The shared instance from Clock::system holds no state, so the calls
 * don't depend on one another.
 */
#include "core/common/SystemClock.h"

#include <QTimer>
#include <condition_variable>
#include <mutex>
#include <time.h>

namespace tessary {
namespace {

class QtClockTimer final : public ClockTimer {
public:
    QtClockTimer(std::chrono::nanoseconds duration, QObject* context, std::function<void()> action)
    {
        // Fires once; destroying this object destroys the QTimer and so cancels a pending action,
        // as does destroying the context.
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, context, std::move(action));
        // Rounds up so the timer is not set short: 1.2 ms becomes 2 ms.
        m_timer.start(std::chrono::ceil<std::chrono::milliseconds>(duration));
    }

private:
    QTimer m_timer;
};

} // namespace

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
    // CLOCK_BOOTTIME also counts time spent suspended and ignores changes to the wall clock.
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

bool SystemClock::sleepFor(std::chrono::nanoseconds duration, std::stop_token stop)
{
    std::mutex mutex;
    std::condition_variable_any wakeUp;
    std::unique_lock lock(mutex);
    // The predicate stays false, so spurious wake-ups resume the wait and both timeout and stop
    // leave wait_for false; the token then decides, giving true only without a stop request.
    return !wakeUp.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

std::unique_ptr<ClockTimer> SystemClock::startTimer(std::chrono::nanoseconds duration, QObject* context,
                                                    std::function<void()> action)
{
    return std::make_unique<QtClockTimer>(duration, context, std::move(action));
}

} // namespace tessary
