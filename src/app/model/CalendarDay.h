#pragma once

#include "core/common/Timestamp.h"
#include "core/library/search/DateInterval.h"

#include <QTimeZone>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QObject;

namespace tessary {

class Clock;
class ClockTimer;

// The calendar day the shown list was made for, and the check that tells when the wall clock's day is
// another: at the next local midnight, and at least every check interval in between, since the timer
// counts only time awake and the wall clock can be set.
class CalendarDay {
public:
    // So a clock set forward or a sleep past midnight leaves "Today" stale for a minute at most.
    static constexpr std::chrono::minutes kCheckInterval{1};

    // changed runs, in the context's thread, when a check finds another day; the context outlives this.
    CalendarDay(Clock& clock, std::function<QTimeZone()> timeZone, QObject* context,
                std::function<void()> changed);
    ~CalendarDay();

    // The wall clock's day is taken as the one the list is made for.
    void takeToday();
    // Arms the next check.
    void schedule();
    // Runs changed when the wall clock's day is not the one taken; else arms the next check.
    void check();
    // When the list is next refreshed for a new day, unless a check finds it earlier.
    const std::optional<Timestamp>& nextRefresh() const { return m_nextRefresh; }

private:
    Clock& m_clock;
    std::function<QTimeZone()> m_timeZone;
    QObject* m_context;
    std::function<void()> m_changed;
    std::optional<DateInterval> m_day;
    std::optional<Timestamp> m_nextRefresh;
    std::unique_ptr<ClockTimer> m_timer;
};

} // namespace tessary
