#include "app/model/CalendarDay.h"

#include "app/model/VisibleItems.h"
#include "core/common/Clock.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace tessary {

CalendarDay::CalendarDay(Clock& clock, std::function<QTimeZone()> timeZone, QObject* context,
                         std::function<void()> changed)
    : m_clock(clock)
    , m_timeZone(std::move(timeZone))
    , m_context(context)
    , m_changed(std::move(changed))
{}

CalendarDay::~CalendarDay() = default;

void CalendarDay::takeToday()
{
    m_day = dayInterval(m_clock.now(), m_timeZone());
}

void CalendarDay::check()
{
    if (dayInterval(m_clock.now(), m_timeZone()) != m_day)
        m_changed();
    else
        schedule();
}

void CalendarDay::schedule()
{
    // Armed from the wall clock each time, and never for long: the timer counts only time awake, and
    // the wall clock can be set.
    const Timestamp now = m_clock.now();
    m_nextRefresh = nextLocalMidnight(now, m_timeZone());
    std::chrono::milliseconds delay = kCheckInterval;
    if (m_nextRefresh) {
        const double untilMidnight = std::ceil((m_nextRefresh->unixSeconds - now.unixSeconds) * 1000.0);
        delay = std::min(delay, std::chrono::milliseconds(qint64(std::max(untilMidnight, 1.0))));
    }
    m_timer = m_clock.startTimer(delay, m_context, [this] { check(); });
}

} // namespace tessary
